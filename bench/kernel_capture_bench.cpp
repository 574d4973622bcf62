// The kernel diagnostic capture's two costs that grow:
//   (a) `is_core_identity_current` against the running stand-in kernel (the
//       GUI stand-in connects the built host in proxy mode, Debian's v2ray as
//       the node): median and 99th percentile of 200 calls, beside the live
//       capture worker's 900 ms pass wait (goal: under a twentieth of it);
//   (b) the finish of a capture of 2,000 launches (6,000 log files, about
//       1.3 MiB of state), five runs, beside one parse and one write of that
//       state and 6,000 plain appends (goal: within twice their sum).
// No timed assertion: a set-up that does not work fails with what it saw.
//
//   cmake --build build --target kernel_capture_bench
//   tests/support/in_network_namespace build/bench/kernel_capture_bench
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/kernel_capture/core_identity.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using runtime_state::RuntimeStatus;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's samples in run order. The rank is p
// times (count - 1), rounded to the nearest index: 200 samples give index 100 for 0.5 (99.5 + 0.5)
// and 197 for 0.99 (197.01 + 0.5, cut down); 5 samples give 2 for 0.5 and 4 for 1.0. The caller
// must pass at least one sample, since size() - 1 wraps round on an empty vector.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Adds nothing to the fixture; the derived name gives this benchmark a test suite of its own.
class IdentityBench : public runtime_host::end_to_end::EndToEnd {};

TEST_F(IdentityBench, TheIdentityCheckAgainstTheRunningKernel) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    // The pid and the runtime files are read below, so the connection has to be reported first.
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    auto running = kernels();
    // Exactly one, because running[0] supplies both the pid and the creation time of the identity.
    ASSERT_EQ(running.size(), 1u);

    auto folder = kernel_live_capture::live_data_folder();
    ASSERT_TRUE(folder) << folder.error();
    auto context = kernel_live_capture::read_runtime_context(*folder);
    // An outer result around an inner optional: both are tested here, which is what allows the
    // double dereference further down.
    ASSERT_TRUE(context && *context);
    auto summary = kernel_live_capture::read_kernel_control_endpoint(*folder);
    ASSERT_TRUE(summary) << summary.error();
    auto windows = kernel_process::canonical_windows_path(runtime_host::end_to_end::build_dir() / "binaries" /
                                                          "sing-box.exe");
    ASSERT_TRUE(windows) << windows.error();
    auto expected = normalize_kernel_image_path(*windows);
    ASSERT_TRUE(expected) << expected.error();
    const auto identity = make_core_identity(running[0].pid, running[0].creation_time, *expected, *folder,
                                             **context, *summary);
    // Shows that the identity holds before anything is timed; with a wrong field the loop would
    // measure a rejection. This first call also stays out of the samples.
    ASSERT_TRUE(is_core_identity_current(identity));

    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto began = Steady::now();
        const bool current = is_core_identity_current(identity);
        // The clock is read before the assertion, so the sample holds the check alone.
        times.push_back(ms(Steady::now() - began));
        ASSERT_TRUE(current) << "call " << i;
    }
    // 45 ms is a twentieth of the 900 ms pass wait. The goal is printed text, so a slower run
    // still passes.
    std::printf("is_core_identity_current, 200 calls: median %.3f ms, p99 %.3f ms; pass wait 900 ms, goal < 45 ms\n",
                percentile(times, 0.5), percentile(times, 0.99));
    ASSERT_EQ(command("disconnect"), "ok");
    EXPECT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
}

