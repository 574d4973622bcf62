/*
 * Turns the capture state into one JSON report. The snapshot function takes the capture lock, has
 * the summary built from the state, then releases the lock and adds the capture's own id and
 * revision. The summary reads the state without changing it: it derives a status word, counts the
 * complete rows, and lists the retained rows through the row store's conversion. The fixed
 * sentences travel with the numbers so that a reader does not take an observation for more than it
 * shows.
 */
#include "services/diagnostics/live_capture/evidence_summary.h"

#include <algorithm>
#include <mutex>

#include "services/diagnostics/live_capture/observation_store.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

constexpr const char* kRecordCountInterpretation =
    "observation records; the same live connection may appear independently in both sources and is not "
    "deduplicated across sources";
constexpr const char* kInterpretation =
    "Observed program, target and selected outlet are not proof of application success, video playback, or "
    "configuration revision. Missing fields remain unknown; no configured rule is used to predict them.";
constexpr const char* kSegmentInterpretation =
    "capture segments include a subscription nonce; neither the count nor segment identity is a stable core "
    "identity or kernel restart count";
constexpr const char* kAssociation = "log request ID within one core segment only; never joined to connection UUID";

// The order sets the priority. A stopped capture with limitations reports "stopped", and a limited
// one without a segment reports "limited" rather than "waiting"; the limitations stay visible in
// their own members.
const char* capture_status(const LiveCaptureState& state) {
    if (state.stopped) return "stopped";
    if (!state.limitations.empty()) return "limited";
    if (state.segment_count == 0) return "waiting";
    return "running";
}

// Asks only for program, target and outlet, without a correlation limit. A missing rule, port or
// log level does not make a row incomplete, and the host is tested for presence, not for its
// content.
bool is_complete(const kernel_live_capture::LiveRoutingObservation& row) {
    return row.process_known && row.destination_host && row.observed_outlet != "unknown" && !row.correlation_limited;
}

}  // namespace

// Goes over the rows several times, so the lock must cover the whole call; otherwise the complete
// count and the listed flows could describe different rows.
json::Value summarize_kernel_live_evidence(const LiveCaptureState& state) {
    // Kept apart from the state's own limitations: one row with limited correlation sets
    // "observationLimited" even while "limitedReasons" is an empty object.
    const bool any_row_limited = std::any_of(state.rows.begin(), state.rows.end(),
                                             [](const auto& row) { return row.correlation_limited; });
    const auto complete = static_cast<std::uint64_t>(std::count_if(state.rows.begin(), state.rows.end(), is_complete));

    json::Value reasons = json::Value::object();
    for (const auto& [reason, count] : state.limitations) reasons[reason] = count;

    json::Value flows = json::Value::array();
    // The array type has to be in place before its storage can be reached here. Reserving one slot
    // per row avoids moving the values while the list grows.
    flows.get_ref<json::Value::array_t&>().reserve(state.rows.size());
    observation_rows_to_values(state.rows.cbegin(), state.rows.cend(), flows);

    // "captured" follows the accepted counters and "actualEvidenceObserved" the retained rows, so
    // with 5 accepted rows and none retained they are true and false. "truncated" reacts to
    // dropped events, dropped records and rejected rows, but excluded rows do not set it. The
    // reasons and flows are moved in, so neither may be used after this.
    return json::Value{
        {"schema", "manual-routing-observation-v1"},
        {"prepared", true},
        {"captured", state.connections_accepted_rows > 0 || state.logs_accepted_events > 0},
        {"transportAttached", state.transport_attached},
        {"actualEvidenceObserved", !state.rows.empty()},
        {"status", capture_status(state)},
        {"scope",
         {
             {"startedAt", json::or_null(state.started_at)},
             {"segmentId", state.segment_count},
             {"segmentCount", state.segment_count},
             {"segmentInterpretation", kSegmentInterpretation},
             {"segmentStartedAt", json::or_null(state.segment_started_at)},
             {"segmentIdentityHash", json::or_null(state.segment_identity_hash)},
             {"historyReplayed", false},
             {"logTimestampKind", "client-received-at"},
             {"connectionScope", "active-at-sample-time"},
             {"association", kAssociation},
         }},
        {"sources",
         {
             {"logs",
              {
                  {"connected", state.transport_attached},
                  {"receivedCount", state.logs_received_count},
                  {"acceptedEventCount", state.logs_accepted_events},
                  {"droppedEventCount", state.logs_dropped_events},
                  {"unrecognizedEventCount", state.logs_unrecognized_events},
                  {"lastReceivedAt", json::or_null(state.logs_last_received_at)},
              }},
             {"connections",
              {
                  {"sampleCount", state.connections_sample_count},
                  {"acceptedRowCount", state.connections_accepted_rows},
                  {"lastSuccessAt", json::or_null(state.connections_last_success_at)},
              }},
         }},
        {"budget",
         {
             {"maxRecords", kMaxObservationRows},
             {"maxRetainedBytes", kObservationBudgetBytes},
             {"retainedRecords", state.rows.size()},
             {"retainedBytes", state.retained_bytes},
             {"droppedRecords", state.dropped_records},
             {"rejectedRows", state.rejected_rows},
             {"excludedRows", state.excluded_rows},
             {"truncated", state.logs_dropped_events > 0 || state.dropped_records > 0 || state.rejected_rows > 0},
         }},
        {"observationLimited", !state.limitations.empty() || any_row_limited},
        {"limitedReasons", std::move(reasons)},
        {"completeObservedRecordCount", complete},
        {"recordCountInterpretation", kRecordCountInterpretation},
        {"flows", std::move(flows)},
        {"interpretation", kInterpretation},
    };
}

json::Value snapshot_kernel_live_evidence(LiveCapture& capture) {
    json::Value summary;
    {
        // The inner block ends the lock as soon as the summary is built, and the summary is
        // declared outside so that it outlives the lock.
        std::lock_guard lock(capture.capture_lock);
        summary = summarize_kernel_live_evidence(capture.state);
    }
    summary["captureId"] = capture.live_capture_id;
    // Loaded after the unlock, so it may be newer than the rows: if it advances from 7 to 8 in
    // between, a summary taken at 7 carries 8.
    summary["sampleRevision"] = capture.sample_revision.load();
    return summary;
}

}  // namespace pyrrox::diagnostic_live_capture
