// The remote DNS-over-HTTPS evidence of a run: whether the generated kernel
// configuration sends queries to an HTTPS server, and which captured kernel
// log lines report a failed retrieval from one. The public IP section's DNS
// path check, the DNS path section and the throughput comparison share them.
// Pure; none fails.
#pragma once

#include <string>
#include <vector>

#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

// A text item of `singBoxConfigSummaryAfter`.`dns`.`runtimeRemoteDohServers`,
// else of its `runtimeRemoteDnsServers`, is an HTTPS DNS server address
// (`is_https_dns_server_url`).
bool has_runtime_remote_doh_server(const diagnostic_model::RunnerInput& input);

// The "tail" lines of the captured logs' "access", "error" and "process"
// sources (`collect_kernel_log_tail_lines`), in that order.
std::vector<std::string> collect_all_kernel_tail_lines(const diagnostic_model::RunnerInput& input);

// Of `collect_app_doh_lines`, the lines whose ASCII-folded text also holds
// "failed to retrieve response" and one of "deadline", "timeout", "error";
// unchanged and in order.
std::vector<std::string> filter_app_dns_failure_lines(std::vector<std::string> lines);

// `filter_app_dns_failure_lines` of `collect_all_kernel_tail_lines`.
std::vector<std::string> collect_app_dns_failure_lines(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_evaluation
