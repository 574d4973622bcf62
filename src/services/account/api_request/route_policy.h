// Whether a service request may leave the machine, directly or through the
// kernel's local HTTP proxy listener, and how often each route is tried.
// Control-plane hosts (the service API host and the settings' direct domains)
// always go direct; other hosts follow the enabled request rules, then the
// network mode. The kill-switch setting takes no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/account/api_request/native_api_request.h"
#include "services/common/settings/settings_records.h"

namespace pyrrox::api_request {

enum class RequestRouteDecision : std::uint8_t { AllowDirect, AllowProxy, Drop };

// "AllowDirect", "AllowProxy", "Drop": how the policy event reports them.
std::string_view route_decision_name(RequestRouteDecision decision);

struct RoutePlanEntry {
    std::uint64_t attempts = 1;                                  // 1 or 2
    RequestRouteDecision route = RequestRouteDecision::AllowDirect;  // never Drop
    bool operator==(const RoutePlanEntry&) const = default;
};

// One or two entries; the second, when there is one, is the fallback.
using RoutePlan = std::vector<RoutePlanEntry>;

// What follows an attempt.
enum class RouteAttemptAction { Complete, RetrySameRoute, SwitchRoute };

// Whether the URL's host (lower-cased; an IPv6 address with its brackets)
// equals a list entry (trimmed, lower-cased) or ends with "." and the entry.
// A URL that does not parse, or has no host, is not a control-plane host.
bool is_control_plane_host(std::string_view url, const std::vector<std::string>& hosts);

// The first enabled rule whose pattern occurs in the URL (both ASCII
// lower-cased; an empty pattern matches all) decides: forceDirect direct,
// forceProxy the proxy when available else Drop, block Drop. With no match:
// the proxy for network mode "proxy" when available, otherwise direct.
RequestRouteDecision decide_request_route(NativeApiNetworkMode mode, bool proxy_available, std::string_view url,
                                          const std::vector<settings::RequestRule>& rules);

// Two attempts per route for a GET or HEAD read ("read" or "directRead"), one
// otherwise. Direct then proxy only for a direct GET or HEAD "read" of a
// control-plane host with the proxy available and a mode other than "direct";
// otherwise the decision's route alone. Not for a Drop decision.
RoutePlan plan_request_routes(RequestRouteDecision decision, bool control_plane_direct, NativeApiNetworkMode mode,
                              NativeApiIntent intent, std::string_view method, bool proxy_available);

// The policy for one request, in its order of use: control-plane direct
// (against the service API host and the settings' direct domains), the
// decision (direct for a control-plane host, the rules not consulted), and the
// plan (empty for Drop).
struct RoutePolicy {
    bool control_plane_direct = false;
    RequestRouteDecision decision = RequestRouteDecision::AllowDirect;
    RoutePlan plan;
};
RoutePolicy decide_route_policy(std::string_view url, const NativeApiRequest& request,
                                const settings::AppSettings& settings, bool proxy_available);

}  // namespace pyrrox::api_request
