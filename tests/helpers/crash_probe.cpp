// A program that installs the crash-report hook and then faults in the way its
// first argument names, so tests can read the report it leaves.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/crash_report.h"
#include "foundation/panic.h"
#include "foundation/thread.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    pyrrox::crash_report::install_crash_report_hook(argv[2]);
    if (argc > 3) pyrrox::crash_report::install_crash_report_hook(argv[3]);  // must change nothing

    if (mode == "segv-thread") {
        pyrrox::NamedThread thread("pyrrox-runtime-state-emitter", [] {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        });
        thread.join();
    } else if (mode == "panic-thread" || mode == "odd-payload-thread") {
        pyrrox::NamedThread thread("pyrrox-traffic-observer", [mode] {
            if (mode == "panic-thread") pyrrox::panic::raise("observer failed: code=" + std::to_string(7));
            throw 42;
        });
        // A panicking thread ends its own work; the process goes on.
        bool panicked = thread.join() == pyrrox::NamedThread::Outcome::Panicked;
        std::printf("joined %s\n", panicked ? "panicked" : "finished");
        return 0;
    } else if (mode == "terminate") {
        throw std::runtime_error("escaped from main");
    }
    return 3;
}
