/*
 * Reads and writes the session's copies on disk and keeps this process's cached session, active
 * flag and observation scope in step with them. A reload takes the recorder, reads and merges the
 * copies inside the transaction, folds the result into the cache, then publishes the scope and the
 * flag from the cache. Readers of the scope take just its own mutex, so they need not wait for
 * disk work done under the recorder. The plain read and write functions take no lock themselves
 * and rely on their caller for it.
 */
#include "services/recording/manual_diagnostics/session_store.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/validation_cases.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

std::string join_errors(const std::vector<std::string>& errors) {
    std::string joined;
    for (const auto& error : errors) {
        if (!joined.empty()) joined += "; ";
        joined += error;
    }
    return joined;
}

// One copy's text, bounded: nothing for a copy that is not there.
Result<std::optional<std::string>> read_session_copy(const platform::Path& path) {
    // A path without metadata gives an empty optional, which the reader skips without recording an
    // error.
    if (!platform::file_metadata(path)) return std::optional<std::string>{};
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    const auto too_large = fail(Errc::too_large, "manual diagnostics session file exceeds " +
                                                     std::to_string(kMaxSessionFileBytes) + " bytes");
    // The size is asked of the open handle, so it belongs to the very file that is read next.
    auto identity = platform::handle_identity(*file);
    if (!identity) return identity.failure();
    if (identity->size > kMaxSessionFileBytes) return too_large;
    // One byte beyond the limit is requested, so a file that grew after the size check is still
    // noticed: 134217729 bytes read means too large, 134217728 is accepted.
    auto bytes = platform::read_up_to(*file, kMaxSessionFileBytes + 1);
    if (!bytes) return bytes.failure();
    if (bytes->size() > kMaxSessionFileBytes) return too_large;
    return std::optional<std::string>{std::move(bytes).value()};
}

}  // namespace

