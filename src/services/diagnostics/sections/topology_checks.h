// The four checks of the network topology section, each from the shared
// facts: active adapters and virtual-adapter competition, the system DNS
// servers, close default route metrics outside the TUN, and the proxy
// environment. Each carries `errorClass` and `errorStage` and is annotated.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/sections/topology_facts.h"

namespace pyrrox::diagnostic_sections {

// "active-network-adapters".
diagnostic_model::DiagnosticCheckResult check_active_network_adapters(const TopologyFacts& facts);
// "system-dns-servers".
diagnostic_model::DiagnosticCheckResult check_system_dns_servers(const TopologyFacts& facts);
// "default-route-competition".
diagnostic_model::DiagnosticCheckResult check_default_route_competition(const TopologyFacts& facts);
// "proxy-environment".
diagnostic_model::DiagnosticCheckResult check_proxy_environment(const TopologyFacts& facts);

}  // namespace pyrrox::diagnostic_sections
