/*
 * Settles which runtime snapshot stands behind the stop's DNS summary and leaves a trace of that
 * choice. select_stop_runtime_context tries the live value first and turns to the session only
 * when that value is unusable. Its fallback record is what
 * complete_stop_traffic_target_dns_summary takes in, so the selection has to come first. The
 * functions keep no state of their own: values pass through arguments and results, and the session
 * store is reached through the lookup and the recorded events.
 */
#include "services/diagnostics/manual_control/runtime_context.h"

#include "services/diagnostics/lookups/node_lookups.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace store = manual_diagnostics::store;

constexpr std::string_view kRuntimeSnapshotKey = "runtime.snapshot";

json::Value fallback_record(bool used, std::string_view source, json::Value reason, bool live_available) {
    return json::Value{{"used", used},
                       {"source", source},
                       {"reason", std::move(reason)},
                       {"liveRuntimeContextAvailable", live_available}};
}

bool has_snapshot_error(const json::Value& live_runtime) {
    return live_runtime.is_object() && live_runtime.contains("snapshotError");
}

}  // namespace

std::optional<SessionRuntimeSnapshot> newest_usable_runtime_snapshot(
    std::span<const manual_diagnostics::ManualDiagnosticEvent> events) {
    // Walking backwards finds the newest only if events are appended in time order: with usable
    // snapshots at positions 2 and 5 and an unusable one at 7, position 5 is returned.
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if (event->key != kRuntimeSnapshotKey || !event->details.is_object() ||
            !diagnostic_lookups::has_usable_node_connect_state(event->details)) {
            continue;
        }
        SessionRuntimeSnapshot found{event->at, std::nullopt, event->details};
        // A missing or non-text label does not reject the snapshot; the optional stays empty and
        // becomes null in the fallback record.
        if (auto label = event->details.find("label"); label != event->details.end() && label->is_string()) {
            found.label = label->get<std::string>();
        }
        return found;
    }
    return std::nullopt;
}

Result<std::optional<SessionRuntimeSnapshot>> find_session_runtime_snapshot(Sleeper& sleeper) {
    return store::with_session_transaction(sleeper, [&]() -> Result<std::optional<SessionRuntimeSnapshot>> {
        auto session = store::read_manual_diagnostic_session();
        if (!session) return session.failure();
        // No recorded session is a success holding an empty optional, which keeps it apart from a
        // failed read.
        if (!*session) return std::optional<SessionRuntimeSnapshot>();
        return newest_usable_runtime_snapshot((*session)->events);
    });
}

RuntimeContextSelection select_runtime_context(const json::Value& live_runtime,
                                               const SessionRuntimeSnapshotLookup& lookup) {
    if (diagnostic_lookups::has_usable_node_connect_state(live_runtime)) {
        return {live_runtime, fallback_record(false, kLiveRuntimeSource, nullptr, true)};
    }
    const bool live_failed = has_snapshot_error(live_runtime);
    // Three outcomes follow: a failure, a success with nothing, and a success with a snapshot. The
    // first two hand the live value back although it is unusable, so the summary still gets
    // whatever was live.
    auto found = lookup();
    if (!found) {
        json::Value record = fallback_record(false, kNoRuntimeSource, kFallbackReadFailed, false);
        record["error"] = found.failure().message;
        return {live_runtime, std::move(record)};
    }
    if (!*found) {
        return {live_runtime, fallback_record(false, kNoRuntimeSource,
                                              live_failed ? kLiveErrorNoSessionSnapshot : kLiveMissingNoSessionSnapshot,
                                              false)};
    }
    SessionRuntimeSnapshot& chosen = **found;
    // Example: a live object without snapshotError plus a usable session event gives used true,
    // source "manual-session-runtime-snapshot" and reason
    // "live_runtime_snapshot_missing_node_connect_state".
    json::Value record = fallback_record(true, kSessionRuntimeSource,
                                         live_failed ? kLiveSnapshotError : kLiveMissingNodeConnectState, false);
    record["snapshotEventAt"] = chosen.at;
    record["snapshotLabel"] = json::or_null(chosen.label);
    return {std::move(chosen.snapshot), std::move(record)};
}

RuntimeContextSelection select_stop_runtime_context(const json::Value& live_runtime, const Clock& clock,
                                                    Sleeper& sleeper) {
    RuntimeContextSelection selection =
        select_runtime_context(live_runtime, [&] { return find_session_runtime_snapshot(sleeper); });
    // Recorded for every outcome, a usable live snapshot included, and only after the lookup has
    // returned, so the event is not written from inside the lookup's transaction.
    store::record_manual_diagnostic_event(kRuntimeContextFallbackKey, std::string(kRuntimeContextFallbackMessage),
                                          selection.fallback, clock, sleeper);
    return selection;
}

json::Value add_runtime_context_to_dns_summary(json::Value summary, const json::Value& fallback) {
    if (!summary.is_object()) return summary;
    const json::Value used = json::member_or_null(fallback, "used");
    const json::Value source = json::member_or_null(fallback, "source");
    summary["runtimeContextFallback"] = fallback;
    // A record lacking both members yields nulls here and ends as "none"; a used that is not a
    // boolean counts as false.
    if (used.is_boolean() && used.get<bool>()) {
        summary["runtimeContextSource"] = kSessionRuntimeSource;
    } else {
        summary["runtimeContextSource"] = source.is_string() ? source : json::Value(kNoRuntimeSource);
    }
    return summary;
}

json::Value traffic_target_dns_event_details(const json::Value& summary, std::string_view half) {
    json::Value details = json::Value::object();
    for (std::string_view member : {half, std::string_view("excludedNodeConnectDomain"),
                                    std::string_view("excludedPinnedEndpointIp"),
                                    std::string_view("excludedNodeConnectHits")}) {
        details[std::string(member)] = json::member_or_null(summary, member);
    }
    // Any half other than "resolve" gets the route note, so a further half would need its own case
    // here.
    details["note"] = half == "resolve" ? kTrafficTargetDnsResolveNote : kTrafficTargetDnsRouteNote;
    return details;
}

json::Value complete_stop_traffic_target_dns_summary(json::Value summary, const json::Value& fallback,
                                                     const Clock& clock, Sleeper& sleeper) {
    // The events copy only their half, the three exclusion members and a note, so the context
    // members added here show in the returned summary and not in these two events.
    summary = add_runtime_context_to_dns_summary(std::move(summary), fallback);
    store::record_manual_diagnostic_event(kTrafficTargetDnsResolveKey, std::string(kTrafficTargetDnsResolveMessage),
                                          traffic_target_dns_event_details(summary, "resolve"), clock, sleeper);
    store::record_manual_diagnostic_event(kTrafficTargetDnsRouteKey, std::string(kTrafficTargetDnsRouteMessage),
                                          traffic_target_dns_event_details(summary, "route"), clock, sleeper);
    return summary;
}

}  // namespace pyrrox::diagnostic_manual_control
