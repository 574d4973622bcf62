/*
 * Gathers in one pass what the DNS path checks share, so that they judge the same values. Later
 * reads depend on earlier ones: the DoH lines are collected only once the configured and captured
 * flags are known.
 */
#include "services/diagnostics/sections/dns_path_facts.h"

#include "services/diagnostics/evaluation/dns_failure_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_sections {

DnsPathFacts read_dns_path_facts(const diagnostic_model::RunnerInput& input) {
    // Binds the reference member, so the input must outlive the returned facts; the three runtime
    // values below are copies.
    DnsPathFacts facts{input};
    facts.runtime_dns_policy = json::member_or_null(input.after_runtime, "runtimeDnsPolicy");
    facts.dns_state = json::member_or_null(input.after_runtime, "dnsState");
    facts.protection_plan = json::member_or_null(input.after_runtime, "protectionPlan");
    const std::string* kernel = diagnostic_lookups::string_member(input.sing_box_config_summary_after, "kernel");
    facts.sing_box_kernel = kernel != nullptr && *kernel == "sing-box";
    facts.remote_doh_configured = diagnostic_evaluation::has_runtime_remote_doh_server(input);
    facts.logs_captured = diagnostic_lookups::member_is_true(input.sing_box_diagnostic_logs, "captured");
    // Without remote DoH both lists stay empty, so a check must look at the flag before it reads
    // an empty list as a lack of activity or failures.
    if (facts.remote_doh_configured) {
        if (facts.logs_captured) {
            facts.doh_activity_lines =
                diagnostic_evaluation::collect_app_doh_lines(diagnostic_evaluation::collect_all_kernel_tail_lines(input));
        }
        // Outside the captured test on purpose, so failure lines can exist while the activity list
        // is empty.
        facts.doh_failure_lines = diagnostic_evaluation::collect_app_dns_failure_lines(input);
    }
    return facts;
}

}  // namespace pyrrox::diagnostic_sections
