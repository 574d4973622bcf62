/*
 * Decides from one verification record, through a chain of refusals, whether a listener restart is
 * held back; it probes and changes nothing itself.
 */
#include "services/runtime/runtime_listener_health/restart_suppression.h"

namespace pyrrox::runtime_listener_health {

namespace {

// A probe that never ran counts like one that failed.
bool ran_and_held(const std::optional<bool>& probe) { return probe.value_or(false); }

}  // namespace

bool is_listener_restart_suppressed(const runtime_state::RuntimeVerification& v) {
    if (v.status != "limited") return false;
    const bool owner_not_foreign =
        v.owner_observation == "managed" || v.owner_observation == "absent" || v.owner_observation == "unavailable";
    if (!owner_not_foreign || !v.managed_process_stable) return false;
    if (!ran_and_held(v.socks_tcp_reachable) || !ran_and_held(v.http_tcp_reachable) ||
        !ran_and_held(v.socks_protocol_ready)) {
        return false;
    }
    if (v.budget_ms == 0 || !ran_and_held(v.http_protocol_ready)) return false;
    // Equality passes: 500 of 500 ms suppresses, 501 does not.
    return v.elapsed_ms <= v.budget_ms;
}

}  // namespace pyrrox::runtime_listener_health
