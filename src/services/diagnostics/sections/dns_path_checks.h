// The four checks of the DNS path section, each from the shared facts: the
// runtime DNS policy against the kernel's DNS and routing hints, the
// runtime's own bootstrap observations, the kernel's remote DoH health in its
// captured logs, and the resolution matrix of the direct and proxy paths.
// Each details object ends with `errorClass` and `errorStage` and is annotated.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/sections/dns_path_facts.h"

namespace pyrrox::diagnostic_sections {

// "dns-policy-state" (dns_policy_check.cpp).
diagnostic_model::DiagnosticCheckResult check_dns_policy_state(const DnsPathFacts& facts);
// "dns-bootstrap-health" and "dns-runtime-doh-health" (dns_health_checks.cpp).
diagnostic_model::DiagnosticCheckResult check_dns_bootstrap_health(const DnsPathFacts& facts);
diagnostic_model::DiagnosticCheckResult check_dns_runtime_doh_health(const DnsPathFacts& facts);
// "dns-resolution-matrix" (dns_matrix_check.cpp).
diagnostic_model::DiagnosticCheckResult check_dns_resolution_matrix(const DnsPathFacts& facts);

}  // namespace pyrrox::diagnostic_sections
