/*
 * Reacts to network changes while a session is active. Each pass first drains and records the
 * native notifications, then, when a recheck is due and observation is not suppressed, captures
 * the live base network and compares it with the session baseline. A difference the kernel can
 * absorb is adopted into the state at once, while one that changes the LAN exclusions must be seen
 * twice before a reconnect begins. The candidate carries that count between passes, and both paths
 * end in a checked state write whose answer tells the caller how to go on.
 */
#include "services/runtime/runtime_supervision/network_change.h"

#include "services/network/base_network/adopt.h"
#include "services/network/base_network/capture.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/kernel/kernel_process/local_exclusions.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/runtime_host/error_cleanup.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/runtime/runtime_supervision/event_details.h"
#include "vocabulary/saturating.h"
#include "vocabulary/text.h"

namespace pyrrox::runtime_supervision {

namespace {

using runtime_state::BaseNetworkSnapshot;
using runtime_state::PersistedRuntimeState;

constexpr std::string_view kConfigurationOwner = "sing-box";

// Keeps a missing value apart from any text: an absent alias reads None, while an alias spelled
// None reads Some with the word in quotes. Types other than strings go through `std::to_string`,
// so they must be numeric.
template <class T>
std::string debug_optional(const std::optional<T>& value) {
    if (!value) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return "Some(" + text::debug_quoted(*value) + ")";
    } else {
        return "Some(" + std::to_string(*value) + ")";
    }
}

// An entry reads like "interfaceIndex 12 -> 7". These texts are joined into the reason that later
// checks compare, so the same change must always be worded the same way.
void differ(std::vector<std::string>& out, std::string_view name, const std::string& before, const std::string& now) {
    if (before != now) out.push_back(std::string(name) + " " + before + " -> " + now);
}

template <class T>
void differ_optional(std::vector<std::string>& out, std::string_view name, const std::optional<T>& before,
                     const std::optional<T>& now) {
    // Gaining or losing a value counts as a difference too, for example "ipv6InterfaceIndex None
    // -> Some(12)".
    if (before != now) out.push_back(std::string(name) + " " + debug_optional(before) + " -> " + debug_optional(now));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The event's view of the re-captured base network.
json::Value snapshot_details(const Result<BaseNetworkSnapshot>& snapshot) {
    json::Value details = json::Value::object();
    // A failed capture still yields an object, so the event goes out with the error in place of
    // the network fields.
    if (!snapshot) {
        details["status"] = "limited";
        details["errorClass"] = "network_snapshot_unavailable";
        details["error"] = snapshot.error();
        return details;
    }
    details["status"] = "full";
    details["signature"] = runtime_state::compute_network_signature(*snapshot);
    details["networkSignature"] = optional_text(snapshot->network_signature);
    details["interfaceIndex"] = snapshot->interface_index;
    details["interfaceAlias"] = snapshot->interface_alias;
    details["ipv6Checked"] = snapshot->ipv6_checked;
    details["capturedAt"] = snapshot->captured_at;
    return details;
}

// Drains the watch and records what it held, with the base network as it is now.
void record_observed_notifications(const PersistedRuntimeState& state, const NetworkChangeOps& ops) {
    const windows_native::NetworkChangeDrain drained = ops.drain_notifications();
    // Dropped occurrences alone are worth an event, because they show that something happened even
    // though no notification was kept.
    if (drained.events.empty() && drained.dropped_occurrences == 0) return;

    // IPv6 is captured only if the baseline had it, which keeps the snapshot comparable with the
    // baseline.
    const bool check_ipv6 = state.session_baseline && state.session_baseline->ipv6_checked;
    const auto snapshot = ops.capture_base_network(check_ipv6);

    // Any loss marks the whole event as limited: dropped notifications, a failed capture, or a
    // single event that is itself limited.
    bool limited = drained.dropped_occurrences > 0 || !snapshot;
    std::uint64_t retained = 0;
    std::uint64_t coalesced = 0;
    json::Value events = json::Value::array();
    for (const auto& event : drained.events) {
        limited = limited || event.observability == "limited";
        add_saturating(retained, event.occurrence_count);
        // The first occurrence of an event is the event itself and the rest were folded into it,
        // so a count of 4 adds 4 to the retained total and 3 here. The test keeps a count of 0
        // from wrapping below zero.
        if (event.occurrence_count > 0) add_saturating(coalesced, event.occurrence_count - 1);
        events.push_back(event.to_value());
    }

    json::Value details = attempt_ids(state);
    details["observability"] = limited ? "limited" : "full";
    details["retainedNotificationCount"] = retained;
    details["coalescedEvents"] = coalesced;
    details["events"] = std::move(events);
    details["droppedEvents"] = drained.dropped_occurrences;
    details["snapshot"] = snapshot_details(snapshot);
    details["selfSuppressed"] = ops.is_network_observation_suppressed();
    details["intentRevision"] = state.intent_revision;
    details["appliedIntentRevision"] = state.applied_intent_revision;
    ops.record_diagnostic_event("network.change.observed", "Native network change notifications observed", details);
}

// A state write's answer: the outcome for a success or a newer intent, else the error.
Result<NetworkChangeOutcome> written(Result<void> write, SteadyPassNext after_success) {
    // Giving way to a newer intent is no error: the pass just ends, with the flag false so that
    // callers keep their candidate. Other failures go back to the caller as errors.
    if (write) return NetworkChangeOutcome{after_success, true};
    if (runtime_publication::is_runtime_intent_changed(write.failure())) {
        return NetworkChangeOutcome{SteadyPassNext::EndPass, false};
    }
    return std::move(write).failure();
}

Result<NetworkChangeOutcome> adopt_kernel_managed_change(RealChangeCandidate& candidate, PersistedRuntimeState& state,
                                                         const BaseNetworkSnapshot& live, const std::string& reason,
                                                         const NetworkChangeOps& ops) {
    json::Value details = json::Value::object();
    details["reason"] = reason;
    details["networkConfigurationOwner"] = kConfigurationOwner;
    details["clientRestartRequired"] = false;
    details["adaptationVerified"] = false;
    details["intentRevision"] = state.intent_revision;
    details["appliedIntentRevision"] = state.applied_intent_revision;
    // Recorded before the write, so the event appears even when the write then fails or gives way
    // to a newer intent.
    ops.record_diagnostic_event("network.change.kernelManaged",
                                "Physical network change delegated to the active kernel without client restart",
                                details);
    // The live snapshot goes into the state before the write so that the write stores it; the next
    // check then compares against the adopted network and does not find the same difference again.
    base_network::adopt_base_network_snapshot(state, live);
    auto outcome = written(ops.write_runtime_state_checked(state), SteadyPassNext::EndPass);
    // The candidate is dropped only once the state is written. After a failed write its count
    // stays.
    if (outcome && outcome->connected) candidate.clear();
    return outcome;
}

Result<NetworkChangeOutcome> restart_for_configuration(RealChangeCandidate& candidate, PersistedRuntimeState& state,
                                                       const std::string& reason, const NetworkChangeOps& ops) {
    json::Value details = json::Value::object();
    details["reason"] = reason;
    details["clientRestartRequired"] = true;
    details["restartScope"] = "configuration-change";
    details["networkConfigurationOwner"] = kConfigurationOwner;
    ops.record_diagnostic_event("network.change.configRestart",
                                "Network change requires replacing the TUN LAN exclusion policy in kernel config",
                                details);
    // Must come before the write, which is what makes the reconnect visible outside this pass. The
    // outcome then asks the loop to wait before the next pass.
    runtime_host::begin_background_reconnect(state, reason, *ops.clock);
    auto outcome = written(ops.write_runtime_state_checked(state), SteadyPassNext::EndPassAfterWait);
    if (outcome && outcome->connected) candidate.clear();
    return outcome;
}

// The live base network against the session baseline.
Result<NetworkChangeOutcome> check_live_network(RealChangeCandidate& candidate, PersistedRuntimeState& state,
                                                const NetworkChangeOps& ops) {
    // The caller must have checked that a baseline exists. This is a reference into `state`, which
    // both handlers below modify, so everything needed from it is worked out before they are
    // called.
    const BaseNetworkSnapshot& baseline = *state.session_baseline;
    auto live = ops.capture_base_network(baseline.ipv6_checked);
    if (!live) return NetworkChangeOutcome{};  // tried again at the next due check

    // IPv6 differences are left out when the effective strategy is IPv4 only, so a change there
    // cannot cause a restart.
    const auto differences =
        base_network_differences(baseline, *live, state.effective_ip_strategy != runtime_state::IpStrategy::Ipv4);
    // Finding the baseline network again clears the candidate, so a brief change that reverts
    // before the next check never adds up to a restart. A failed capture above leaves the count
    // alone.
    if (differences.empty()) {
        candidate.clear();
        return NetworkChangeOutcome{};
    }
    const std::string reason = join(differences, "; ");
    // In proxy mode, or when both networks give the same exclusions, the running configuration
    // still fits, so the change is adopted on first sight. Only differing exclusions go on to the
    // count below.
    if (state.proxy_type == runtime_state::ProxyType::Proxy ||
        kernel_process::build_local_network_exclusions(baseline) ==
            kernel_process::build_local_network_exclusions(*live)) {
        return adopt_kernel_managed_change(candidate, state, *live, reason, ops);
    }

    // The count follows the exact reason text. "interfaceIndex 12 -> 7" seen at two checks in a
    // row reaches 2 and restarts; if the second check reads 12 -> 9 instead, counting begins again
    // at 1.
    if (candidate.reason == reason) {
        // The count can pass 2 when the restart's state write fails, because the candidate is then
        // kept and the restart is tried at the next due check.
        if (candidate.count < 255) ++candidate.count;
    } else {
        candidate.reason = reason;
        candidate.count = 1;
    }
    if (candidate.count >= 2) return restart_for_configuration(candidate, state, reason, ops);
    return NetworkChangeOutcome{};
}

// Proxy mode without a session baseline: the runtime's record of the base network kept current.
Result<NetworkChangeOutcome> refresh_proxy_baseline(PersistedRuntimeState& state, const NetworkChangeOps& ops) {
    // No session baseline exists to say whether IPv6 matters, so it is not captured. The snapshot
    // is written without comparing it first, and the pass carries on after a successful write.
    auto live = ops.capture_base_network(false);
    if (!live) return NetworkChangeOutcome{};
    base_network::adopt_base_network_snapshot(state, *live);
    return written(ops.write_runtime_state_checked(state), SteadyPassNext::Continue);
}

}  // namespace

// The fields are compared in a fixed order, so the same change gives the same list and, once
// joined, the same reason. An empty list means that the compared fields are equal, not that the
// snapshots are identical.
std::vector<std::string> base_network_differences(const BaseNetworkSnapshot& before, const BaseNetworkSnapshot& now,
                                                  bool compare_ipv6) {
    std::vector<std::string> out;
    differ(out, "interfaceIndex", std::to_string(before.interface_index), std::to_string(now.interface_index));
    differ(out, "interfaceAlias", before.interface_alias, now.interface_alias);
    differ(out, "localIpv4", before.local_ipv4, now.local_ipv4);
    differ(out, "nextHop", before.next_hop, now.next_hop);
    if (before.dns_servers != now.dns_servers) {
        out.push_back("dnsServers " + text::debug_quoted_list(before.dns_servers) + " -> " +
                      text::debug_quoted_list(now.dns_servers));
    }
    if (compare_ipv6) {
        differ_optional(out, "ipv6InterfaceIndex", before.ipv6_interface_index, now.ipv6_interface_index);
        differ_optional(out, "ipv6InterfaceAlias", before.ipv6_interface_alias, now.ipv6_interface_alias);
        differ_optional(out, "localIpv6", before.local_ipv6, now.local_ipv6);
        differ_optional(out, "ipv6NextHop", before.ipv6_next_hop, now.ipv6_next_hop);
    }
    return out;
}

// The functions hold `clock` and `sleeper` by reference, so both must outlive the returned table.
NetworkChangeOps network_change_ops(Clock& clock, Sleeper& sleeper) {
    NetworkChangeOps ops;
    ops.clock = &clock;
    ops.drain_notifications = [] { return windows_native::network_change_watch().drain(); };
    ops.take_network_recheck_due = [] { return windows_native::network_change_watch().base_refresh_due(); };
    ops.is_network_observation_suppressed = [&clock] { return ipv6_egress::is_network_observation_suppressed(clock); };
    ops.capture_base_network = [&clock](bool check_ipv6) {
        return base_network::capture_base_network_snapshot(check_ipv6, clock);
    };
    ops.write_runtime_state_checked = [&clock, &sleeper](const PersistedRuntimeState& state) {
        return runtime_publication::write_runtime_state_checked(state, clock, sleeper);
    };
    ops.record_diagnostic_event = [](std::string_view key, const std::string& message, const json::Value& details) {
        manual_diagnostics::emit_manual_diagnostic_event(key, message, details, false);
    };
    return ops;
}

Result<NetworkChangeOutcome> handle_network_changes(RealChangeCandidate& candidate, PersistedRuntimeState& state,
                                                    const NetworkChangeOps& ops) {
    // Runs on each pass, even without an active session or while suppressed, so notifications are
    // recorded whatever is decided below.
    record_observed_notifications(state, ops);

    if (!state.session_active) {
        candidate.clear();
        return NetworkChangeOutcome{};
    }
    const bool suppressed = ops.is_network_observation_suppressed();
    if (state.session_baseline) {
        if (suppressed) {
            // A change seen before the suppression must not count as the first of two sightings
            // after it, so the count starts afresh.
            candidate.clear();
            return NetworkChangeOutcome{};
        }
        // Asked only after the session and suppression tests, so a due recheck is not taken by a
        // pass that could not act on it.
        if (!ops.take_network_recheck_due()) return NetworkChangeOutcome{};
        return check_live_network(candidate, state, ops);
    }
    // The order of the conditions matters for the same reason: the recheck is taken last, once
    // proxy mode and the missing suppression are established.
    if (state.proxy_type == runtime_state::ProxyType::Proxy && !suppressed && ops.take_network_recheck_due()) {
        return refresh_proxy_baseline(state, ops);
    }
    return NetworkChangeOutcome{};
}

}  // namespace pyrrox::runtime_supervision
