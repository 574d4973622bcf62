// The node's DNS plan for a connect or a refresh. The kernel owns node
// resolution: the host never asks a DNS server for the node and pins only an
// address the node itself names. The plan writes the four planning records of
// the runtime state (`runtimeDnsPolicy`, `dnsState`, `protectionPlan` and,
// through `build_node_connect_state`, `nodeConnectState`) and reports itself
// to the attempt trace and, while one records, to the diagnostics session.
#pragma once

#include <optional>
#include <string>

#include "foundation/clock.h"
#include "runtime_state/base_network.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Who plans: a connect ("startup") or the periodic refresh ("metadata-refresh").
enum class DnsPlanContext { Startup, MetadataRefresh };
std::string_view dns_plan_context_text(DnsPlanContext context);

// Replaces the four records of `state` for `node`: a domain host is left to the
// kernel and protected by name, a literal host (IPv4 dotted decimal, or IPv6,
// bracketed or not) is pinned and protected by address; the physical DNS
// servers are the snapshot's (none without one); DNS routes are protected
// except for a global TUN. Then the event "nodeConnectDns.kernelManaged"
// (dropped when no diagnostics session records) and the trace stage
// "node-connect-dns-plan" (its failure ignored). An endpoint that does not
// parse fails with the parser's text and changes nothing. The caller owns
// `state` for the call. The connect passes `Startup`, its pre-DNS clean-up's
// completion time and whether it captured the base network; the refresh
// `MetadataRefresh`, the state's effective strategy, no time and false.
Result<void> plan_node_connect_dns(runtime_state::PersistedRuntimeState& state, const runtime_state::ProxyNode& node,
                                   const std::optional<runtime_state::BaseNetworkSnapshot>& base_network,
                                   runtime_state::IpStrategy effective_ip_strategy, DnsPlanContext context,
                                   const std::optional<std::string>& cleanup_completed_at,
                                   bool base_network_captured_after_cleanup, const Clock& clock = system_clock());

}  // namespace pyrrox::runtime_host
