#include "services/network/ipv6_egress/egress_detection.h"

#include <optional>
#include <string>

#include "foundation/timestamp.h"
#include "services/network/ipv6_egress/egress_cache.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::ipv6_egress {
namespace {

using runtime_state::Ipv6EgressState;

std::optional<std::string> baseline_signature(const DetectionDependencies& deps) {
    if (!deps.capture_base_network) return std::nullopt;
    auto snapshot = deps.capture_base_network(true);
    if (!snapshot) return std::nullopt;
    return runtime_state::compute_network_signature(*snapshot);
}

// A cached state fit to answer for this network now; a cache that cannot be
// found, read or parsed counts as absent.
std::optional<Ipv6EgressState> fresh_cache(const std::optional<std::string>& signature, const Clock& clock) {
    auto cached = read_ipv6_egress_cache();
    if (!cached || !*cached || !is_ipv6_egress_cache_fresh(**cached, signature, clock)) return std::nullopt;
    return **cached;
}

Ipv6EgressState detect(bool suppressed_at_command, const DetectionDependencies& deps) {
    std::optional<std::string> signature;
    if (!suppressed_at_command) signature = baseline_signature(deps);

    if (deps.window->is_suppressed(*deps.clock)) {
        if (auto cached = fresh_cache(signature, *deps.clock)) return *cached;
        Ipv6EgressState suppressed;
        suppressed.network_signature = signature;
        suppressed.failure_reason = kObservationSuppressed;
        return suppressed;  // not cached: it says nothing about the network
    }

    const LocalIpv6Egress local = deps.check_local();
    if (!signature) signature = local.egress_fingerprint;
    if (auto cached = fresh_cache(signature, *deps.clock)) return *cached;

    Ipv6EgressState result;
    if (local.available) {
        auto address = probe_public_ipv6(deps.probe);
        if (address) {
            result.available = true;
            result.public_ip = *address;
        } else {
            result.failure_reason = address.error();
        }
    } else {
        const std::string reason = local.failure_reason.value_or(kLocalEgressUnavailable);
        // Only a definite absence of route or address says "no"; a reader's
        // failure leaves the answer open.
        if (reason == kNoIpv6DefaultRoute || reason == kNoGlobalIpv6Address) result.available = false;
        result.failure_reason = reason;
    }
    result.checked_at = timestamp::format_rfc3339_utc(deps.clock->wall_now());
    result.network_signature = signature;
    (void)write_ipv6_egress_cache(result);  // a failed write costs only a later probe
    return result;
}

}  // namespace

Result<void> record_ipv6_egress_in_runtime_state(const Ipv6EgressState& result, Clock& clock, Sleeper& sleeper) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    auto locked = runtime_state_store::LockedRuntimeState::open(clock, sleeper);
    if (!locked) return locked.failure();
    auto& files = locked->files();
    auto composed = runtime_state_store::compose_runtime_state(files.intent, files.snapshot);
    composed.ipv6_egress_state = result;
    if (runtime_state_store::runtime_intent_fields_match(files.intent, composed)) return success();
    runtime_state::RuntimeIntentV2 intent = files.intent;
    runtime_state_store::copy_runtime_intent_fields(intent, composed);
    auto revision = runtime_state_store::next_intent_revision(intent.revision);
    if (!revision) return revision.failure();
    intent.revision = *revision;
    intent.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    return runtime_state_store::write_runtime_intent(locked->paths().intent, intent);
}

runtime_state::Ipv6EgressState run_ipv6_egress_detection(bool suppressed_at_command,
                                                         const DetectionDependencies& dependencies) {
    Ipv6EgressState result = detect(suppressed_at_command, dependencies);
    // The result stands whatever this step meets.
    (void)record_ipv6_egress_in_runtime_state(result, *dependencies.clock, *dependencies.sleeper);
    return result;
}

}  // namespace pyrrox::ipv6_egress
