// Changes the startup recovery ledger from a separate process, as the GUI and
// the elevated host do: `ledger_probe bump <n>` adds one to recoveryRevision n
// times, each through the ledger's access function.
#include <cstdio>
#include <string>

#include "services/state/startup_recovery/ledger.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "bump") return 2;
    const int times = std::stoi(argv[2]);
    for (int i = 0; i < times; ++i) {
        auto done = startup_recovery::update_startup_recovery_ledger([](startup_recovery::StartupRecoveryLedger& l) {
            ++l.recovery_revision;
            return success();
        });
        if (!done) {
            std::fprintf(stderr, "bump failed: %s\n", done.error().c_str());
            return 1;
        }
    }
    return 0;
}
