// The five checks of the node-connect DNS section, each from the shared
// facts: the state captured, cleanup before the DNS plan, route protection of
// the pinned endpoint, the kernel's selected outbound against the plan, and
// the refresh policy. Each details object is annotated; none is skipped.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/sections/node_connect_facts.h"

namespace pyrrox::diagnostic_sections {

// The text every "node-connect-dns-state" carries in its `note`.
inline constexpr const char* kNodeConnectScopeNote =
    "This section is scoped to the proxy node connection domain only. Ordinary target domains such as YouTube, "
    "Google, GitHub or media CDN hosts are intentionally excluded.";

diagnostic_model::DiagnosticCheckResult check_node_connect_dns_state(const NodeConnectFacts& facts);
diagnostic_model::DiagnosticCheckResult check_node_connect_cleanup_order(const NodeConnectFacts& facts);
diagnostic_model::DiagnosticCheckResult check_node_connect_route_protection(const NodeConnectFacts& facts);
diagnostic_model::DiagnosticCheckResult check_node_connect_kernel_config(const NodeConnectFacts& facts);
// A changed refresh outside the kernel dialer whose route protection kept the
// pinned endpoint and that needs no reconnect passes: the endpoint stayed
// protected and nothing waits on a reconnect.
diagnostic_model::DiagnosticCheckResult check_node_connect_refresh_policy(const NodeConnectFacts& facts);

}  // namespace pyrrox::diagnostic_sections
