// The default route takeover checks, items 5 and 7 of the system network
// takeover section: "default-route-after-connect" (IPv4, judged in every
// connected run, passing only once route enforcement is applied) and
// "default-route-ipv6-after-connect" (judged only in global TUN mode). Status
// and message come from separate first-match tables. In proxy mode the IPv4
// check is skipped: that mode takes over no route, yet every connect marks its
// routes applied, so the table would fail each healthy proxy connection.
#pragma once

#include "services/diagnostics/checks/route_facts.h"
#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticCheckResult check_default_route_after_connect(const TakeoverInputs& shared,
                                                                          const RouteFacts& routes);

diagnostic_model::DiagnosticCheckResult check_default_route_ipv6_after_connect(const TakeoverInputs& shared,
                                                                               const RouteFacts& routes,
                                                                               const Ipv6TakeoverFacts& ipv6);

}  // namespace pyrrox::diagnostic_checks
