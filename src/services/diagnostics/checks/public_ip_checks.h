// The four checks of the public IP section, each from the shared facts:
// traffic through the local proxy leaves from another public address than the
// machine had before, IPv6 does not bypass an IPv4-only TUN, plain traffic on
// the system routes leaves through the TUN, and in global TUN mode the
// system-route DNS path works. Each details object carries all its keys in
// every status and is annotated.
#pragma once

#include "services/diagnostics/checks/public_ip_facts.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

// "public-ip-via-local-proxy".
diagnostic_model::DiagnosticCheckResult check_public_ip_via_local_proxy(const PublicIpFacts& facts);
// "public-ipv6-via-system-route".
diagnostic_model::DiagnosticCheckResult check_public_ipv6_via_system_route(const PublicIpFacts& facts);
// "public-ip-via-system-route".
diagnostic_model::DiagnosticCheckResult check_public_ip_via_system_route(const PublicIpFacts& facts);
// "system-route-dns-path"; the section asks it only under global TUN.
diagnostic_model::DiagnosticCheckResult check_system_route_dns_path(const PublicIpFacts& facts);

}  // namespace pyrrox::diagnostic_checks
