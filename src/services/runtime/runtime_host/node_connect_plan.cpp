#include "services/runtime/runtime_host/node_connect_plan.h"

#include "foundation/ip_address.h"
#include "vocabulary/text.h"
#include "services/common/vless_parser/node_endpoint.h"

namespace pyrrox::runtime_host {

Result<runtime_state::NodeConnectState> build_node_connect_state(const runtime_state::NodeConnectState& in_place,
                                                                 const NodeConnectPlan& plan) {
    auto endpoint = vless::parse_node_endpoint(plan.node);
    if (!endpoint) return endpoint.failure();

    std::string host = endpoint->host;
    if (plan.node.server_host) {
        std::string_view trimmed = text::trim(*plan.node.server_host);
        if (!trimmed.empty()) host = std::string(trimmed);
    }
    bool unchanged = in_place.node_id == plan.node.id && in_place.domain == host;

    runtime_state::NodeConnectState state;
    state.resolution_owner = "sing-box";
    state.node_id = plan.node.id;
    state.node_name = plan.node.name;
    state.domain = host;
    if (ip::is_literal_address(host)) {
        std::string address(ip::without_brackets(host));
        state.domain_source = "literal-outbound-ip";
        state.resolved_ips = {address};
        state.all_resolved_ips = {address};
        state.pinned_endpoint_ip = address;
        state.pinned_endpoint_source = "literal-ip";
        state.confidence = "literal-ip";
    } else {
        state.domain_source = "node-url-outbound-host";
        state.confidence = "kernel-managed-not-observed";
    }

    if (plan.is_refresh && unchanged) {
        state.cleanup_before_dns_plan = in_place.cleanup_before_dns_plan;
        state.base_network_captured_after_cleanup = in_place.base_network_captured_after_cleanup;
        state.cleanup_completed_at = plan.cleanup_completed_at ? plan.cleanup_completed_at : in_place.cleanup_completed_at;
    } else {
        state.cleanup_before_dns_plan = !plan.is_refresh;
        state.base_network_captured_after_cleanup = plan.baseline_captured_after_cleanup;
        state.cleanup_completed_at = plan.cleanup_completed_at;
    }
    return state;
}

}  // namespace pyrrox::runtime_host
