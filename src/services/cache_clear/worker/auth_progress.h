// The sign-out in the operation's progress: its start and outcome
// (`authResetStarted`, `authCleared`), and the end of the login stage, whose
// expiry is tested under the same mutex that sets `authCleared`, so that a
// watchdog's expiry either fails the stage or comes after it is complete.
#pragma once

#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_worker {

// `authResetStarted` true, `authCleared` = `cleared`; published.
void publish_auth_clear_progress(cache_clear_progress::CacheClearOperationHandle& handle, bool cleared);

// The stage deadline check (its failure unchanged), then under the mutex:
// "timeout" / "authentication stage expired" when the stage has expired,
// else `authCleared` true; published.
cache_clear_progress::CacheClearOutcome complete_auth_stage(cache_clear_progress::CacheClearOperationHandle& handle);

}  // namespace pyrrox::cache_clear_worker
