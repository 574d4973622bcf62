// For a reviewer: the environment section against its floor, the kernel file
// hashed by `sha256sum` plus one bare "<kernel> version" run, on a simulated
// machine of its own. Prints the median of each over the given runs and their
// ratio; asserts nothing.
//   environment_benchmark <resource folder> [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/sim/machine_store.h"
#include "services/diagnostics/environment/environment_section.h"
#include "support/median_time.h"

namespace {

using namespace pyrrox;
using Clock = std::chrono::steady_clock;

using pyrrox::testing::median_ms;

// All three standard streams go to the null device, so the child's output never mixes with the
// printed results. A failed launch is only reported on standard error, and the caller carries on
// and still times that pass.
void run_quietly(const std::string& program, std::vector<std::string> arguments) {
    platform::LaunchRequest request;
    request.executable = program;
    request.arguments = std::move(arguments);
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::null_device();
    request.standard_error = platform::StdioTarget::null_device();
    if (!platform::launch_and_wait(request)) std::fprintf(stderr, "cannot run %s\n", program.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string resources = argv[1];
    // Text that atoi cannot read counts as 0 and is raised to 1, as is a negative count: "abc" and
    // "-3" both give one run, while leaving the argument out gives 15.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    // The process id keeps benchmarks running at the same time in separate folders.
    const std::filesystem::path machine = std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()));
    platform::sim::set_machine_root(machine);
    if (!platform::sim::ensure_machine()) return 3;

    diagnostic_model::RunnerInput input;
    input.app_version = "bench";
    input.platform = "windows";
    input.resource_dir = resources;
    const std::string kernel = (std::filesystem::path(resources) / "sing-box.exe").string();
    std::string verdict;
    const double section = median_ms(runs, [&] {
        const auto built = diagnostic_environment::build_environment_section(input);
        // Index 7 is read only when the section has exactly nine items; any other size gives "?".
        // Each run overwrites the verdict, so the last one is printed.
        verdict = built.items.size() == 9 ? built.items[7].message : "?";
    });
    const double floor = median_ms(runs, [&] {
        run_quietly("/usr/bin/sha256sum", {kernel});
        run_quietly(kernel, {"version"});
    });
    std::printf("kernel version check: %s\n", verdict.c_str());
    std::printf("environment section: %.2f ms (median of %d)\n", section, runs);
    std::printf("sha256sum + version: %.2f ms (median of %d)\n", floor, runs);
    // A section of 30 ms over a floor of 20 ms prints 1.50.
    std::printf("ratio: %.2f\n", section / floor);
    std::error_code ec;
    // With the error code overload, a failed removal does not throw and the exit code stays 0.
    std::filesystem::remove_all(machine, ec);
    return 0;
}
