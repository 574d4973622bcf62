// The session store's view of the cache-clear operation, over the real store:
// the operation as recorded (read without the lock), whether one of its
// processes still runs (its id, still running, born at the recorded time),
// and the supersede of its sign-out as one store transaction bound to the
// operation. The GUI's start installs it for the session store.
#pragma once

#include "foundation/clock.h"
#include "services/account/session_store/cache_clear_seam.h"
#include "vocabulary/error_code.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kAuthRevisionExhausted{"cache_clear_auth_revision_exhausted"};
inline constexpr std::string_view kAuthSuperseded = "auth_superseded";

class StoreCacheClearSeam final : public session_store::CacheClearSeam {
public:
    explicit StoreCacheClearSeam(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper())
        : clock_(clock), sleeper_(sleeper) {}

    Result<std::optional<session_store::RecordedCacheClearOperation>> read_operation() override;
    Result<session_store::ProcessPresence> check_process(const session_store::ProcessStamp& process) override;
    // The operation `id` at `auth_revision`: its sign-out flags cleared, its
    // result dropped, ended "failed" with "auth_superseded", `authRevision`
    // one higher. A missing state file is a new store, not written: the
    // operation is missing. The published progress is the caller's
    // (`cache_clear_progress::ProgressCacheClearSeam`).
    Result<void> supersede(const std::string& id, std::uint64_t auth_revision) override;

private:
    Clock& clock_;
    Sleeper& sleeper_;
};

// The process's seam over the real store.
StoreCacheClearSeam& store_cache_clear_seam();

}  // namespace pyrrox::cache_clear
