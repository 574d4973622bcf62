// The session file read, merged and written, and this process's view of it:
// the recorder (the cached session behind a poisonable mutex), the transaction
// mutex, the active flag, the last disk check and the observation scope.
//
// Lock order, always: the recorder, then the transaction mutex, then the lock
// file; the scope's mutex is taken last, inside the recorder.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "foundation/clock.h"
#include "foundation/poisonable_mutex.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/session_merge.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

// The routing observations' binding: the report id and start time of the
// session, when both are fit to name it.
using ObservationScope = ManualDiagnosticBinding;

// One per process, created on first use and never destroyed (detached threads
// record until the process ends).
struct ProcessSessionState {
    PoisonableMutex recorder;
    std::optional<ManualDiagnosticSession> cache;  // guarded by `recorder`
    PoisonableMutex transaction;
    std::atomic<bool> active{false};
    // A persist failed (or a reload could not tell) while a session may still
    // record; cleared once a persist or a reload got its answer from disk.
    std::atomic<bool> unwritten{false};
    std::atomic<std::uint64_t> last_check_ms{0};  // wall-clock ms of the last disk check; 0: never
    PoisonableMutex scope_mutex;
    std::optional<ObservationScope> scope;  // guarded by `scope_mutex`
};
ProcessSessionState& process_session_state();

// The wall-clock time in ms since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ms(const Clock& clock);

// Every copy read and the same-report ones merged; another report replaces the
// best only with a greater `startedAt`. Copies that cannot be read or parsed
// are reported, "{path}: {error}" joined with "; ", only when none gives a
// session. The caller holds the transaction mutex and the lock file.
Result<std::optional<ManualDiagnosticSession>> read_manual_diagnostic_session();

// The session written to every location; succeeds when one was written.
// Then, whatever those writes gave, the report files' mirror when due
// (`force_mirror`: at once). The caller holds the transaction mutex and the
// lock file.
Result<void> write_manual_diagnostic_session(const ManualDiagnosticSession& session, bool force_mirror,
                                             const Clock& clock = system_clock());

// `work` run under the transaction mutex and the lock file, taken in this
// order (the caller holds the recorder); their failures as they are.
template <class Work>
auto with_session_transaction(Sleeper& sleeper, Work&& work) -> decltype(work()) {
    auto transaction = process_session_state().transaction.lock();
    if (!transaction) return fail("failed to lock manual diagnostics process transaction");
    auto lock_path = manual_diagnostics_lock_path();
    if (!lock_path) return lock_path.failure();
    auto lock = lock_manual_diagnostics_transaction(*lock_path, sleeper);
    if (!lock) return lock.failure();
    return work();
}

// The read under the transaction mutex and the lock file.
Result<std::optional<ManualDiagnosticSession>> read_manual_diagnostic_session_locked(Sleeper& sleeper = real_sleeper());

// A session read or written put into the cache: merged into a cached copy of
// its report (the session read preferred, session_merge.h), taken in place of
// another report's only with a greater `startedAt`.
void store_cached_manual_diagnostic_session(std::optional<ManualDiagnosticSession>& cache,
                                            ManualDiagnosticSession session);

// The cache reloaded from disk: whether a session records. Sets the active
// flag and the check time; a failure changes neither, nor the cache.
Result<bool> current_manual_diagnostic_session(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The cache reloaded (kept when the read fails), the flag set from it, and its state.
ManualDiagnosticsState refresh_manual_diagnostics_state(Sleeper& sleeper = real_sleeper());

ManualDiagnosticsState build_manual_diagnostics_state(const std::optional<ManualDiagnosticSession>& session);

// The scope set from the session when its id is a valid report id and its
// `startedAt` an RFC 3339 time of at most 64 bytes; emptied otherwise.
void publish_observation_scope(const std::optional<ManualDiagnosticSession>& session);

// A copy of the scope; none without one.
std::optional<ObservationScope> current_manual_diagnostic_binding();

}  // namespace pyrrox::manual_diagnostics::store
