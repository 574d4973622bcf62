#include "services/diagnostics/checks/public_ip_section.h"

#include <vector>

#include "services/diagnostics/checks/public_ip_checks.h"
#include "services/diagnostics/checks/public_ip_facts.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticSection build_public_ip_section(const diagnostic_model::RunnerInput& input,
                                                            const Clock& clock) {
    const auto start = clock.steady_now();
    const PublicIpFacts facts = read_public_ip_facts(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(check_public_ip_via_local_proxy(facts));
    items.push_back(check_public_ipv6_via_system_route(facts));
    items.push_back(check_public_ip_via_system_route(facts));
    if (facts.global_tun) items.push_back(check_system_route_dns_path(facts));
    return diagnostic_model::DiagnosticSection::make(kPublicIpSectionKey, kPublicIpSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_checks
