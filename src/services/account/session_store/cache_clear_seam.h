// What the session store needs of a cache-clear operation, in one place: the
// operation recorded in the cache-clear state, whether one of its processes
// still runs, and the transaction that supersedes its sign-out step when a new
// session is committed. The cache-clear store implements it and the GUI's
// start installs that; until a seam is installed, `cache_clear_seam()` answers
// that there is no operation, and no file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vocabulary/result.h"

namespace pyrrox::session_store {

struct ProcessStamp {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;  // file-time count

    bool operator==(const ProcessStamp&) const = default;
};

// The members of a recorded operation the session store reads.
struct RecordedCacheClearOperation {
    std::string id;
    bool worker_active = false;
    ProcessStamp owner;
    std::optional<ProcessStamp> child;
    bool auth_reset_pending = false;
    bool auth_cleared = false;
    bool auth_result_present = false;
    std::uint64_t auth_revision = 0;
    // In the phase "completed": the clear is over, its sign-out long done.
    bool completed = false;
};

enum class ProcessPresence { Alive, Gone };

class CacheClearSeam {
public:
    virtual ~CacheClearSeam() = default;

    // Resolves the cache-clear environment and reads the state without its
    // lock: the operation, if one is recorded, or the store's error code.
    virtual Result<std::optional<RecordedCacheClearOperation>> read_operation() = 0;
    // Alive: the process can be opened, has not exited and was created at the
    // stamp's time. Gone: the system no longer knows it or it has exited. Any
    // other answer is the identity read's error code.
    virtual Result<ProcessPresence> check_process(const ProcessStamp& process) = 0;
    // Marks the operation `id` failed with "auth_superseded" and advances its
    // `authRevision` past `auth_revision`, under the cache-clear lock and
    // provided neither changed meanwhile; then updates the in-memory progress.
    virtual Result<void> supersede(const std::string& id, std::uint64_t auth_revision) = 0;
};

// The installed seam, or else the one that never finds an operation.
CacheClearSeam& cache_clear_seam();
// Installs `seam` (kept for the process's life) for every later
// `cache_clear_seam()`; deps already built keep the seam they took.
void install_cache_clear_seam(CacheClearSeam& seam);

}  // namespace pyrrox::session_store
