// The start-up's wait for the process that ran the stored operation's worker
// and for its elevated recovery child: while either still runs, the state it
// left is not final. A recorded process counts as alive only while a process
// of its id runs with its recorded creation time, so a reused id does not
// count; an owner that is this very process is never waited for.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr std::chrono::milliseconds kPreviousWorkerPoll{250};

// Whether the recorded process runs; the identity reader's failure passes through.
Result<bool> recorded_process_alive(const cache_clear::ProcessOwner& process);

// The Store read (without the lock) every 250 ms until it holds no operation,
// or its worker (`workerActive`, an owner other than `self`) and its child
// are gone; that last reading is the answer. A reading's or identity's
// failure passes through; still running once `deadline` has passed:
// "cache_clear_previous_worker_timeout".
Result<cache_clear::Store> wait_for_previous_worker(const cache_clear::CacheClearEnvironment& environment,
                                                    const cache_clear::ProcessOwner& self,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const Clock& clock, Sleeper& sleeper);

}  // namespace pyrrox::cache_clear_startup
