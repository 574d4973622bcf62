// "local-ipv6-takeover-policy", item 6 of the system network takeover
// section: in global TUN mode, was local IPv6 egress captured into the app's
// TUN, whatever IP family the node itself uses outbound. The node strategy is
// reported beside the verdict and never changes it.
#pragma once

#include "services/diagnostics/checks/route_facts.h"
#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticCheckResult check_local_ipv6_takeover_policy(const TakeoverInputs& shared,
                                                                         const RouteFacts& routes,
                                                                         const Ipv6TakeoverFacts& ipv6);

}  // namespace pyrrox::diagnostic_checks
