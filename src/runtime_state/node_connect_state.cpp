/*
 * Ties each member of NodeConnectState to its JSON key and value kind in one table, from which the
 * record is read and written. The table is built once, on the first call of schema(), and then
 * shared by every caller. Reading {} gives the same record as NodeConnectState{}: no texts, empty
 * lists and false flags.
 */
#include "runtime_state/node_connect_state.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

// Every member has a default: a missing key never fails the read.
const json::RecordSchema<NodeConnectState>& NodeConnectState::schema() {
    using S = NodeConnectState;
    // One absence rule serves the whole table. Its price is that a key renamed here does not fail
    // the read of a document with the old name: the member just keeps its default, for instance
    // false for using_stale_results.
    constexpr Absence D = Absence::Default;
    // refreshContainsPinnedEndpoint is an optional flag and so keeps unset apart from false, while
    // refreshChangedPinnedEndpoint is a plain one, where a missing key and false read the same.
    static const auto& s = *new json::RecordSchema<S>("NodeConnectState", {
        field<&S::resolution_owner, kind::OptText>("resolutionOwner", D),
        field<&S::node_id, kind::OptText>("nodeId", D),
        field<&S::node_name, kind::OptText>("nodeName", D),
        field<&S::domain, kind::OptText>("domain", D),
        field<&S::domain_source, kind::OptText>("domainSource", D),
        field<&S::resolved_ips, kind::TextList>("resolvedIps", D),
        field<&S::all_resolved_ips, kind::TextList>("allResolvedIps", D),
        field<&S::pinned_endpoint_ip, kind::OptText>("pinnedEndpointIp", D),
        field<&S::pinned_endpoint_source, kind::OptText>("pinnedEndpointSource", D),
        field<&S::dns_server, kind::OptText>("dnsServer", D),
        field<&S::transport, kind::OptText>("transport", D),
        field<&S::record_type, kind::OptText>("recordType", D),
        field<&S::ttl_seconds, kind::Optional<kind::U32>>("ttlSeconds", D),
        field<&S::resolved_at, kind::OptText>("resolvedAt", D),
        field<&S::confidence, kind::OptText>("confidence", D),
        field<&S::dns_result_diverged, kind::Bool>("dnsResultDiverged", D),
        field<&S::per_server_results, kind::List<kind::Record<DnsResolutionAttemptSample>>>("perServerResults", D),
        field<&S::cleanup_before_dns_plan, kind::Bool>("cleanupBeforeDnsPlan", D),
        field<&S::cleanup_completed_at, kind::OptText>("cleanupCompletedAt", D),
        field<&S::base_network_captured_after_cleanup, kind::Bool>("baseNetworkCapturedAfterCleanup", D),
        field<&S::refresh_candidate_ips, kind::TextList>("refreshCandidateIps", D),
        field<&S::refresh_contains_pinned_endpoint, kind::Optional<kind::Bool>>("refreshContainsPinnedEndpoint", D),
        field<&S::refresh_changed_pinned_endpoint, kind::Bool>("refreshChangedPinnedEndpoint", D),
        field<&S::route_protection_kept_pinned_ip, kind::Bool>("routeProtectionKeptPinnedIp", D),
        field<&S::requires_controlled_reconnect, kind::Bool>("requiresControlledReconnect", D),
        field<&S::using_stale_results, kind::Bool>("usingStaleResults", D),
        field<&S::failure_reason, kind::OptText>("failureReason", D),
    });
    return s;
}

}  // namespace pyrrox::runtime_state
