// Loading the runtime state: every process learns it here, and every writer of
// the state files goes through the same locks and checks first.
//
// Lock order, the same in every process: runtime_state_mutex, then the byte
// lock of .runtime-state.lock; released in the reverse order. Where the GUI's
// shared state is involved, the state is loaded first and the shared state's
// mutex is taken only afterwards, to merge and copy.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_lock.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

// The process-wide mutex taken before the lock file. A plain mutex: a holder
// that failed never blocks the ones after it.
std::mutex& runtime_state_mutex();

// The files read, checked and, where they do not hold together, replaced; the
// legacy single-file state migrated when neither file exists. The caller holds
// runtime_state_mutex and the lock file, and the directory exists. A read error
// other than "not found" ends the load with "read runtime state file failed
// (<path>): <error>" and nothing written.
Result<RuntimeStatePair> load_runtime_state_files(const RuntimeStatePaths& paths);

// The refusal of a pair that only a repairing load could use, before the
// loader's reason.
inline constexpr std::string_view kStateLeftUnrecovered = "runtime state left unrecovered: ";

// The same files read and checked with nothing written, renamed or deleted:
// a pair the loader would recover fails with kStateLeftUnrecovered and its
// reason; the legacy state gives the pair its migration would write, in
// memory only.
Result<RuntimeStatePair> read_runtime_state_files_unchanged(const RuntimeStatePaths& paths);

// The runtime state under both locks, loaded and checked: paths, directory,
// mutex, lock file, files read, locks released in the reverse order. Holds
// both locks while it lives; the one way to write the state files.
class LockedRuntimeState {
public:
    const RuntimeStatePaths& paths() const { return paths_; }
    RuntimeStatePair& files() { return files_; }
    const RuntimeStatePair& files() const { return files_; }

    static Result<LockedRuntimeState> open(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

private:
    LockedRuntimeState(RuntimeStatePaths paths, std::unique_lock<std::mutex> mutex, FileLockGuard lock,
                       RuntimeStatePair files)
        : paths_(std::move(paths)), mutex_(std::move(mutex)), lock_(std::move(lock)), files_(std::move(files)) {}

    // Names what the load set aside once both locks are released (it is
    // destroyed last); a moved-from holder tells nothing.
    struct TellAfterRelease {
        bool armed = true;
        TellAfterRelease() = default;
        TellAfterRelease(TellAfterRelease&& other) noexcept : armed(other.armed) { other.armed = false; }
        TellAfterRelease& operator=(TellAfterRelease&&) = delete;
        ~TellAfterRelease();
    };

    TellAfterRelease tell_;
    RuntimeStatePaths paths_;
    // Declared in the order of taking: members are released in reverse.
    std::unique_lock<std::mutex> mutex_;
    FileLockGuard lock_;
    RuntimeStatePair files_;
};

// Runs a revision-checked write: `work(LockedRuntimeState&)` sees the loaded,
// checked pair and writes with write_runtime_intent / write_runtime_snapshot
// while both locks are held; they are released when it returns.
template <class Work>
auto update_runtime_state(Work&& work, Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper())
    -> decltype(work(std::declval<LockedRuntimeState&>())) {
    auto locked = LockedRuntimeState::open(clock, sleeper);
    if (!locked) return std::move(locked).failure();
    return std::forward<Work>(work)(*locked);
}

// The runtime state as one record, measured as "runtimeState.load". Nothing is
// cached: every call reads the files anew.
Result<PersistedRuntimeState> load_runtime_state(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The runtime state for a reader that must change nothing (the diagnostic
// command line): runtime_state_mutex, then the lock file when it is there
// (no folder and no lock file is made), and read_runtime_state_files_unchanged.
Result<PersistedRuntimeState> read_runtime_state_unchanged(Clock& clock = system_clock(),
                                                           Sleeper& sleeper = real_sleeper());

// Creates the runtime state directory, loads under both locks and gives the
// current intent.
Result<RuntimeIntentV2> prepare_runtime_state_dir(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_state_store
