#include "services/network/kill_switch_cleanup/wfp_lease.h"

#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

// The wait in milliseconds, or the deadline's failure when no time is left.
Result<std::uint32_t> chosen_wait(const Clock& clock) {
    auto deadline = startup_recovery::resource_lock_deadline();
    if (!deadline) return kLeaseWaitMs;
    const auto now = clock.steady_now();
    if (*deadline <= now) return fail(startup_recovery::kResourceLockTimeout);
    const auto left = *deadline - now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    const std::uint64_t whole_seconds = static_cast<std::uint64_t>(seconds.count());
    if (whole_seconds > UINT64_MAX / 1000) return kLeaseDeadlineCapMs;
    const std::uint64_t ms = whole_seconds * 1000 + static_cast<std::uint64_t>(nanoseconds.count()) / 1'000'000;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kLeaseDeadlineCapMs));
}

}  // namespace

std::string wfp_mutation_mutex_name(const std::string& sid) { return "Local\\Pyrrox.Desktop.WfpMutation." + sid; }

std::string wfp_mutation_security_descriptor(const std::string& sid) {
    return "D:P(A;;GA;;;SY)(A;;GA;;;" + sid + ")S:(ML;;NWNRNX;;;ME)";
}

void WfpMutationLease::release() {
    if (!mutex_) return;
    (void)mutex_->release();
    mutex_.reset();
}

Result<WfpMutationLease> acquire_wfp_mutation_lease(const Clock& clock) {
    // The runtime host's own lookup: each token step fails with its own text.
    auto sid = runtime_host_presence::current_user_sid_string();
    if (!sid) return sid.failure();
    auto wait_ms = chosen_wait(clock);
    if (!wait_ms) return wait_ms.failure();
    // The simulated CreateMutexW takes the descriptor as its SDDL text: the
    // conversion and its release are part of that call here.
    auto mutex = platform::create_mutex(wfp_mutation_mutex_name(*sid), wfp_mutation_security_descriptor(*sid));
    if (!mutex) return fail("CreateMutexW failed for WFP mutation lease: " + mutex.error(), mutex.failure().os_code);
    auto waited = mutex->wait(*wait_ms);
    if (!waited) {
        // A failed wait returns WAIT_FAILED; the reason is the wait's own error.
        return fail("WaitForSingleObject failed for WFP mutation lease status=" + std::to_string(0xFFFFFFFFu),
                    waited.failure().os_code);
    }
    if (*waited == platform::WaitOutcome::TimedOut) {
        return fail("WFP mutation lease timeout after " + std::to_string(*wait_ms) + " ms");
    }
    return WfpMutationLease(std::move(*mutex));
}

}  // namespace pyrrox::kill_switch_cleanup
