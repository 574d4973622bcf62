#include "runtime_state/node_connect_state.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

// Every member has a default: a missing key never fails the read.
const json::RecordSchema<NodeConnectState>& NodeConnectState::schema() {
    using S = NodeConnectState;
    using OptText = kind::Optional<kind::Text>;
    using TextList = kind::List<kind::Text>;
    constexpr Absence D = Absence::Default;
    static const json::RecordSchema<S> s("NodeConnectState", {
        field<&S::resolution_owner, OptText>("resolutionOwner", D),
        field<&S::node_id, OptText>("nodeId", D),
        field<&S::node_name, OptText>("nodeName", D),
        field<&S::domain, OptText>("domain", D),
        field<&S::domain_source, OptText>("domainSource", D),
        field<&S::resolved_ips, TextList>("resolvedIps", D),
        field<&S::all_resolved_ips, TextList>("allResolvedIps", D),
        field<&S::pinned_endpoint_ip, OptText>("pinnedEndpointIp", D),
        field<&S::pinned_endpoint_source, OptText>("pinnedEndpointSource", D),
        field<&S::dns_server, OptText>("dnsServer", D),
        field<&S::transport, OptText>("transport", D),
        field<&S::record_type, OptText>("recordType", D),
        field<&S::ttl_seconds, kind::Optional<kind::U32>>("ttlSeconds", D),
        field<&S::resolved_at, OptText>("resolvedAt", D),
        field<&S::confidence, OptText>("confidence", D),
        field<&S::dns_result_diverged, kind::Bool>("dnsResultDiverged", D),
        field<&S::per_server_results, kind::List<kind::Record<DnsResolutionAttemptSample>>>("perServerResults", D),
        field<&S::cleanup_before_dns_plan, kind::Bool>("cleanupBeforeDnsPlan", D),
        field<&S::cleanup_completed_at, OptText>("cleanupCompletedAt", D),
        field<&S::base_network_captured_after_cleanup, kind::Bool>("baseNetworkCapturedAfterCleanup", D),
        field<&S::refresh_candidate_ips, TextList>("refreshCandidateIps", D),
        field<&S::refresh_contains_pinned_endpoint, kind::Optional<kind::Bool>>("refreshContainsPinnedEndpoint", D),
        field<&S::refresh_changed_pinned_endpoint, kind::Bool>("refreshChangedPinnedEndpoint", D),
        field<&S::route_protection_kept_pinned_ip, kind::Bool>("routeProtectionKeptPinnedIp", D),
        field<&S::requires_controlled_reconnect, kind::Bool>("requiresControlledReconnect", D),
        field<&S::using_stale_results, kind::Bool>("usingStaleResults", D),
        field<&S::failure_reason, OptText>("failureReason", D),
    });
    return s;
}

}  // namespace pyrrox::runtime_state
