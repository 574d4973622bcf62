// The section's own checks, each built from the shared view; none fails, none
// annotates its details. The sixth, "kernel-tun-loop-guard", is the TUN-loop
// audit's (diagnostic_evaluation).
#pragma once

#include "services/diagnostics/kernel_config_section/kernel_config_view.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_model::DiagnosticCheckResult;

// "kernel-config-load", "kernel-outbounds", "kernel-routing-summary".
DiagnosticCheckResult kernel_config_load_check(const KernelConfigView& view);
DiagnosticCheckResult kernel_outbounds_check(const KernelConfigView& view);
DiagnosticCheckResult kernel_routing_summary_check(const KernelConfigView& view);
// "kernel-quic-policy".
DiagnosticCheckResult kernel_quic_policy_check(const KernelConfigView& view);
// "kernel-local-address-proxy-guard".
DiagnosticCheckResult kernel_local_address_proxy_guard_check(const KernelConfigView& view);
// "kernel-dns-hijack-scope" (sing-box), "kernel-global-tun-dns-query-strategy"
// and "kernel-global-tun-dns-hijack" (global TUN).
DiagnosticCheckResult kernel_dns_hijack_scope_check(const KernelConfigView& view);
DiagnosticCheckResult kernel_global_tun_dns_query_strategy_check(const KernelConfigView& view);
DiagnosticCheckResult kernel_global_tun_dns_hijack_check(const KernelConfigView& view);
// "kernel-global-tun-dns-bypass-guard" (global TUN).
DiagnosticCheckResult kernel_global_tun_dns_bypass_guard_check(const KernelConfigView& view);

}  // namespace pyrrox::diagnostic_kernel_config_section
