#include "services/diagnostics/sections/tcp_only_evidence_section.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/recording/normalizers/network_profile_summary.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr std::string_view kTcpOnly = "tcp-only";
constexpr std::string_view kNotTcpOnly = "Data path evidence is incomplete or not TCP-only";

using Sources = std::initializer_list<const json::Value*>;

std::optional<std::string> first_text(Sources sources, std::string_view key) {
    for (const json::Value* source : sources) {
        if (const std::string* text = diagnostic_lookups::string_member(*source, key)) return *text;
    }
    return std::nullopt;
}

bool first_flag(Sources sources, std::string_view key, bool fallback) {
    for (const json::Value* source : sources) {
        const json::Value* value = diagnostic_lookups::find_member(*source, key);
        if (value != nullptr && value->is_boolean()) return value->get<bool>();
    }
    return fallback;
}

json::Value found_text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value summary_member_or(const json::Value& object, std::string_view key, json::Value fallback) {
    const json::Value* value = diagnostic_lookups::find_member(object, key);
    return value != nullptr ? *value : fallback;
}

// The values the checks read, in the order they are looked up.
struct TcpOnlyEvidence {
    std::string network_profile;
    bool sampling = true;
    bool limited_mux = false;
    std::uint64_t stream_budget = 0;
    json::Value quic_policy;
    bool server_udp_unsupported = true;
    std::string data_path;
    std::optional<std::string> runtime_status;
    std::optional<std::string> proxy_type;
    std::optional<std::string> proxy_mode;
};

json::Value quic_policy_of(const json::Value& config_summary) {
    const json::Value* remarks = diagnostic_lookups::find_member(config_summary, "remarks");
    const json::Value* policy = remarks == nullptr ? nullptr : diagnostic_lookups::find_member(*remarks, "quicPolicy");
    return policy != nullptr ? *policy : json::Value(nullptr);
}

TcpOnlyEvidence derive_tcp_evidence(const diagnostic_model::RunnerInput& input, const json::Value& summary) {
    TcpOnlyEvidence out;
    const json::Value& settings = input.settings;
    out.network_profile = first_text({&settings, &summary}, "networkProfile").value_or("stable");
    out.sampling = first_flag({&settings, &summary}, "nodeQualitySamplingEnabled", true);
    out.limited_mux = first_flag({&settings, &summary}, "limitedMuxEnabled", false);
    const json::Value* budget = diagnostic_lookups::find_member(summary, "preferredStreamBudget");
    out.stream_budget = budget == nullptr ? 0 : diagnostic_model::unsigned_integer_value(*budget).value_or(0);
    out.quic_policy = quic_policy_of(input.sing_box_config_summary_after);
    out.server_udp_unsupported = first_flag({&out.quic_policy, &summary}, "serverUdpUnsupported", true);
    out.data_path = first_text({&out.quic_policy, &summary}, "dataPath").value_or(std::string(kTcpOnly));
    out.runtime_status =
        first_text({&input.after_runtime, &input.final_runtime, &input.before_runtime}, "runtimeStatus");
    out.proxy_type = first_text({&settings, &input.after_runtime}, "proxyType");
    out.proxy_mode = first_text({&settings, &input.after_runtime}, "proxyMode");
    return out;
}

DiagnosticCheckResult data_path_check(const TcpOnlyEvidence& evidence, const json::Value& summary) {
    const bool tcp_only = evidence.data_path == kTcpOnly;
    const DiagnosticStatus status = !tcp_only                         ? DiagnosticStatus::Fail
                                    : evidence.server_udp_unsupported ? DiagnosticStatus::Pass
                                                                      : DiagnosticStatus::Warn;
    json::Value details = {
        {"dataPath", evidence.data_path},
        {"serverUdpUnsupported", evidence.server_udp_unsupported},
        {"quicPolicy", evidence.quic_policy},
        {"evidenceSchema", summary_member_or(summary, "evidenceSchema", nullptr)},
    };
    return DiagnosticCheckResult::make(
        "tcp-only-data-path", status,
        std::string(status == DiagnosticStatus::Pass ? "Data path is TCP-only; product servers do not support UDP"
                                                     : kNotTcpOnly),
        std::move(details));
}

DiagnosticCheckResult budget_check(const TcpOnlyEvidence& evidence, const json::Value& summary) {
    json::Value details = {
        {"networkProfile", evidence.network_profile},
        {"preferredStreamBudget", evidence.stream_budget},
        {"limitedMuxEnabled", evidence.limited_mux},
        {"streamBudget", summary_member_or(summary, "streamBudget", nullptr)},
        {"defaultMux", false},
    };
    return DiagnosticCheckResult::make(
        "network-profile-budget", evidence.stream_budget == 0 ? DiagnosticStatus::Limited : DiagnosticStatus::Pass,
        "networkProfile=" + evidence.network_profile + ", preferredStreamBudget=" +
            std::to_string(evidence.stream_budget) + ", limitedMux=" + (evidence.limited_mux ? "true" : "false"),
        std::move(details));
}

DiagnosticCheckResult sampling_check(const TcpOnlyEvidence& evidence, const json::Value& summary) {
    json::Value details = {
        {"nodeQualitySamplingEnabled", evidence.sampling},
        {"nodeQualityTop", summary_member_or(summary, "nodeQualityTop", json::Value::array())},
    };
    return DiagnosticCheckResult::make(
        "node-quality-sampling", evidence.sampling ? DiagnosticStatus::Pass : DiagnosticStatus::Limited,
        evidence.sampling ? "Node quality sampling is enabled for TCP-only ranking" : "Node quality sampling is disabled",
        std::move(details));
}

DiagnosticCheckResult context_check(const TcpOnlyEvidence& evidence, const json::Value& summary,
                                    const diagnostic_model::RunnerInput& input) {
    json::Value details = {
        {"runtimeStatus", found_text_or_null(evidence.runtime_status)},
        {"proxyType", found_text_or_null(evidence.proxy_type)},
        {"proxyMode", found_text_or_null(evidence.proxy_mode)},
        {"killSwitchEnabled", summary_member_or(summary, "killSwitchEnabled", nullptr)},
        {"appVersion", input.app_version},
    };
    return DiagnosticCheckResult::make("runtime-proxy-context", DiagnosticStatus::Pass,
                                       "Runtime and settings proxy context captured for backtracking",
                                       std::move(details));
}

}  // namespace

diagnostic_model::DiagnosticSection build_tcp_only_evidence_section(const diagnostic_model::RunnerInput& input,
                                                                    const Clock& clock) {
    return build_tcp_only_evidence_section(input, diagnostic_normalizers::summarize_network_profile_policy, clock);
}

diagnostic_model::DiagnosticSection build_tcp_only_evidence_section(const diagnostic_model::RunnerInput& input,
                                                                    const PolicySummarySource& summarize,
                                                                    const Clock& clock) {
    const auto start = clock.steady_now();
    json::Value summary = summarize();
    const TcpOnlyEvidence evidence = derive_tcp_evidence(input, summary);
    std::vector<DiagnosticCheckResult> items;
    items.push_back(data_path_check(evidence, summary));
    items.push_back(budget_check(evidence, summary));
    items.push_back(sampling_check(evidence, summary));
    items.push_back(context_check(evidence, summary, input));
    items.push_back(DiagnosticCheckResult::make("m7-tcp-only-evidence-bundle", DiagnosticStatus::Pass,
                                                "Fixed M7 TCP-only evidence bundle attached", std::move(summary)));
    return diagnostic_model::DiagnosticSection::make(kTcpOnlyEvidenceSectionKey, kTcpOnlyEvidenceSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
