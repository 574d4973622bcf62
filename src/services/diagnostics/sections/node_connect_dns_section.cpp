/*
 * Reads the node-connect facts once and runs five checks over that one constant object. None of
 * them sees another's result, so the push order decides the report order and nothing else.
 */
#include "services/diagnostics/sections/node_connect_dns_section.h"

#include <vector>

#include "services/diagnostics/sections/node_connect_checks.h"
#include "services/diagnostics/sections/node_connect_facts.h"

namespace pyrrox::diagnostic_sections {

diagnostic_model::DiagnosticSection build_node_connect_dns_section(const diagnostic_model::RunnerInput& input,
                                                                   const Clock& clock) {
    const auto start = clock.steady_now();
    // The facts hold a pointer to one of the runtimes inside `input`, so they must not outlive it;
    // here they are gone once the function returns.
    const NodeConnectFacts facts = read_node_connect_facts(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(check_node_connect_dns_state(facts));
    items.push_back(check_node_connect_cleanup_order(facts));
    items.push_back(check_node_connect_route_protection(facts));
    items.push_back(check_node_connect_kernel_config(facts));
    items.push_back(check_node_connect_refresh_policy(facts));
    return diagnostic_model::DiagnosticSection::make(kNodeConnectDnsSectionKey, kNodeConnectDnsSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
