// The traffic snapshot read: served from the sample cache (with the persisted
// runtime state loaded twice per read, as every read decides whether the
// runtime settled off, and with that decision left out), and a read that asks
// the stand-in kernel's control API for its totals. Prints the median and the
// 99th percentile of each, in microseconds. No assertion.
//
//   cmake --build build --target traffic_snapshot_bench
//   tests/support/in_network_namespace build/bench/traffic_snapshot_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "foundation/app_paths.h"
#include "kernel/kernel_harness.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace {

using namespace pyrrox;
using namespace pyrrox::testing;
using namespace std::chrono_literals;

std::shared_ptr<traffic_stats::TrafficSamplerControl> bench_control(FakeTime& time, bool load_state) {
    traffic_stats::TrafficSamplerSeams seams;
    seams.clock = &time;
    seams.sleeper = &time;
    if (!load_state) seams.runtime_settled_off = [] { return false; };
    seams.ensure_observer = [] {};
    seams.submit = [](traffic_stats::TrafficObservation) {};
    // No sampler thread: every query in the figures is the read's own.
    seams.start_thread = [](std::string, std::function<void()>) -> Result<void> { return success(); };
    return std::make_shared<traffic_stats::TrafficSamplerControl>(std::move(seams));
}

void print_figures(const char* name, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    std::printf("%-44s n=%zu median %.1f us  p99 %.1f us\n", name, micros.size(), median, p99);
}

template <class Before>
std::vector<double> time_reads(const std::shared_ptr<traffic_stats::TrafficSamplerControl>& control, int count,
                               Before before) {
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        before();
        const auto start = std::chrono::steady_clock::now();
        auto read = traffic_stats::read_traffic_snapshot(control);
        const auto end = std::chrono::steady_clock::now();
        if (!read || read->failure_reason) {
            std::fprintf(stderr, "read failed: %s\n", read ? read->failure_reason->c_str() : read.error().c_str());
            std::exit(1);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return micros;
}

}  // namespace

int main() {
    TempMachine machine;
    TempDir dir;
    const std::uint16_t socks = free_port();
    Document document = listener_document(dir, socks, free_port(), Document::array({{{"tag", "direct"}, {"type", "direct"}}}),
                                          Document::array(), "direct", "warn");
    document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:22110"}, {"secret", "5f3c9a7e1b2d4c6f8a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f"}}}};
    std::ofstream(app_paths::kernel_config_file().value().string(), std::ios::trunc) << document.dump(2);
    RunningKernel kernel(dir, document, 22110);

    for (bool load_state : {true, false}) {
        FakeTime time;
        auto control = bench_control(time, load_state);
        // The first read samples; the clock stands still, so every later read is fresh.
        (void)traffic_stats::read_traffic_snapshot(control);
        print_figures(load_state ? "cached read (runtime state loaded)" : "cached read (settled-off decision left out)",
                      time_reads(control, 5000, [] {}));
    }
    FakeTime time;
    auto control = bench_control(time, false);
    print_figures("read that queries the stand-in kernel", time_reads(control, 2000, [&] { time.advance(2s); }));
    return 0;
}
