/*
 * Assembles the takeover section by reading the shared inputs once, then running the checks in the
 * order the report shows them. Route facts and IPv6 facts are derived from those inputs partway
 * through and passed to the checks that need them.
 */
#include "services/diagnostics/checks/takeover_section.h"

#include <vector>

#include "services/diagnostics/checks/default_route_checks.h"
#include "services/diagnostics/checks/local_ipv6_policy.h"
#include "services/diagnostics/checks/local_network_checks.h"
#include "services/diagnostics/checks/route_facts.h"
#include "services/diagnostics/checks/snapshot_availability.h"
#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/checks/tun_adapter_checks.h"
#include "services/diagnostics/checks/virtual_adapter_conflict.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticSection build_system_network_takeover_section(const diagnostic_model::RunnerInput& input,
                                                                          const Clock& clock) {
    // Taken before the inputs are read, so the start time handed to the section covers that
    // reading as well as the checks.
    const auto start = clock.steady_now();
    // Holds a reference to `input`, which outlives it here because both last until the function
    // returns.
    const TakeoverInputs shared = read_takeover_inputs(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    // The order of the `push_back` calls is the order of the report; moving one changes an item's
    // place.
    items.push_back(check_snapshot_availability(shared));
    items.push_back(check_tun_adapter_after_connect(shared));
    items.push_back(check_tun_mtu_observation(shared));
    items.push_back(check_virtual_adapter_conflict(shared));
    // Read once for the three route checks below, so the IPv4 verdict, the IPv6 policy and the
    // IPv6 verdict rest on the same view of the routes.
    const RouteFacts routes = read_route_facts(shared);
    items.push_back(check_default_route_after_connect(shared, routes));
    // Must precede both IPv6 checks, which share these facts.
    const Ipv6TakeoverFacts ipv6 = read_ipv6_takeover_facts(shared);
    items.push_back(check_local_ipv6_takeover_policy(shared, routes, ipv6));
    items.push_back(check_default_route_ipv6_after_connect(shared, routes, ipv6));
    items.push_back(check_local_network_route_preservation(shared));
    items.push_back(check_system_checkpoint_delta(shared));
    items.push_back(check_system_snapshots(shared));
    return diagnostic_model::DiagnosticSection::make(kSystemSectionKey, kSystemSectionTitle, start, std::move(items),
                                                     clock);
}

}  // namespace pyrrox::diagnostic_checks
