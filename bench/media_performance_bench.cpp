// The media performance section over a capture at its caps (every line list
// of every source full) against its floor, the throughput comparison document
// alone, on a simulated machine of its own. Prints the median of each over
// the given runs and their ratio (goal: at most 2.5); asserts nothing.
//   media_performance_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "services/diagnostics/checks/media_performance_facts.h"
#include "services/diagnostics/checks/media_performance_section.h"
#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/log_evidence/launch_scoping.h"
#include "services/recording/normalizers/network_profile_summary.h"
#include "services/diagnostics/log_evidence/log_file_scan.h"
#include "services/diagnostics/verdicts/throughput_comparison.h"

namespace {

using namespace pyrrox;
using Clock = std::chrono::steady_clock;
namespace logs = diagnostic_log_evidence;

// Times each call on its own and sorts the results, so a few slow runs do not shift the figure.
// `runs` must be at least 1, since the last line indexes the vector; main clamps it.
double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: for 4 runs it is index 2, the
    // third smallest.
    return times[times.size() / 2];
}

// The i-th line of a mix the video site's playback writes: CDN requests,
// carrier dials, ack timeouts, buffer pressure and plain traffic, a tenth of a
// second apart inside the probe's transfer.
std::string capture_line(std::size_t i) {
    char time[32];
    std::snprintf(time, sizeof time, "2025/03/14 10:00:%02zu.%03zu", (i / 10) % 60, (i % 10) * 100);
    const std::string request = "[" + std::to_string(70000 + i % 97) + "] ";
    switch (i % 5) {
        case 0:
            return std::string(time) + " [Info] " + request + "proxy/vless/outbound: tunneling request to tcp:rr" +
                   std::to_string(i % 7) + "---sn-a.googlevideo.com:443 via node.example.com:443";
        case 1:
            return std::string(time) + " [Info] " + request +
                   "transport/internet/websocket: creating connection to wss://node.example.com/ws";
        case 2:
            return std::string(time) + " [Warning] " + request + "mux: open ack timeout";
        case 3:
            return std::string(time) + " [Warning] " + request + "transport/internet/udp: no buffer space available";
        default:
            return std::string(time) + " [Info] " + request + "from tcp:127.0.0.1:" + std::to_string(50000 + i) +
                   " accepted tcp:www.example.com:443 [tun-in -> proxy]";
    }
}

// `offset` picks where in the endless sequence the list starts, so the same offset and count give
// the same lines.
json::Value lines(std::size_t count, std::size_t offset) {
    json::Value out = json::Value::array();
    for (std::size_t i = 0; i < count; ++i) out.push_back(capture_line(offset + i));
    return out;
}

// Each list takes the full mix, not just lines that suit its key, and starts one line after the
// list before it. Neighbouring lists therefore overlap: line offset + 1 opens "mediaLines" and
// comes second in "tail" as well. The counts come from the capture's own limits, so the load
// follows them when they change.
json::Value full_source(std::size_t offset) {
    return {{"tail", lines(logs::kernel_log_tail_lines_max, offset)},
            {"mediaLines", lines(logs::kernel_log_media_lines_max, offset + 1)},
            {"mediaCarrierLines", lines(logs::kernel_log_media_carrier_lines_max, offset + 2)},
            {"unsniffedTcp443Lines", lines(logs::kernel_log_unsniffed_tcp443_lines_max, offset + 3)},
            {"quicBlockLines", lines(logs::kernel_log_quic_block_lines_max, offset + 4)},
            {"socketPressureLines", lines(logs::kernel_log_socket_pressure_lines_max, offset + 5)},
            {"socketErrorLines", lines(logs::kernel_log_socket_error_lines_max, offset + 6)},
            {"tailLinesMax", logs::kernel_log_tail_lines_max},
            {"tailBytesMax", logs::kernel_log_tail_bytes_max}};
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 through atoi and is raised to 1, as are negative values.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // Declared first, so it exists for all the measured calls and is destroyed after the input.
    bench::BenchMachine machine;

    diagnostic_model::RunnerInput input;
    input.after_runtime = {{"sessionActive", true}, {"proxyType", "tun"}};
    // The probe's window covers the minute in which the captured lines are stamped, and the
    // average agrees with the samples: (40 + 44 + 41 + 43) / 4 = 42.
    input.throughput_probe = json::Value::parse(
        R"({"status":"ok","nodeIdentityStable":true,"averageMbps":42,"samplesMbps":[40,44,41,43],)"
        R"("probeStartedAt":"2025-03-14T10:00:00Z","probeFinishedAt":"2025-03-14T10:00:59Z",)"
        R"("endpointHost":"198.51.100.9","viaLocalProxy":true})");
    // Offsets 3000 and 6000 are multiples of both 600 and 5, so the three sources start at the
    // same time of day and with the same kind of line, but with different request ids: 70000,
    // 70090 and 70083.
    input.sing_box_diagnostic_logs = {
        {"captured", true},
        {"logs", {{"access", full_source(0)}, {"error", full_source(3000)}, {"process", full_source(6000)}}}};

    // Kept outside the lambda so that the last run's value can be printed; it shows which outcome
    // the timed section reached.
    std::string diagnosis;
    const double section = median_ms(runs, [&] {
        const auto built = diagnostic_checks::build_media_performance_section(input);
        // `at(0)` throws if the section has no items, while a missing "diagnosis" only prints as
        // "?".
        diagnosis = built.items.at(0).details.value("diagnosis", "?");
    });
    // Uses the same input as the section, so the ratio compares work on equal data.
    const double floor = median_ms(runs, [&] { (void)diagnostic_verdicts::build_tcp_throughput_comparison(input); });
    // Where the section's time goes.
    const double launches = median_ms(runs, [&] { (void)logs::scan_kernel_launches(input.sing_box_diagnostic_logs); });
    const double coverage = median_ms(runs, [&] { (void)diagnostic_evaluation::summarize_kernel_log_coverage(input); });
    // Collecting the lines is timed together with counting them, for the pressure lines and the
    // tail lines in turn.
    const double census = median_ms(runs, [&] {
        (void)diagnostic_evaluation::aggregate_kernel_log_pattern_counters(diagnostic_checks::collect_media_pressure_lines(input));
        (void)diagnostic_evaluation::aggregate_kernel_log_pattern_counters(diagnostic_checks::collect_media_tail_lines(input));
    });
    const double policy = median_ms(runs, [] { (void)diagnostic_normalizers::summarize_network_profile_policy(); });
    std::printf("capacity diagnosis: %s\n", diagnosis.c_str());
    std::printf("media performance section: %.2f ms (median of %d)\n", section, runs);
    std::printf("comparison document alone: %.2f ms (median of %d)\n", floor, runs);
    std::printf("ratio: %.2f (goal <= 2.5)\n", section / floor);
    // These parts are timed in separate calls, not inside the section, so they need not add up to
    // its time.
    std::printf("of which: launch evidence %.2f ms, coverage %.2f ms, two censuses %.2f ms, policy summary %.2f ms\n",
                launches, coverage, census, policy);
    // The ratio does not affect the exit code; a run above the goal also returns 0.
    return 0;
}
