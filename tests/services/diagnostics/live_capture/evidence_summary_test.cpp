// The capture's summary: every key, the status precedence and the derived
// flags and counts.
#include "services/diagnostics/live_capture/evidence_summary.h"

#include <string>

#include <gtest/gtest.h>

#include "services/diagnostics/live_capture/observation_forms.h"
#include "services/diagnostics/live_capture/observation_store.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

json::Value golden(std::string_view status, const json::Value& scope_changes, const json::Value& changes) {
    json::Value summary = json::Value::parse(R"({
      "schema": "manual-routing-observation-v1",
      "prepared": true,
      "captured": false,
      "transportAttached": false,
      "actualEvidenceObserved": false,
      "scope": {
        "startedAt": "2026-01-02T03:04:05+00:00",
        "segmentId": 0,
        "segmentCount": 0,
        "segmentInterpretation": "capture segments include a subscription nonce; neither the count nor segment identity is a stable core identity or kernel restart count",
        "segmentStartedAt": null,
        "segmentIdentityHash": null,
        "historyReplayed": false,
        "logTimestampKind": "client-received-at",
        "connectionScope": "active-at-sample-time",
        "association": "log request ID within one core segment only; never joined to connection UUID"
      },
      "sources": {
        "logs": {"connected": false, "receivedCount": 0, "acceptedEventCount": 0, "droppedEventCount": 0,
                 "unrecognizedEventCount": 0, "lastReceivedAt": null},
        "connections": {"sampleCount": 0, "acceptedRowCount": 0, "lastSuccessAt": null}
      },
      "budget": {"maxRecords": 512, "maxRetainedBytes": 1048576, "retainedRecords": 0, "retainedBytes": 0,
                 "droppedRecords": 0, "rejectedRows": 0, "excludedRows": 0, "truncated": false},
      "observationLimited": false,
      "limitedReasons": {},
      "completeObservedRecordCount": 0,
      "recordCountInterpretation": "observation records; the same live connection may appear independently in both sources and is not deduplicated across sources",
      "flows": [],
      "interpretation": "Observed program, target and selected outlet are not proof of application success, video playback, or configuration revision. Missing fields remain unknown; no configured rule is used to predict them.",
      "captureId": "capture-1",
      "sampleRevision": 0
    })");
    summary["status"] = status;
    summary["scope"].update(scope_changes);
    summary.update(changes);
    return summary;
}

std::shared_ptr<LiveCapture> new_capture() {
    return kernel_live_capture::make_live_capture("report-1", "capture-1", {}, "2026-01-02T03:04:05Z");
}

TEST(EvidenceSummary, AWaitingCapture) {
    auto capture = new_capture();
    EXPECT_EQ(snapshot_kernel_live_evidence(*capture), golden("waiting", json::Value::object(), json::Value::object()));
}

TEST(EvidenceSummary, AStoppedCaptureWithLimitationsAndRows) {
    auto capture = new_capture();
    auto& state = capture->state;
    state.segment_count = 2;
    state.segment_started_at = "2026-01-02T03:05:00+00:00";
    state.segment_identity_hash = "sha256:segment";
    state.transport_attached = true;
    state.connections_sample_count = 4;
    state.connections_accepted_rows = 3;
    state.connections_last_success_at = "2026-01-02T03:06:00+00:00";
    state.logs_received_count = 9;
    state.logs_unrecognized_events = 1;
    state.excluded_rows = 5;
    state.rejected_rows = 1;
    auto complete = new_observation_row("official-connections", 2, "k1", "2026-01-02T03:05:01Z");
    complete.process_known = true;
    complete.destination_host = "example.test";
    complete.observed_outlet = "vpn";
    auto limited = complete;
    limited.connection_key = "k2";
    limited.correlation_limited = true;
    retain_observation_row(state, complete);
    retain_observation_row(state, limited);
    kernel_live_capture::note_capture_limitation(state, "log_status_rejected");
    kernel_live_capture::note_capture_limitation(state, "core_changed");
    kernel_live_capture::note_capture_limitation(state, "core_changed");
    state.stopped = true;
    capture->sample_revision = 7;

    auto expected = golden("stopped",
                           {{"segmentId", 2},
                            {"segmentCount", 2},
                            {"segmentStartedAt", "2026-01-02T03:05:00+00:00"},
                            {"segmentIdentityHash", "sha256:segment"}},
                           {{"captured", true},
                            {"transportAttached", true},
                            {"actualEvidenceObserved", true},
                            {"observationLimited", true},
                            {"limitedReasons", {{"core_changed", 2}, {"log_status_rejected", 1}}},
                            {"completeObservedRecordCount", 1},
                            {"sampleRevision", 7}});
    expected["sources"] = {
        {"logs",
         {{"connected", true}, {"receivedCount", 9}, {"acceptedEventCount", 0}, {"droppedEventCount", 0},
          {"unrecognizedEventCount", 1}, {"lastReceivedAt", nullptr}}},
        {"connections", {{"sampleCount", 4}, {"acceptedRowCount", 3}, {"lastSuccessAt", "2026-01-02T03:06:00+00:00"}}},
    };
    expected["budget"].update({{"retainedRecords", 2}, {"retainedBytes", state.retained_bytes}, {"rejectedRows", 1},
                               {"excludedRows", 5}, {"truncated", true}});
    ASSERT_EQ(state.rows.size(), 2u);
    expected["flows"] = {observation_to_value(state.rows[0]), observation_to_value(state.rows[1])};
    ASSERT_EQ(expected["flows"][0]["connectionKey"], "k1");

    EXPECT_EQ(snapshot_kernel_live_evidence(*capture), expected);
}

TEST(EvidenceSummary, StatusPrecedenceAndDerivedFlags) {
    LiveCaptureState state;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["status"], "waiting");
    state.segment_count = 1;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["status"], "running");

    auto row = new_observation_row("official-logs", 1, "k", "");
    row.correlation_limited = true;
    retain_observation_row(state, row);
    auto summary = summarize_kernel_live_evidence(state);
    EXPECT_EQ(summary["status"], "running") << "a limited row alone counts no limitation";
    EXPECT_EQ(summary["observationLimited"], true);
    EXPECT_EQ(summary["captured"], false) << "the writers count accepted rows themselves";

    state.excluded_rows = 3;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["budget"]["truncated"], false);
    state.logs_dropped_events = 1;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["budget"]["truncated"], true);
    state.logs_dropped_events = 0;
    state.dropped_records = 1;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["budget"]["truncated"], true);

    state.logs_accepted_events = 1;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["captured"], true);
    kernel_live_capture::note_capture_limitation(state, "budget_exceeded");
    EXPECT_EQ(summarize_kernel_live_evidence(state)["status"], "limited");
    state.stopped = true;
    EXPECT_EQ(summarize_kernel_live_evidence(state)["status"], "stopped");
}

}  // namespace
}  // namespace pyrrox::diagnostic_live_capture
