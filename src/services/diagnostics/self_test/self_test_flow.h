// The proxy-only self test, step by step: the preflight, the temporary
// kernel on its loopback ports, the sites and the speed-test measurement
// through it, the control API snapshot, the stop, and the proof that the
// machine's runtime state, routes, TUN adapter and system proxy are as they
// were; one result document, also written to a result file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/diagnostics/self_test/speed_test_measurement.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::chrono::seconds kMinTimeBudget{30};
inline constexpr std::chrono::seconds kMaxTimeBudget{180};
inline constexpr std::chrono::seconds kMeasurementReserve{20};
inline constexpr std::chrono::seconds kMaxMeasurementBudget{45};
// The measurement document's key in the result.
inline constexpr std::string_view kMeasurementKey = "speedTestMeasurement";

std::chrono::milliseconds clamp_time_budget(std::chrono::milliseconds budget);
// The time budget less 20 s, within 1 s and 45 s.
std::chrono::milliseconds measurement_budget(std::chrono::milliseconds time_budget);

struct StatusInputs {
    bool local_proxy_ready = false;
    bool domestic_reachable = false;
    bool global_reachable = false;
    bool system_clean = false;
    bool measurement_usable = false;
};

struct StatusDecision {
    std::string status;                         // "pass", "limited" or "fail"
    std::optional<std::string> failure_reason;  // with "fail" only
};

StatusDecision decide_self_test_status(const StatusInputs& inputs);

// What the run reaches besides the machine: the sites and the speed-test
// service (both the endpoint table's by default, so empty ones send nothing),
// and the clock and sleeper of its waits.
struct SelfTestReach {
    proxy_diagnostics::ProbeSites sites = proxy_diagnostics::build_connectivity_sites();
    SpeedTestService speed_test = speed_test_service_endpoints();
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// The document, or the text of the step that ended the run before a verdict.
Result<json::Value> execute_proxy_only_self_test(runtime_state::ProxyNode node, runtime_state::RuntimeView view,
                                                 std::chrono::milliseconds budget,
                                                 std::optional<unsigned> url_limit, const SelfTestReach& reach = {});

}  // namespace pyrrox::proxy_self_test
