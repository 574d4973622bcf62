// The stand-in kernel's command line: version, check -c <file>, run -c <file>,
// and --disable-color anywhere. Anything else prints the usage and exits 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "kernel_run.h"
#include "log.h"

namespace {

using namespace pyrrox::kernel;

constexpr const char* kUsage =
    "Usage:\n"
    "  sing-box [command]\n"
    "\n"
    "Available Commands:\n"
    "  check       Check configuration\n"
    "  run         Run service\n"
    "  version     Print current version of sing-box\n"
    "\n"
    "Flags:\n"
    "  -c, --config stringArray   set configuration file path\n"
    "      --disable-color        disable color output\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

// The release the stand-in acts as: 1.14 unless a test asks for an older one.
Release release_from_environment() {
    // getenv gives null for an unset variable, and a std::string must not be built from null. An
    // unset, empty or unknown value, such as "1.11", ends up at v1_14.
    const char* emulate = std::getenv("PYRROX_KERNEL_EMULATE");
    std::string value = emulate ? emulate : "";
    if (value == "1.12") return Release::v1_12;
    if (value == "1.13") return Release::v1_13;
    return Release::v1_14;
}

const char* version_text(Release release) {
    switch (release) {
        case Release::v1_12: return "1.12.0";
        case Release::v1_13: return "1.13.0";
        case Release::v1_14: return STAND_IN_VERSION;
    }
    // Reached only for a value outside the enumerators. With no default case above, compilers can
    // warn when Release gains an enumerator that the switch lacks.
    return STAND_IN_VERSION;
}

int fatal(const std::string& message, const RunOptions& options) {
    std::string line = fatal_line(message, std::chrono::steady_clock::now() - options.started, options.color);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

// Takes --disable-color out first, wherever it stands, so the later checks see only the command
// and its arguments: both "--disable-color run -c x" and "run -c x --disable-color" leave three.
// Constructing options also starts the clock that the FATAL lines and the start time count from.
int main(int argc, char** argv) {
    RunOptions options;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--disable-color") {
            options.color = false;
        } else {
            args.push_back(arg);
        }
    }
    Release release = release_from_environment();
    if (args.size() == 1 && args[0] == "version") {
        std::printf("sing-box version %s\n\n", version_text(release));
        std::printf("Environment: stand-in kernel of the Pyrrox client tests (C++, Asio, OpenSSL, RE2)\n");
        return 0;
    }
    // The size test comes first and guards the indexing here and on the next line. The command
    // must lead: "-c x run" also has three arguments but gets the usage text.
    bool config_flag = args.size() == 3 && (args[1] == "-c" || args[1] == "--config");
    if (!config_flag || (args[0] != "check" && args[0] != "run")) return usage();

    const std::string& file = args[2];
    std::ifstream input(file, std::ios::binary);
    if (!input) return fatal("read config at " + file + ": open " + file + ": no such file or directory", options);
    std::ostringstream text;
    text << input.rdbuf();

    // Both commands decode in full, so a decoding failure exits with 1 for check as well as for
    // run. The release goes along in the context.
    auto config = decode_config(text.str(), DecodeContext{release, file});
    if (!config) return fatal(config.error(), options);
    // References are looked at for run only, so check can exit 0 on a file that run then refuses.
    if (args[0] == "check") return 0;
    if (auto references = check_references(*config); !references) return fatal(references.error(), options);
    // run_kernel takes the config by reference and the kernel keeps that reference, so config has
    // to live in main until the call returns.
    return run_kernel(*config, options);
}
