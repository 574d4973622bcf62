/*
 * Derives the route and IPv6 takeover facts from the shared takeover inputs. Default routes come
 * from the after snapshot and are matched first against the app TUN's interface indexes, then
 * against the gateway in the after runtime's session baseline. The effective facts describe the
 * route that `select_lowest_metric_route` picks, while the "any" facts go through each IPv4 route.
 * The IPv6 reader combines enforcement flags, the kernel summary and collected evidence.
 */
#include "services/diagnostics/checks/route_facts.h"

#include <span>
#include <string_view>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;

namespace {

// An empty result still matters to `used_by`, where it equals a baseline that has no index.
std::optional<std::uint64_t> route_index(const json::Value& route) {
    return diagnostic_model::read_unsigned_field(route, {"InterfaceIndex", "interfaceIndex", "ifIndex"});
}

// The physical gateway as the session baseline recorded it; either part may be missing.
struct BaselineGateway {
    std::optional<std::uint64_t> index;
    std::optional<std::string> next_hop;

    // Without this test, a baseline with neither part would match a route that has neither,
    // because two empty optionals compare equal.
    bool known() const { return index.has_value() || next_hop.has_value(); }
    // Both parts have to agree, including their absence. A baseline with index 12 and no next hop
    // does not match a route with index 12 that names one.
    bool used_by(const json::Value& route) const {
        return known() && route_index(route) == index &&
               diagnostic_model::first_string_field(route, {"NextHop", "nextHop"}) == next_hop;
    }
};

// A missing route counts as not using the TUN, which also keeps the dereference from running on an
// empty optional.
bool uses_tun(const std::optional<json::Value>& route, std::span<const std::uint64_t> tun_indexes) {
    return route && diagnostic_evaluation::route_uses_app_tun(*route, tun_indexes);
}

// The kernel name has to match exactly, and one and the same inbound has to be "tun" with
// `autoRoute` true; the two spread over separate inbounds do not count.
bool has_native_tun_auto_route(const json::Value& summary) {
    const std::string* kernel = string_member(summary, "kernel");
    if (kernel == nullptr || *kernel != "sing-box") return false;
    for (const json::Value& inbound : diagnostic_model::json_items(member_ref(summary, "inbounds"))) {
        const std::string* protocol = string_member(inbound, "protocol");
        if (protocol != nullptr && *protocol == "tun" && member_is_true(inbound, "autoRoute")) return true;
    }
    return false;
}

}  // namespace

RouteFacts read_route_facts(const TakeoverInputs& shared) {
    const json::Value& after = shared.after();
    // The baseline is taken from the after runtime, not from the after snapshot that supplies the
    // routes.
    const json::Value& baseline = member_ref(shared.input.after_runtime, "sessionBaseline");
    const auto tun_indexes = diagnostic_evaluation::collect_app_tun_interface_indexes(after);

    RouteFacts facts;
    facts.ipv4_routes = diagnostic_model::collect_json_items(member_ref(after, "defaultRoutes"));
    facts.ipv6_routes = diagnostic_model::collect_json_items(member_ref(after, "defaultRoutesV6"));
    // The selections read the collected vectors, so those have to be filled first.
    facts.effective_route = diagnostic_evaluation::select_lowest_metric_route(facts.ipv4_routes);
    facts.effective_route_v6 = diagnostic_evaluation::select_lowest_metric_route(facts.ipv6_routes);
    facts.effective_uses_tun = uses_tun(facts.effective_route, tun_indexes);
    facts.effective_v6_uses_tun = uses_tun(facts.effective_route_v6, tun_indexes);
    // Covers IPv4 routes only; for IPv6 just the effective route is tested against the TUN.
    for (const json::Value& route : facts.ipv4_routes) {
        facts.any_uses_tun = facts.any_uses_tun || diagnostic_evaluation::route_uses_app_tun(route, tun_indexes);
    }
    facts.native_ipv4_verified = diagnostic_evaluation::is_native_tun_network_verified(after, ip::Family::V4);
    facts.native_ipv6_verified = diagnostic_evaluation::is_native_tun_network_verified(after, ip::Family::V6);
    facts.enforced = shared.runtime_connected && shared.routes_applied;

    // The next hop is copied into an owned string, since `string_member` returns only a pointer.
    const BaselineGateway gateway{diagnostic_model::unsigned_integer_value(member_ref(baseline, "interfaceIndex")),
                                  string_member(baseline, "nextHop") == nullptr
                                      ? std::nullopt
                                      : std::optional<std::string>(*string_member(baseline, "nextHop"))};
    facts.baseline_index = gateway.index;
    facts.baseline_next_hop = gateway.next_hop;
    facts.effective_uses_baseline_gateway = facts.effective_route && gateway.used_by(*facts.effective_route);
    for (const json::Value& route : facts.ipv4_routes) {
        facts.any_uses_baseline_gateway = facts.any_uses_baseline_gateway || gateway.used_by(route);
    }

    const bool errors = diagnostic_evaluation::snapshot_has_errors(after);
    // IPv4 counts as limited only while the runtime is connected, whereas IPv6 below has no such
    // condition. With snapshot errors and no connection, the IPv4 flag is false and the IPv6 flag
    // true.
    facts.ipv4_view_limited =
        shared.runtime_connected && (errors || diagnostic_evaluation::lacks_ipv4_default_routes(after));
    facts.ipv6_view_limited = errors || diagnostic_evaluation::lacks_ipv6_default_routes(after);
    return facts;
}

Ipv6TakeoverFacts read_ipv6_takeover_facts(const TakeoverInputs& shared) {
    const auto& input = shared.input;
    const json::Value& enforcement = member_ref(input.after_runtime, "enforcementState");
    Ipv6TakeoverFacts facts;
    facts.global_tun_active =
        shared.runtime_connected && diagnostic_evaluation::is_tun_global_mode(input.after_runtime);
    facts.ipv6_route_applied_flag = member_is_true(enforcement, "ipv6RouteApplied");
    facts.native_auto_route = has_native_tun_auto_route(input.sing_box_config_summary_after);
    // Either way of taking over IPv6 is enough, the enforcement flag or the kernel's own
    // auto-route.
    facts.takeover_applied = facts.ipv6_route_applied_flag || facts.native_auto_route;
    // The enforcement state's reason wins; the startup timing is consulted only when there is
    // none, and with neither the reason stays empty.
    if (const std::string* reason = string_member(enforcement, "ipv6RouteFailureReason")) {
        facts.failure_reason = *reason;
    } else if (const std::string* startup =
                   string_member(member_ref(input.after_runtime, "startupTiming"), "ipv6RouteFailureReason")) {
        facts.failure_reason = *startup;
    }
    facts.local_evidence = diagnostic_evaluation::collect_ipv6_availability_evidence(input);
    // Takeover is required only when global TUN is active and some local IPv6 evidence was found;
    // without evidence there is nothing to take over.
    facts.local_takeover_required = facts.global_tun_active && !facts.local_evidence.empty();
    facts.baseline_ipv6_checked = member_is_true(member_ref(input.after_runtime, "sessionBaseline"), "ipv6Checked");
    facts.requested_strategy = std::string(diagnostic_evaluation::resolve_requested_ip_strategy(input));
    facts.effective_strategy = std::string(diagnostic_evaluation::resolve_effective_ip_strategy(input));
    facts.target_strategy = diagnostic_evaluation::selected_proxy_target_strategy(input);
    return facts;
}

}  // namespace pyrrox::diagnostic_checks
