// Collector doubles for the snapshot phases: each gives a value naming itself
// and its arguments, records the call, and throws (a panic) when told to.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/phase_collectors.h"
#include "support/fake_time.h"

namespace pyrrox::one_click::testing_support {

// A baseline with only its IP strategies and IPv6 egress set.
inline DiagnosticBaseline strategy_baseline(runtime_state::IpStrategy requested, runtime_state::IpStrategy effective,
                                            std::optional<bool> egress) {
    DiagnosticBaseline baseline;
    baseline.requested_ip_strategy = requested;
    baseline.effective_ip_strategy = effective;
    baseline.ipv6_egress_available = egress;
    return baseline;
}

// The closures from collectors() hold a pointer to this object, so it has to outlive every thread
// they run on. Fill panicking and refused_starts before the collectors are used: both are read
// without the mutex, which guards only calls and starts.
struct CollectorDoubles {
    std::set<std::string> panicking;     // collector names that throw
    std::set<int> refused_starts;        // 0-based thread starts the system refuses
    testing::FakeTime time;
    std::mutex mutex;
    std::vector<std::string> calls;      // "<name>:<label>", in no fixed order
    int starts = 0;

    // The cast drops the part below a millisecond: 1,999,999 ns becomes 1.
    static long long ms(std::chrono::nanoseconds limit) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    }
    // Records the call before it may throw, so a collector that fails still shows up in calls. A
    // bare name in panicking, such as "egress", fails each egress call; "egress:before" would fail
    // only the one with that label. The lock is released before the throw.
    json::Value called(const std::string& name, json::Value value, const std::string& label = "") {
        {
            std::lock_guard lock(mutex);
            calls.push_back(label.empty() ? name : name + ":" + label);
        }
        if (panicking.count(name) || (!label.empty() && panicking.count(name + ":" + label))) {
            throw std::runtime_error(name + " failed");
        }
        value["from"] = name;
        return value;
    }
    // Needs the exact recorded text: "<name>:<label>" for a labelled call, the bare name
    // otherwise. It locks because collector threads may still be appending.
    bool was_called(const std::string& call) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    PhaseCollectors collectors() {
        PhaseCollectors c;
        c.runtime_snapshot = [this](const std::string& label) {
            return called("runtime", json::Value{{"label", label}}, label);
        };
        c.native_snapshot = [this](const std::string& label) {
            return called("system", json::Value{{"label", label}}, label);
        };
        // The label arrives as a view and is copied into strings, since the returned value and the
        // recorded call can outlive the text it points to.
        c.public_egress = [this](std::string_view label, bool via_local_proxy, bool ipv6_only,
                                 std::chrono::nanoseconds limit) {
            return called("egress",
                          json::Value{{"label", std::string(label)},
                                      {"viaLocalProxy", via_local_proxy},
                                      {"ipv6Only", ipv6_only},
                                      {"limitMs", ms(limit)}},
                          std::string(label));
        };
        c.traffic = [this] { return called("traffic", json::Value::object()); };
        c.dns_debug = [this] { return called("dns", json::Value::object()); };
        c.proxy_diagnostics = [this](std::chrono::nanoseconds limit) {
            return called("proxy", json::Value{{"limitMs", ms(limit)}});
        };
        c.settings = [this] { return called("settings", json::Value{{"revision", 3}}); };
        // Reports a match whatever name it is given, with null for no name. The name goes into the
        // value and not into the record, so the call is listed as plain "takeover".
        c.takeover_wait = [this](const std::optional<std::string>& name, std::chrono::nanoseconds limit) {
            return called("takeover",
                          json::Value{{"status", "matched"}, {"expectedTunName", json::or_null(name)},
                                      {"limitMs", ms(limit)}});
        };
        // Each attempt takes its number under the lock, refused ones included. With refused_starts
        // = {1} the second attempt throws and the third, numbered 2, starts normally.
        c.start_thread = [this](std::function<void()> body) {
            int start;
            {
                std::lock_guard lock(mutex);
                start = starts++;
            }
            if (refused_starts.count(start)) {
                // The same exception type and error code that std::thread gives when the system
                // cannot start a thread, so callers meet the failure in its real form.
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
        c.clock = &time;
        return c;
    }
};

}  // namespace pyrrox::one_click::testing_support
