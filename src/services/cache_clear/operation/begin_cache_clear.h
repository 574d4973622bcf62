// The body of the thread "cache-clear-worker": whether a cache clear may run
// now, the diagnostics gate claimed (by the start), a running one-click diagnostics run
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
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_operation {

inline constexpr std::string_view kMutationBusy = "mutation_busy";
inline constexpr std::string_view kGateBusyDetail = "cache_clear_mutation_busy";
// A manual diagnostics session records or is being started: the recording
// would lose its client, and only the person can end it (its stop on the
// Diagnostics screen), so the start refuses the clear before anything begins.
inline constexpr ErrorCode kManualRecordingRunning{"cache_clear_manual_diagnostics_active"};
inline constexpr std::string_view kOwnerUnavailableCode = "owner_unavailable";
inline constexpr std::string_view kWorkerPanicked = "worker_panicked";
inline constexpr std::string_view kWorkerPanickedDetail = "cache clear worker panicked";
// How long a one-click diagnostics run has to hand over, and how often the
// worker looks whether it has.
inline constexpr std::uint64_t kWaitingDiagnosticsSeconds = 120;
inline constexpr std::chrono::milliseconds kDiagnosticsPoll{50};

// The gate's two cache-clear flags while a clear holds them: released (once)
// when this is released or ends, unless handed over to the sequence, which
// releases them from then on. Moving it moves the hold.
class CacheClearGateClaim {
public:
    CacheClearGateClaim(CacheClearGateClaim&& other) noexcept
        : held_(other.held_), run_active_(other.run_active_) {
        other.held_ = false;
    }
    CacheClearGateClaim& operator=(CacheClearGateClaim&&) = delete;
    CacheClearGateClaim(const CacheClearGateClaim&) = delete;
    CacheClearGateClaim& operator=(const CacheClearGateClaim&) = delete;
    ~CacheClearGateClaim() { release(); }

    // Whether a one-click run was marked when the gate was claimed (it was
    // asked to hand over).
    bool run_active() const { return run_active_; }
    void release();
    void hand_over() { held_ = false; }

private:
    friend Result<CacheClearGateClaim> claim_cache_clear_gate();
    explicit CacheClearGateClaim(bool run_active) : run_active_(run_active) {}
    bool held_ = true;
    bool run_active_ = false;
};

// Claims the gate for a clear, under its mutex: refused with
// `kManualRecordingRunning` while a manual session records (begun here, or
// resumed after a relaunch) or is being started, with
// "cache_clear_mutation_busy" while another clear holds it, a mutation runs,
// a window is being opened or a proxy-only self test runs (its kernel would
// be taken for the client's own); otherwise both flags set and a running
// one-click run asked to hand over. The start claims it before it
// answers, so that an operation asked for after the clear meets the clear's
// flags, whatever its worker has done yet.
Result<CacheClearGateClaim> claim_cache_clear_gate();

// Never fails its caller: every outcome ends the operation's progress. A
// refused claim ends it "mutation_busy" with the refusal as its detail.
void begin_cache_clear(const CacheClearApp& app, std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle,
                       Result<CacheClearGateClaim> claim);
// The same, claiming the gate first.
void begin_cache_clear(const CacheClearApp& app, std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle);

}  // namespace pyrrox::cache_clear_operation
