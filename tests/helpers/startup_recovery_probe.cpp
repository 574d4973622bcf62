// Runs one startup recovery for a test, as another process of the program
// would: enters it with the real services, writes its report's revision on a
// line, waits for its standard input to give a line, then writes the revision
// the report loader answers.
#include <iostream>
#include <string>

#include "services/recovery/startup_recovery_run/recovery_entry.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

int main() {
    using namespace pyrrox;
    kernel_process::KernelProcessState kernel;
    auto report = startup_recovery_run::enter_startup_recovery(kernel, std::nullopt);
    std::cout << report.recovery_revision << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::cout << startup_recovery_run::load_startup_recovery_report().recovery_revision << std::endl;
    return 0;
}
