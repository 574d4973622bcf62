// The routing-observation recorder with the observer draining its queue:
// the time of one call (median and 99th percentile) from one and from four
// recording threads, and how many of a sustained 100,000 calls per second
// are dropped. Prints one line per measurement; asserts nothing.
//   cmake --build build --target routing_observation_bench && build/bench/routing_observation_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "services/program_routing/observer/observer_start.h"

using namespace pyrrox;
using SteadyClock = std::chrono::steady_clock;

namespace {

program_routing::RoutingObservation sample() {
    program_routing::RoutingObservation o;
    o.phase = "rule-source";
    o.code = "body-offered";
    o.saved_revision = 12;
    o.http_method = "GET";
    return o;
}

// Each thread records `calls` observations, pausing `gap` between them, and
// keeps the time of every call.
std::vector<double> timed_calls(int threads, int calls, std::chrono::nanoseconds gap) {
    std::vector<std::vector<double>> per(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            per[t].reserve(calls);
            auto next = SteadyClock::now();
            for (int i = 0; i < calls; ++i) {
                auto o = sample();
                const auto start = SteadyClock::now();
                program_routing::record_routing_observation(std::move(o));
                per[t].push_back(std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count());
                next += gap;
                while (SteadyClock::now() < next) {
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    std::vector<double> all;
    for (auto& p : per) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    return all;
}

double at(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

int main() {
    routing_observer::spawn_diagnostic_observer();
    auto& state = program_routing::routing_observer_state();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int threads : {1, 4}) {
        // Paced so the observer keeps up: what one call costs, not a full queue.
        const auto dropped_before = state.dropped_events.load();
        auto times = timed_calls(threads, 20000, std::chrono::microseconds(40));
        std::printf("record_routing_observation threads=%d calls=%zu median_ns=%.0f p99_ns=%.0f dropped=%llu\n",
                    threads, times.size(), at(times, 0.5), at(times, 0.99),
                    static_cast<unsigned long long>(state.dropped_events.load() - dropped_before));
    }
    // Sustained 100,000 calls per second for one second from one thread.
    const auto dropped_before = state.dropped_events.load();
    const auto accepted_before = state.accepted_events.load();
    auto times = timed_calls(1, 100000, std::chrono::microseconds(10));
    std::printf("sustained 100000/s for 1 s: accepted=%llu dropped=%llu median_ns=%.0f p99_ns=%.0f\n",
                static_cast<unsigned long long>(state.accepted_events.load() - accepted_before),
                static_cast<unsigned long long>(state.dropped_events.load() - dropped_before), at(times, 0.5),
                at(times, 0.99));
    return 0;
}
