// The body of the thread "cache-clear-worker": whether a cache clear may run
// now, the diagnostics gate claimed, a running one-click diagnostics run
// asked to hand over and waited for, the owner and the worker guard; the
// operation recorded in the store and its sequence run (which releases the
// gate); a failure recorded in the stored operation, the guard released, and
// the end of the progress.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "services/cache_clear/operation/cache_clear_app.h"
#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_operation {

inline constexpr std::string_view kMutationBusy = "mutation_busy";
inline constexpr std::string_view kGateBusyDetail = "cache_clear_mutation_busy";
inline constexpr std::string_view kOwnerUnavailableCode = "owner_unavailable";
inline constexpr std::string_view kWorkerPanicked = "worker_panicked";
inline constexpr std::string_view kWorkerPanickedDetail = "cache clear worker panicked";
// How long a one-click diagnostics run has to hand over, and how often the
// worker looks whether it has.
inline constexpr std::uint64_t kWaitingDiagnosticsSeconds = 120;
inline constexpr std::chrono::milliseconds kDiagnosticsPoll{50};

// Never fails its caller: every outcome ends the operation's progress.
void begin_cache_clear(const CacheClearApp& app, std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle);

}  // namespace pyrrox::cache_clear_operation
