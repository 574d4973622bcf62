// The start-up's changes of an operation left by an earlier process, each one
// store transaction: the claim (this process becomes the operation's worker,
// at the revision the start-up read), the failure with a code, and the
// settling that ends an operation completed or failed. Each re-checks the
// revision or the operation's id under the lock, so a concurrent writer makes
// the change fail instead of being overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

// The code a settled operation that was not completed ends with.
inline constexpr std::string_view kInterrupted = "interrupted";

// The Store still at `expected_revision` ("cache_clear_state_concurrent_change",
// before any preservation), an operation present ("cache_clear_operation_missing"):
// `owner` this process, `workerActive` true; `updatedAt` kept.
Result<cache_clear::Store> claim_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                                      std::uint64_t expected_revision, Clock& clock = system_clock(),
                                                      Sleeper& sleeper = real_sleeper());

// The operation `operation_id` (missing / superseded codes): "failed" with
// `code`, `workerActive` false, `updatedAt` now.
Result<cache_clear::Store> fail_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                                      const std::string& operation_id, std::string_view code,
                                                      Clock& clock = system_clock(),
                                                      Sleeper& sleeper = real_sleeper());

// The operation `operation_id` (missing / superseded codes): `workerActive`
// false; "completed" without a code when `completed`, else "failed" with
// "interrupted" unless it is "failed" already (its code then kept);
// `updatedAt` now.
Result<cache_clear::Store> settle_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                                        const std::string& operation_id, bool completed,
                                                        Clock& clock = system_clock(),
                                                        Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_startup