TEST(FinishBench, AFinishOf2000LaunchesBesideItsParseWriteAndAppends) {
    testing::TempMachine machine;
    **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt;
    // A real start gives the test a state to extend, including the folder its logs belong in.
    ASSERT_TRUE(start_kernel_diagnostic_capture("bench"));
    auto started = kernel_live_capture::read_kernel_diagnostic_state();
    ASSERT_TRUE(started && *started);
    kernel_live_capture::KernelDiagnosticLogState base = **started;
    // The made-up logs go beside the capture's own access log, so that they pass
    // is_capture_log_path, which is asserted for them further down.
    const fs::path logs = fs::path(base.access_log).parent_path();
    std::vector<fs::path> files;
    const std::string now = timestamp::utc_now_text();
    for (int i = 0; i < 2000; ++i) {
        kernel_live_capture::KernelDiagnosticLaunch launch;
        char id[40];
        // "launch-" is 7 characters and the padded hexadecimal number 32, which with the closing
        // null fills the 40 bytes exactly. A longer prefix needs a larger buffer.
        std::snprintf(id, sizeof id, "launch-%032x", i);
        launch.launch_id = id;
        launch.launch_at = now;
        launch.attach_at = now;
        launch.proxy_type = "Proxy";
        launch.proxy_mode = "Rule";
        launch.node_name = "bench node " + std::to_string(i);
        launch.parent_pid = 4000;
        launch.child_pid = 5000 + i;
        launch.attached = true;
        // Runs parallel to prefixes: index f must mean the same log in both arrays, or a launch
        // would name its files under the wrong kind.
        std::string* paths[] = {&launch.access_log, &launch.error_log, &launch.process_log};
        const std::string_view prefixes[] = {kernel_process::kAccessLogPrefix, kernel_process::kErrorLogPrefix,
                                             kernel_process::kProcessLogPrefix};
        for (int f = 0; f < 3; ++f) {
            const fs::path path = logs / (std::string(prefixes[f]) + "-bench-" + std::to_string(i) + ".log");
            // Creates an empty file and closes it at once, so the 6,000 files never hold more than
            // one descriptor here.
            std::FILE* created = std::fopen(path.c_str(), "w");
            ASSERT_TRUE(created) << path;
            std::fclose(created);
            *paths[f] = path.string();
            files.push_back(path);
        }
        base.launches.push_back(std::move(launch));
    }
    // Appending to launches does not touch the two counters, so they are brought to 2000 by hand
    // before the state is turned into text or written.
    base.launch_count = static_cast<std::uint32_t>(base.launches.size());
    base.attached_launch_count = base.launch_count;
    const std::string text = kernel_live_capture::kernel_diagnostic_state_text(base);

    std::vector<double> finishes, parses, writes, appends, checks, reports;
    for (int run = 0; run < 5; ++run) {
        // Puts the unfinished state back before each run, since the finish of the run before left
        // an inactive one. The slot is emptied after this write, so the finish does not begin with
        // a state left there.
        ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(base));
        **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt;
        auto began = Steady::now();
        auto finished = finish_kernel_diagnostic_capture("bench");
        finishes.push_back(ms(Steady::now() - began));
        ASSERT_TRUE(finished) << finished.error();
        // The default is true, so a result without the key fails just as one that is still active
        // does.
        ASSERT_EQ(finished->value("active", true), false);

        began = Steady::now();
        // Parses the text made once before the loop, so no file read is counted in the parse time.
        auto parsed = kernel_live_capture::parse_kernel_diagnostic_state(text);
        parses.push_back(ms(Steady::now() - began));
        ASSERT_TRUE(parsed) << parsed.error();

        began = Steady::now();
        ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(base));
        writes.push_back(ms(Steady::now() - began));

        began = Steady::now();
        // One line for each of the 6,000 files, the number a finish of 2,000 launches has to deal
        // with. The files are kept between runs, so they grow a little with each one.
        for (const auto& file : files) ASSERT_TRUE(kernel_process::append_text_to_file(file, "bench line"));
        appends.push_back(ms(Steady::now() - began));

        // Where the rest goes: the path checks of the appends, and the report.
        began = Steady::now();
        for (const auto& file : files) ASSERT_TRUE(kernel_process::is_capture_log_path(file));
        checks.push_back(ms(Steady::now() - began));
        began = Steady::now();
        // Built straight from base, after the appends, so the logs it scans are short but not
        // empty.
        auto report = diagnostic_log_evidence::build_live_capture_report(base);
        reports.push_back(ms(Steady::now() - began));
        ASSERT_TRUE(report.is_object());
    }
    // With five runs the median is the third smallest, so one slow run does not move the goal.
    const double parse = percentile(parses, 0.5), write = percentile(writes, 0.5), append = percentile(appends, 0.5);
    std::printf("finish of 2000 launches (%zu bytes of state), median of 5: %.1f ms (worst %.1f ms)\n", text.size(),
                percentile(finishes, 0.5), percentile(finishes, 1.0));
    // The goal is worked out from this machine's own parse, write and append times, so it moves
    // with the speed of the disk and processor.
    std::printf("beside: one parse %.1f ms + one write %.1f ms + 6000 appends %.1f ms = %.1f ms; goal <= %.1f ms\n",
                parse, write, append, parse + write + append, 2 * (parse + write + append));
    // These two figures explain the finish time and are not part of the sum the goal is made from.
    std::printf("for scale: 6000 path checks each resolving the logs folder (a finish resolves it once) %.1f ms, "
                "the report of the state (it scans every launch's three files) %.1f ms\n",
                percentile(checks, 0.5), percentile(reports, 0.5));
}

}  // namespace
}  // namespace pyrrox::diagnostic_kernel_capture
