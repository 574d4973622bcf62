/*
 * Ends a recording by turning the live session into two final report files and then deleting the
 * session files. Work that needs the recorder lock free comes first: refresh, stop-time evidence,
 * flush and the periodic writer's stop. After that the session is taken out of the shared cache
 * and, inside one transaction, matched with the stored one, copied, closed, rendered and written.
 * If the transaction fails, the session returns to the cache; otherwise the shared state is
 * switched to inactive and a summary of the closed copy is returned.
 */
#include "services/recording/manual_diagnostics/session_finish.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/timestamp.h"
#include "platform/files.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/text_report.h"
#include "services/recording/manual_diagnostics/traffic_summary.h"
#include "services/recording/normalizers/network_profile_summary.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

constexpr std::string_view kReportPrefix = "pyrrox-manual-diagnostics-";

// What the locked part of the finish ends with: the closed copy and the text
// report's path, or none when no session exists anywhere.
struct Closed {
    // The copy with the closing events, not the session that goes back into the cache after a
    // failure.
    ManualDiagnosticSession session;
    // Whether the session already had a report path before the finish. It is read before the path
    // is replaced by the final one and decides if in-progress files are cleaned up.
    bool had_previous_report = false;
};

void push_closing(ManualDiagnosticSession& copy, std::string_view key, std::string_view message,
                  const json::Value& details, const Clock& clock) {
    push_manual_diagnostic_event(copy, build_manual_diagnostic_event(key, std::string(message), details, clock));
}

// Steps on the copy: the closing events appended, `trafficSummary` set on the
// summaries, which then close the list as "manual.stop".
void append_closing_events(ManualDiagnosticSession& copy, json::Value summaries, const Clock& clock) {
    // Clears closing events already in the list, so the copy ends with one set of them. The
    // start's "manual.evidence.tcpOnly" stays, since its message differs.
    std::erase_if(copy.events, is_closing_event);
    push_closing(copy, "manual.evidence.tcpOnly", kStopTcpOnlyMessage,
                 diagnostic_normalizers::summarize_network_profile_policy(), clock);
    // Summed up before the "traffic.summary" event is added, from the recorded events plus the
    // evidence event just pushed.
    json::Value traffic = summarize_manual_traffic(copy.events);
    push_closing(copy, "traffic.summary", "Traffic snapshots summarized at manual diagnostic stop", traffic, clock);
    // Media and routing events appear only when the summaries carry their member. Summaries that
    // are not an object skip both and gain no `trafficSummary`, but still go out as they are in
    // "manual.stop".
    if (summaries.is_object() && summaries.contains("mediaSummary")) {
        push_closing(copy, "manual.media.summary", "Media and carrier evidence summarized at manual diagnostic stop",
                     summaries["mediaSummary"], clock);
    }
    if (summaries.is_object() && summaries.contains("liveCapture")) {
        push_closing(copy, "manual.routing.summary", "Observed program routing summarized at manual diagnostic stop",
                     summaries["liveCapture"], clock);
    }
    // The move empties `traffic`, so this has to follow the "traffic.summary" push and precede
    // "manual.stop", which carries the completed summaries.
    if (summaries.is_object()) summaries["trafficSummary"] = std::move(traffic);
    push_closing(copy, "manual.stop", "Manual diagnostic recording stopped", summaries, clock);
}

// The atomic write means a failure leaves no half-written report under the final name.
Result<void> write_report(const KnownFolderResolver& folders, const std::string& name, const std::string& content) {
    auto folder = manual_diagnostic_report_directory(folders);
    if (!folder) return folder.failure();
    return write_file_atomically(*folder / name, content);
}

// Best effort: the caller is already returning the write failure, and a second error here would
// hide it.
void remove_report(const KnownFolderResolver& folders, const std::string& name) {
    if (auto folder = manual_diagnostic_report_directory(folders)) (void)platform::remove_file(*folder / name);
}

}  // namespace

bool is_closing_event(const ManualDiagnosticEvent& event) {
    if (event.key == "manual.stop" || event.key == "traffic.summary" || event.key == "manual.media.summary" ||
        event.key == "manual.routing.summary") {
        return true;
    }
    // The key alone is not enough, because the start of a recording uses it too. Changing the text
    // of `kStopTcpOnlyMessage` changes which events of existing sessions count as closing.
    return event.key == "manual.evidence.tcpOnly" && event.message == kStopTcpOnlyMessage;
}

std::string final_report_name(std::string_view report_id) {
    return std::string(kReportPrefix) + std::string(report_id) + ".txt";
}

std::string final_event_log_name(std::string_view report_id) {
    return std::string(kReportPrefix) + std::string(report_id) + ".jsonl";
}

Result<void> remove_manual_diagnostic_session_files() {
    auto paths = manual_diagnostic_session_paths();
    if (!paths) return paths.failure();
    // Failures are collected rather than returned at once, so one file that cannot be deleted does
    // not keep the others from being tried. Two failures read as "pathA: errorA; pathB: errorB".
    std::vector<std::string> failures;
    for (const platform::Path& path : *paths) {
        auto removed = platform::remove_file(path);
        if (removed || platform::is_not_found(removed.failure())) continue;
        failures.push_back(path.string() + ": " + removed.failure().message);
    }
    if (failures.empty()) return success();
    std::string joined;
    for (const std::string& failure : failures) {
        if (!joined.empty()) joined += "; ";
        joined += failure;
    }
    return fail(std::move(joined));
}

