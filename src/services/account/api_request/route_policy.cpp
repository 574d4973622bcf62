#include "services/account/api_request/route_policy.h"

#include "foundation/url/url.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "vocabulary/text.h"

namespace pyrrox::api_request {
namespace {

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

std::string_view route_decision_name(RequestRouteDecision decision) {
    switch (decision) {
        case RequestRouteDecision::AllowDirect: return "AllowDirect";
        case RequestRouteDecision::AllowProxy: return "AllowProxy";
        case RequestRouteDecision::Drop: return "Drop";
    }
    return "Drop";
}

bool is_control_plane_host(std::string_view url, const std::vector<std::string>& hosts) {
    auto parsed = url::parse(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return false;
    const std::string host = text::ascii_lower(*parsed->host);
    for (const std::string& raw : hosts) {
        const std::string entry = text::ascii_lower(text::trim(raw));
        // An empty entry would match every host ending in "."; lists never hold one.
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

RequestRouteDecision decide_request_route(NativeApiNetworkMode mode, bool proxy_available, std::string_view url,
                                          const std::vector<settings::RequestRule>& rules) {
    const std::string target = text::ascii_lower(url);
    for (const settings::RequestRule& rule : rules) {
        if (!rule.enabled) continue;
        if (target.find(text::ascii_lower(rule.pattern)) == std::string::npos) continue;
        switch (rule.action) {
            case settings::RequestRuleAction::ForceDirect: return RequestRouteDecision::AllowDirect;
            case settings::RequestRuleAction::ForceProxy:
                return proxy_available ? RequestRouteDecision::AllowProxy : RequestRouteDecision::Drop;
            case settings::RequestRuleAction::Block: return RequestRouteDecision::Drop;
        }
    }
    if (mode == NativeApiNetworkMode::Proxy && proxy_available) return RequestRouteDecision::AllowProxy;
    return RequestRouteDecision::AllowDirect;
}

RoutePlan plan_request_routes(RequestRouteDecision decision, bool control_plane_direct, NativeApiNetworkMode mode,
                              NativeApiIntent intent, std::string_view method, bool proxy_available) {
    const bool read = intent == NativeApiIntent::Read || intent == NativeApiIntent::DirectRead;
    const std::uint64_t attempts = is_get_or_head(method) && read ? 2 : 1;
    if (decision == RequestRouteDecision::AllowDirect && control_plane_direct && proxy_available &&
        is_get_or_head(method) && intent == NativeApiIntent::Read && mode != NativeApiNetworkMode::Direct) {
        return {{attempts, RequestRouteDecision::AllowDirect}, {attempts, RequestRouteDecision::AllowProxy}};
    }
    return {{attempts, decision}};
}

RoutePolicy decide_route_policy(std::string_view url, const NativeApiRequest& request,
                                const settings::AppSettings& settings, bool proxy_available) {
    RoutePolicy policy;
    policy.control_plane_direct =
        is_control_plane_host(url, routing_rules::with_service_api_host_rules(settings.control_plane_direct_domains));
    policy.decision = policy.control_plane_direct
                          ? RequestRouteDecision::AllowDirect
                          : decide_request_route(request.network_mode, proxy_available, url, settings.request_rules);
    if (policy.decision != RequestRouteDecision::Drop) {
        policy.plan = plan_request_routes(policy.decision, policy.control_plane_direct, request.network_mode,
                                          request.intent, request.method, proxy_available);
    }
    return policy;
}

}  // namespace pyrrox::api_request
