// The kernel configuration summary for a reviewer at the command line:
//   diagnostic_config_summary_probe [<configuration file>]
// With a file: its summary, read as the diagnostics read sing-box-config.json.
// Without: the summary of sing-box-config.json in the kernel data folder of
// PYRROX_SIM_ROOT's machine. The summary is printed with two-space indents;
// 2 for bad usage.
#include <cstdio>
#include <string>

#include "services/diagnostics/config_summary/kernel_config_summary.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [<configuration file>]\n", argv[0]);
        return 2;
    }
    const json::Value summary = argc == 2 ? diagnostic_config_summary::summarize_kernel_config_file(argv[1])
                                          : diagnostic_config_summary::summarize_kernel_config();
    std::printf("%s\n", summary.dump(2).c_str());
    return 0;
}
