// A test's own machine for the startup report writer: the writer thread lives
// for the whole process and writes into whatever machine is current, so a test
// that records startup events keeps its machine until the writer is idle.
#pragma once

#include <chrono>

#include "services/gui/local_startup/startup_report.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {

class StartupReportMachine {
public:
    StartupReportMachine() = default;
    ~StartupReportMachine() { (void)local_startup::wait_startup_report_writer_idle(std::chrono::seconds(10)); }
    StartupReportMachine(const StartupReportMachine&) = delete;
    StartupReportMachine& operator=(const StartupReportMachine&) = delete;

    TempMachine machine;
};

}  // namespace pyrrox::testing