Result<ManualDiagnosticsState> finish_manual_diagnostic_session(std::string_view report_id, json::Value summaries,
                                                                const FinishServices& services) {
    // Comes first because the evidence callback needs the refreshed state, and it adds to
    // `summaries` before they are moved into the closing events.
    const ManualDiagnosticsState refreshed = refresh_manual_diagnostics_state(services.sleeper);
    if (services.attach_evidence) services.attach_evidence(report_id, refreshed, summaries);
    // A failure here returns before the writer is stopped or the cache is touched, so there is
    // nothing to put back.
    if (auto flushed = flush_manual_diagnostic_events(services.clock, services.sleeper); !flushed) {
        return flushed.failure();
    }
    stop_manual_diagnostics_periodic_writer();

    auto& state = process_session_state();
    auto recorder = state.recorder.lock();
    if (!recorder) return fail("failed to lock manual diagnostic recorder");
    // Moving out of an optional leaves it engaged with a moved-from session, hence the explicit
    // reset below. From here `taken` is the only in-memory copy and has to go back on failure.
    std::optional<ManualDiagnosticSession> taken = std::move(state.cache);
    state.cache.reset();
    // Taken once, so the text report and the event log carry the same stop time.
    const std::string stopped_at = timestamp::format_record_time(services.clock.wall_now());

    auto closed = with_session_transaction(services.sleeper, [&]() -> Result<std::optional<Closed>> {
        auto stored = read_manual_diagnostic_session();
        if (!stored) return stored.failure();
        if (*stored) {
            // Checked before the merge, so a stored session of another report never mixes into
            // `taken`.
            if ((*stored)->report_id != report_id) return fail(std::string(kReportChanged));
            store_cached_manual_diagnostic_session(taken, std::move(**stored));
        }
        // Neither cache nor file has a session. That is a success with an empty value, kept apart
        // from a failure so the caller gets the inactive state and not an error.
        if (!taken) return std::optional<Closed>{};
        // Still needed after the check above: with no stored session, this is the only comparison
        // of the cached one with `report_id`.
        if (taken->report_id != report_id) return fail(std::string(kReportChanged));

        const auto normalizer = installed_report_details_normalizer();
        // Refuses both a missing holder and an empty function, before any file is written.
        if (!normalizer || !*normalizer) return fail(std::string(kNormalizerMissing));
        // Copies the session instead of moving it, since `taken` must stay whole for the failure
        // path.
        Closed out{*taken, taken->report_path.has_value()};
        append_closing_events(out.session, std::move(summaries), services.clock);
        const std::string text = render_manual_diagnostics_report(out.session, stopped_at, *normalizer);
        if (auto w = write_report(services.folders, final_report_name(report_id), text); !w) return w.failure();
        const std::string log = build_manual_diagnostic_event_log(out.session, stopped_at, *normalizer);
        if (auto w = write_report(services.folders, final_event_log_name(report_id), log); !w) {
            // The two files are one report: a ".txt" without its ".jsonl"
            // goes again, and the recording goes on.
            remove_report(services.folders, final_report_name(report_id));
            return w.failure();
        }
        // Last step, once both reports are on disk. Deleting earlier could lose the recording if a
        // write then failed.
        if (auto removed = remove_manual_diagnostic_session_files(); !removed) return removed.failure();
        return std::optional<Closed>(std::move(out));
    });

    if (!closed) {
        // The recording goes on as it was: its session (with the copy read
        // under the lock) back in the cache and its periodic writer again.
        state.cache = std::move(taken);
        // False when neither the cache nor the file gave a session before the failure. The active
        // flag then goes off and no writer is started.
        const bool recording = state.cache.has_value();
        state.active.store(recording);
        // Released before the writer starts, because the writer takes the recorder to persist.
        recorder.reset();
        if (recording) start_manual_diagnostics_periodic_writer();
        return closed.failure();
    }
    if (!*closed) {
        state.active.store(false);
        return ManualDiagnosticsState{};
    }
    Closed& done = **closed;
    // Resolved again outside the transaction. The session files are gone by now, so a failure
    // gives an empty report path instead of failing the finish.
    auto folder = manual_diagnostic_report_directory(services.folders);
    const std::string report_path = folder ? (*folder / final_report_name(report_id)).string() : std::string();
    done.session.report_path = report_path;
    // Withdrawn while the recorder is still held. The cache was emptied above and stays empty on
    // this path.
    publish_observation_scope(std::nullopt);
    recorder.reset();
    state.active.store(false);
    // The in-progress files, named from the report id in this process's
    // folder: a stored path may come from a copy another account planted.
    if (done.had_previous_report && folder) {
        (void)platform::remove_file(*folder / in_progress_report_name(report_id));
        (void)platform::remove_file(*folder / in_progress_event_log_name(report_id));
    }

    ManualDiagnosticsState finished;
    finished.active = false;
    // Counted on the closed copy, so the closing events are included and the number can be higher
    // than the live session's last count.
    finished.event_count = done.session.events.size();
    finished.report_id = done.session.report_id;
    finished.started_at = done.session.started_at;
    finished.report_path = report_path;
    return finished;
}

}  // namespace pyrrox::manual_diagnostics::store
