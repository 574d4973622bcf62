/*
 * Reads the after-connect system snapshot once into a set of facts and runs four checks over it,
 * so they all judge the same reading.
 */
#include "services/diagnostics/sections/network_topology_section.h"

#include <vector>

#include "services/diagnostics/sections/topology_checks.h"
#include "services/diagnostics/sections/topology_facts.h"

namespace pyrrox::diagnostic_sections {

diagnostic_model::DiagnosticSection build_network_topology_section(const diagnostic_model::RunnerInput& input,
                                                                   const Clock& clock) {
    // Taken before the snapshot is read, so the section's start covers the reading as well as the
    // checks.
    const auto start = clock.steady_now();
    const TopologyFacts facts = read_topology_facts(input.system_snapshot_after);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    // No check receives another's result; the push order only fixes the order in the report.
    items.push_back(check_active_network_adapters(facts));
    items.push_back(check_system_dns_servers(facts));
    items.push_back(check_default_route_competition(facts));
    items.push_back(check_proxy_environment(facts));
    return diagnostic_model::DiagnosticSection::make(kNetworkTopologySectionKey, kNetworkTopologySectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
