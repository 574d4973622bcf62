#include "services/diagnostics/evaluation/dns_failure_readers.h"

#include <string_view>

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/lookups/rule_helpers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

bool lists_https_server(const json::Value& dns, std::string_view key) {
    for (const json::Value& server : items_at(dns, key)) {
        if (server.is_string() && diagnostic_lookups::is_https_dns_server_url(server.get_ref<const std::string&>())) {
            return true;
        }
    }
    return false;
}

bool holds(const std::string& folded, std::string_view term) { return folded.find(term) != std::string::npos; }

}  // namespace

bool has_runtime_remote_doh_server(const diagnostic_model::RunnerInput& input) {
    const json::Value& dns = member_of(input.sing_box_config_summary_after, "dns");
    return lists_https_server(dns, "runtimeRemoteDohServers") || lists_https_server(dns, "runtimeRemoteDnsServers");
}

std::vector<std::string> collect_all_kernel_tail_lines(const diagnostic_model::RunnerInput& input) {
    std::vector<std::string> lines;
    for (std::string_view name : diagnostic_log_evidence::kernel_log_source_names) {
        for (std::string& line : diagnostic_log_evidence::collect_kernel_log_tail_lines(input.sing_box_diagnostic_logs,
                                                                                        name)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<std::string> filter_app_dns_failure_lines(std::vector<std::string> lines) {
    std::vector<std::string> kept;
    for (std::string& line : collect_app_doh_lines(lines)) {
        const std::string folded = text::ascii_lower(line);
        const bool failed = holds(folded, "app/dns") && holds(folded, "failed to retrieve response");
        if (failed && (holds(folded, "deadline") || holds(folded, "timeout") || holds(folded, "error"))) {
            kept.push_back(std::move(line));
        }
    }
    return kept;
}

std::vector<std::string> collect_app_dns_failure_lines(const diagnostic_model::RunnerInput& input) {
    return filter_app_dns_failure_lines(collect_all_kernel_tail_lines(input));
}

}  // namespace pyrrox::diagnostic_evaluation
