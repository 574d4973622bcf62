/*
 * Writes one event into the stored session only if that session still belongs to the given report.
 * The public call builds the event, takes the recorder and then the session transaction, and
 * leaves the checks, the merge with the cached copy and the write to the helper. A successful
 * write updates the cache and the active flag that the other recording calls share.
 */
#include "services/recording/manual_diagnostics/bound_recording.h"

#include "services/recording/manual_diagnostics/capture_ownership.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/routing_segments.h"
#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

// `unreadable` counts as not owned, so without an installed ownership test no live sample is
// recorded.
bool is_owned_sample(const std::string& report_id, const json::Value& details) {
    const auto capture = text_member(details, "captureId");
    return capture && capture_ownership(report_id, *capture) == CaptureOwnership::owned;
}

// Under the recorder, the transaction and the lock file: the read, the
// checks, the change and the write.
Result<bool> record_under_locks(ProcessSessionState& state, const std::string& report_id, const std::string& started_at,
                                ManualDiagnosticEvent event, const Clock& clock) {
    auto read = read_manual_diagnostic_session();
    if (!read) return read.failure();
    if (!*read) return false;
    ManualDiagnosticSession session = std::move(**read);
    if (session.report_id != report_id) return false;
    if (!started_at.empty() && session.started_at != started_at) return false;
    const bool live = event.key == kRoutingLiveKey;
    if (live && !is_owned_sample(report_id, event.details)) return false;
    // Only a cached copy of the same report is merged; one of another report is simply replaced
    // after the write.
    if (state.cache && state.cache->report_id == report_id) {
        merge_manual_diagnostic_sessions(session, *state.cache, false);
    }
    if (!live) {
        push_manual_diagnostic_event(session, std::move(event));
    } else if (is_stale_routing_live_sample(session.events, event.details)) {
        // The merge above changed just the local copy, so leaving here keeps file and cache
        // untouched.
        return false;
    } else {
        apply_routing_live_event(session, std::move(event), clock);
    }
    if (auto written = write_manual_diagnostic_session(session, false); !written) return written.failure();
    // Set only after the write succeeded: a failed write leaves the cache without this event.
    state.cache = std::move(session);
    return true;
}

}  // namespace

Result<bool> record_manual_routing_live_event(const std::string& report_id, const std::string& started_at,
                                              std::string_view key, std::string message, const json::Value& details,
                                              const Clock& clock, Sleeper& sleeper) {
    ManualDiagnosticEvent event = build_manual_diagnostic_event(key, std::move(message), details, clock);
    auto& state = process_session_state();
    Result<bool> recorded = false;
    try {
        // The recorder comes before the transaction, as in the ordinary persist path; the opposite
        // order could deadlock with it.
        auto recorder = state.recorder.lock();
        if (!recorder) return fail("failed to lock manual diagnostic recorder");
        recorded = with_session_transaction(
            sleeper, [&] { return record_under_locks(state, report_id, started_at, std::move(event), clock); });
    } catch (...) {
        // As for every persist: the fault leaves the recorder poisoned and the
        // event is lost.
        recorded = false;
    }
    // Later active checks now answer without the disk. A false answer leaves the flag alone, since
    // another report may be recording.
    if (recorded && *recorded) state.active.store(true);
    return recorded;
}

}  // namespace pyrrox::manual_diagnostics::store