std::uint64_t wall_clock_ms(const Clock& clock) {
    const auto since_epoch = clock.wall_now().time_since_epoch();
    // A negative count cast to unsigned would become a huge time.
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

ProcessSessionState& process_session_state() {
    static auto* state = new ProcessSessionState;
    return *state;
}

Result<std::optional<ManualDiagnosticSession>> read_manual_diagnostic_session() {
    auto paths = manual_diagnostic_session_paths();
    if (!paths) return paths.failure();
    std::optional<ManualDiagnosticSession> best;
    std::vector<std::string> errors;
    for (const auto& path : *paths) {
        auto text = read_session_copy(path);
        if (!text) {
            errors.push_back(path.string() + ": " + text.error());
            // A bad copy does not end the loop, as a later path may still give a usable session.
            continue;
        }
        if (!*text) continue;
        auto session = parse_session_file(**text);
        if (!session) {
            errors.push_back(path.string() + ": " + session.error());
            continue;
        }
        if (!best) {
            best = std::move(session).value();
        } else if (best->report_id != session->report_id) {
            // The start times are compared as text, and a tie keeps the session from the earlier
            // path.
            if (session->started_at > best->started_at) best = std::move(session).value();
        } else {
            // With false, the copy from the earlier path keeps its live sample when ownership does
            // not decide.
            merge_manual_diagnostic_sessions(*best, std::move(session).value(), false);
        }
    }
    if (best) return best;
    if (!errors.empty()) return fail(join_errors(errors));
    // No copy and no error is a success without a session; callers take it to mean that none is
    // recording and clear their cache.
    return std::optional<ManualDiagnosticSession>{};
}

Result<void> write_manual_diagnostic_session(const ManualDiagnosticSession& session, bool force_mirror,
                                             const Clock& clock) {
    auto paths = manual_diagnostic_session_paths();
    if (!paths) return paths.failure();
    // Serialized once, so every location is given the same bytes.
    const std::string text = session_file_text(session);
    std::vector<std::string> errors;
    bool written = false;
    const auto common = app_paths::manual_diagnostics_marker_fallback_path();
    for (const auto& path : *paths) {
        // The folder must exist before its DACL can be set and before the file can be written into
        // it.
        if (auto parent = ensure_parent_directory(path); !parent) {
            errors.push_back(path.string() + ": " + parent.error());
            continue;
        }
        // No copy lands where other accounts could read it.
        if (common && path == *common) {
            if (auto made = make_common_session_folder_private(path.parent_path()); !made) {
                errors.push_back(path.string() + ": " + made.error());
                continue;
            }
        }
        if (auto wrote = write_file_atomically(path, text); !wrote) {
            errors.push_back(path.string() + ": " + wrote.error());
            continue;
        }
        written = true;
    }
    mirror_manual_diagnostic_reports(session, force_mirror, clock);
    // One written copy is enough, and the errors of the other locations are then dropped.
    // Otherwise the joined text names each path with its cause.
    if (written) return success();
    return fail(join_errors(errors));
}

Result<std::optional<ManualDiagnosticSession>> read_manual_diagnostic_session_locked(Sleeper& sleeper) {
    return with_session_transaction(sleeper, [] { return read_manual_diagnostic_session(); });
}

// A different report with an equal startedAt does not replace the cached one, so the cache can go
// on holding a report other than the one just read.
void store_cached_manual_diagnostic_session(std::optional<ManualDiagnosticSession>& cache,
                                            ManualDiagnosticSession session) {
    if (!cache) {
        cache = std::move(session);
    } else if (cache->report_id == session.report_id) {
        merge_manual_diagnostic_sessions(*cache, std::move(session), true);
    } else if (session.started_at > cache->started_at) {
        cache = std::move(session);
    }
}

Result<bool> current_manual_diagnostic_session(const Clock& clock, Sleeper& sleeper) {
    auto& state = process_session_state();
    // Held to the end of the function, so the cache, scope and flag change together as far as
    // other holders of the recorder can see.
    auto recorder = state.recorder.lock();
    if (!recorder) return fail("failed to lock manual diagnostic recorder");
    auto session = read_manual_diagnostic_session_locked(sleeper);
    if (!session) return session.failure();
    // An empty result differs from a failed read: the disk was read and holds no session, so the
    // cache is cleared.
    if (!*session) {
        state.cache.reset();
    } else {
        store_cached_manual_diagnostic_session(state.cache, std::move(**session));
    }
    publish_observation_scope(state.cache);
    // Taken from the cache, not from the disk result, since the cache decides which session this
    // process records.
    const bool active = state.cache.has_value();
    state.active.store(active);
    // Stamped after a successful read even when no session was found, because that too is an
    // answer from disk.
    state.last_check_ms.store(wall_clock_ms(clock));
    return active;
}

ManualDiagnosticsState refresh_manual_diagnostics_state(Sleeper& sleeper) {
    auto& state = process_session_state();
    auto recorder = state.recorder.lock();
    // Without the recorder the cache may not be read, so an inactive state is returned and the
    // flag stays as it was.
    if (!recorder) return build_manual_diagnostics_state(std::nullopt);
    auto session = read_manual_diagnostic_session_locked(sleeper);
    // A failed read is not reported to the caller: the state below is then built from the old
    // cache. The time of the last check is not updated here in either case.
    if (session) {
        if (!*session) {
            state.cache.reset();
        } else {
            store_cached_manual_diagnostic_session(state.cache, std::move(**session));
        }
        publish_observation_scope(state.cache);
    }
    ManualDiagnosticsState built = build_manual_diagnostics_state(state.cache);
    state.active.store(built.active);
    return built;
}

// Without a session the default state is returned. The event count covers the whole list, a live
// routing sample included.
ManualDiagnosticsState build_manual_diagnostics_state(const std::optional<ManualDiagnosticSession>& session) {
    ManualDiagnosticsState built;
    if (!session) return built;
    built.active = true;
    built.report_id = session->report_id;
    built.started_at = session->started_at;
    built.event_count = session->events.size();
    built.report_path = session->report_path;
    if (const ManualDiagnosticEvent* open = find_active_validation_case(session->events)) {
        // The pointer refers into the session's own event list, so the details are copied into the
        // state, which may outlive that list.
        built.active_test_case = open->details;
    }
    return built;
}

void publish_observation_scope(const std::optional<ManualDiagnosticSession>& session) {
    auto& state = process_session_state();
    auto guard = state.scope_mutex.lock();
    // If the mutex cannot be taken, the earlier scope stays in place.
    if (!guard) return;
    // The order of the tests matters: the session must be present before its fields are read, and
    // the length limit keeps overlong text from the time parser.
    const bool valid = session && is_valid_report_id(session->report_id) && session->started_at.size() <= 64 &&
                       timestamp::parse_rfc3339(session->started_at).has_value();
    if (valid) {
        state.scope = ObservationScope{session->report_id, session->started_at};
    } else {
        state.scope.reset();
    }
}

std::optional<ObservationScope> current_manual_diagnostic_binding() {
    auto& state = process_session_state();
    auto guard = state.scope_mutex.lock();
    if (!guard) return std::nullopt;
    // Copied while the guard is held, so the caller's value is not affected by a later publish. A
    // failed lock looks the same to the caller as having no scope.
    return state.scope;
}

}  // namespace pyrrox::manual_diagnostics::store
