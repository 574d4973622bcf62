// The runtime context the manual stop's traffic-target DNS summary reads: the
// live runtime snapshot while it still tells how the node was reached, else
// the newest "runtime.snapshot" of the session that does, with the record
// `RuntimeContextFallback` of what was chosen and why; and the two members
// and two events through which the DNS summary shows that choice.
//
// The session is read under the transaction mutex and the lock file, as its
// writers hold them; the record and the events go through the event
// recording, which records nothing while no session records.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_manual_control {

inline constexpr std::string_view kRuntimeContextFallbackKey = "runtime.contextFallback";
inline constexpr std::string_view kRuntimeContextFallbackMessage =
    "Runtime context selected for manual diagnostic stop summaries";
inline constexpr std::string_view kLiveRuntimeSource = "live-runtime-snapshot";
inline constexpr std::string_view kSessionRuntimeSource = "manual-session-runtime-snapshot";
inline constexpr std::string_view kNoRuntimeSource = "none";
inline constexpr std::string_view kFallbackReadFailed = "runtime_snapshot_fallback_read_failed";
inline constexpr std::string_view kLiveSnapshotError = "live_runtime_snapshot_error";
inline constexpr std::string_view kLiveMissingNodeConnectState = "live_runtime_snapshot_missing_node_connect_state";
inline constexpr std::string_view kLiveErrorNoSessionSnapshot =
    "live_runtime_snapshot_error_and_no_valid_session_snapshot";
inline constexpr std::string_view kLiveMissingNoSessionSnapshot =
    "live_runtime_snapshot_missing_node_connect_state_and_no_valid_session_snapshot";

inline constexpr std::string_view kTrafficTargetDnsResolveKey = "trafficTargetDns.resolve";
inline constexpr std::string_view kTrafficTargetDnsResolveMessage =
    "Ordinary target DNS samples summarized for manual diagnostics";
inline constexpr std::string_view kTrafficTargetDnsResolveNote =
    "Ordinary target DNS samples are separated from nodeConnectDns and must not be used as node connection-domain "
    "evidence.";
inline constexpr std::string_view kTrafficTargetDnsRouteKey = "trafficTargetDns.route";
inline constexpr std::string_view kTrafficTargetDnsRouteMessage =
    "Ordinary target route samples summarized for manual diagnostics";
inline constexpr std::string_view kTrafficTargetDnsRouteNote =
    "Ordinary target route samples describe user traffic targets and outlet/runtime behavior, not nodeConnectDns.";

// A "runtime.snapshot" event of the session: its `at`, its details' `label`
// when a text, and a copy of its details.
struct SessionRuntimeSnapshot {
    std::string at;
    std::optional<std::string> label;
    json::Value snapshot;

    bool operator==(const SessionRuntimeSnapshot&) const = default;
};

// The newest "runtime.snapshot" whose details pass
// `has_usable_node_connect_state`; none when none does.
std::optional<SessionRuntimeSnapshot> newest_usable_runtime_snapshot(
    std::span<const manual_diagnostics::ManualDiagnosticEvent> events);

// The recorded session's newest usable runtime snapshot, read and scanned
// under the transaction mutex and the lock file; none without a session or
// such an event; the lock's or the read's failure text.
Result<std::optional<SessionRuntimeSnapshot>> find_session_runtime_snapshot(Sleeper& sleeper = real_sleeper());

using SessionRuntimeSnapshotLookup = std::function<Result<std::optional<SessionRuntimeSnapshot>>()>;

// What the stop's summaries read: `context` for the traffic-target DNS
// summary, and `fallback`, the `RuntimeContextFallback` object (`used`,
// `source`, `reason`, `liveRuntimeContextAvailable`; `error` after a failed
// lookup; `snapshotEventAt` and `snapshotLabel` when the session's was chosen).
struct RuntimeContextSelection {
    json::Value context;
    json::Value fallback;
};

// The choice over the live snapshot; `lookup` is asked only when the live
// snapshot is not usable. Pure but for the lookup.
RuntimeContextSelection select_runtime_context(const json::Value& live_runtime,
                                               const SessionRuntimeSnapshotLookup& lookup);

// The stop's step: the choice over `find_session_runtime_snapshot`, then
// "runtime.contextFallback" recorded with a copy of the record.
RuntimeContextSelection select_stop_runtime_context(const json::Value& live_runtime, const Clock& clock = system_clock(),
                                                    Sleeper& sleeper = real_sleeper());

// The DNS summary with `runtimeContextFallback` (a copy of `fallback`) and
// `runtimeContextSource` ("manual-session-runtime-snapshot" when `used` is
// true, else the record's `source` text, else "none") when it is an object;
// anything else unchanged. Pure.
json::Value add_runtime_context_to_dns_summary(json::Value summary, const json::Value& fallback);

// The details of "trafficTargetDns.resolve" (`half` "resolve") or
// "trafficTargetDns.route" (`half` "route"): that half of the summary,
// `excludedNodeConnectDomain`, `excludedPinnedEndpointIp` and
// `excludedNodeConnectHits` (each null when the summary has none) and the
// event's note. Pure.
json::Value traffic_target_dns_event_details(const json::Value& summary, std::string_view half);

// The stop's step: the members added, then both events recorded whatever the
// summary is; the completed summary.
json::Value complete_stop_traffic_target_dns_summary(json::Value summary, const json::Value& fallback,
                                                     const Clock& clock = system_clock(),
                                                     Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::diagnostic_manual_control
