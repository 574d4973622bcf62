// The attempt correlation and the listener-health summary over a real run: the
// GUI stand-in connects the built host, the stand-in kernel and Debian's v2ray
// in proxy mode; the trace the runtime wrote is read back as reports carry it,
// beside a throughput probe document whose one sample window spans the
// connect. A key the trace writes one way and these read another shows here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/checks/attempt_correlation.h"
#include "services/diagnostics/checks/listener_health.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "services/state/runtime_state_store/attempt_trace_report.h"

namespace pyrrox::diagnostic_checks {
namespace attempt_trace_connection_test {

using diagnostic_model::DiagnosticStatus;
using runtime_host::end_to_end::EndToEnd;
using runtime_state::RuntimeStatus;

class AttemptTraceConnection : public EndToEnd {};

TEST_F(AttemptTraceConnection, TheConnectAttemptOverlapsTheProbeWindowAndTheListenersAgree) {
    start();
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto connected_at = std::chrono::system_clock::now();

    auto trace = runtime_state_store::snapshot_runtime_attempt_trace();
    ASSERT_TRUE(trace) << trace.error();
    diagnostic_model::RunnerInput input;
    input.generated_at = timestamp::format_rfc3339_utc(connected_at);
    input.runtime_attempt_trace = *trace;
    // One sample window from a second before the connect to a second after it.
    const auto probe_start = before - std::chrono::seconds(1);
    const auto probe_end = connected_at + std::chrono::seconds(1);
    const auto span_ms = std::chrono::duration_cast<std::chrono::milliseconds>(probe_end - probe_start).count();
    input.throughput_probe = {
        {"probeStartedAt", timestamp::format_rfc3339_utc(probe_start)},
        {"probeFinishedAt", timestamp::format_rfc3339_utc(probe_end)},
        {"sampleWindows", {{{"startOffsetMs", 0}, {"endOffsetMs", span_ms}, {"mbps", 50.0}}}}};

    const json::Value correlation = correlate_attempts_with_throughput(input);
    EXPECT_EQ(correlation["status"], "pass") << json::to_compact(correlation);
    ASSERT_GE(correlation["attemptCount"].get<std::uint64_t>(), 1u) << json::to_compact(*trace);
    const json::Value current = json::member_or_null(*trace, "attemptId");
    ASSERT_TRUE(current.is_string()) << json::to_compact(*trace);
    bool found = false;
    for (const json::Value& association : correlation["associations"]) {
        if (association["attemptId"] != current) continue;
        found = true;
        EXPECT_EQ(association["temporalOverlap"], true) << json::to_compact(association);
        EXPECT_EQ(association["overlappingWindowIndices"], json::Value::array({0})) << json::to_compact(association);
    }
    EXPECT_TRUE(found) << json::to_compact(correlation);

    const diagnostic_model::DiagnosticCheckResult health = summarize_runtime_health_events(input);
    EXPECT_EQ(health.name, "runtime-listener-observation-consistency");
    EXPECT_NE(health.status, DiagnosticStatus::Warn) << health.message << " " << json::to_compact(health.details);
}

}  // namespace attempt_trace_connection_test
}  // namespace pyrrox::diagnostic_checks
