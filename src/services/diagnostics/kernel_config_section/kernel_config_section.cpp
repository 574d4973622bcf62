#include "services/diagnostics/kernel_config_section/kernel_config_section.h"

#include <vector>

#include "services/diagnostics/evaluation/tun_loop_audit.h"
#include "services/diagnostics/kernel_config_section/checks.h"

namespace pyrrox::diagnostic_kernel_config_section {

diagnostic_model::DiagnosticSection build_kernel_config_section(const diagnostic_model::RunnerInput& input,
                                                                const Clock& clock) {
    const auto start = clock.steady_now();
    const KernelConfigView view = read_kernel_config_view(input);
    std::vector<DiagnosticCheckResult> items;
    items.push_back(kernel_config_load_check(view));
    items.push_back(kernel_outbounds_check(view));
    items.push_back(kernel_routing_summary_check(view));
    items.push_back(kernel_quic_policy_check(view));
    items.push_back(kernel_local_address_proxy_guard_check(view));
    items.push_back(diagnostic_evaluation::audit_tun_loop_guard(input));
    if (view.is_sing_box_kernel) items.push_back(kernel_dns_hijack_scope_check(view));
    if (view.is_global_tun) {
        items.push_back(kernel_global_tun_dns_query_strategy_check(view));
        items.push_back(kernel_global_tun_dns_hijack_check(view));
        items.push_back(kernel_global_tun_dns_bypass_guard_check(view));
    }
    return diagnostic_model::DiagnosticSection::make(kKernelConfigSectionKey, kKernelConfigSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_kernel_config_section
