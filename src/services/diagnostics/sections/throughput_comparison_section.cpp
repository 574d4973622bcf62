#include "services/diagnostics/sections/throughput_comparison_section.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/status_words.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/verdicts/throughput_comparison.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;

namespace {

constexpr std::string_view kComparisonEvidenceSource =
    "controlledTcpDownload+nodeQualityBaselineBeforeProbe+xrayDiagnosticLogs";

struct DiagnosisCategory {
    std::string_view diagnosis;
    std::string_view category;
};

constexpr DiagnosisCategory kDiagnosisCategories[] = {
    {"capacity_stable", "performance"},
    {"body_read_stall", "performance"},
    {"capacity_budget_limited", "performance"},
    {"node_or_server_path_suspected", "performance"},
    {"dns_startup_penalty", "network"},
    {"media_socket_pressure", "runtime"},
    {"media_transport_errors", "runtime"},
    {"stream_budget_suspected", "runtime"},
    {"media_carrier_churn_suspected", "runtime"},
    {"sustained_transport_instability", "runtime"},
};

// Exact codes; every other one (the default "unknown" too) is "observability".
std::string_view diagnosis_category(std::string_view diagnosis) {
    for (const DiagnosisCategory& entry : kDiagnosisCategories) {
        if (entry.diagnosis == diagnosis) return entry.category;
    }
    return "observability";
}

std::string comparison_text(const json::Value& comparison, std::string_view key, std::string_view fallback) {
    const std::string* text = diagnostic_lookups::string_member(comparison, key);
    return text != nullptr ? *text : std::string(fallback);
}

}  // namespace

diagnostic_model::DiagnosticSection build_throughput_comparison_section(const diagnostic_model::RunnerInput& input,
                                                                        const Clock& clock) {
    return build_throughput_comparison_section(
        input, [](const diagnostic_model::RunnerInput& run) { return diagnostic_verdicts::build_tcp_throughput_comparison(run); },
        clock);
}

diagnostic_model::DiagnosticSection build_throughput_comparison_section(const diagnostic_model::RunnerInput& input,
                                                                        const ThroughputComparisonSource& compare,
                                                                        const Clock& clock) {
    const auto start = clock.steady_now();
    json::Value comparison = compare(input);
    const std::string status = comparison_text(comparison, "status", "limited");
    const std::string diagnosis = comparison_text(comparison, "primaryDiagnosis", "unknown");
    std::string message =
        comparison_text(comparison, "message", "TCP throughput comparison completed with limited evidence");
    const std::string confidence = comparison_text(comparison, "confidence", "low");
    json::Value details = diagnostic_model::annotate_check_details(
        std::move(comparison), diagnosis_category(diagnosis), confidence, kComparisonEvidenceSource);
    std::vector<DiagnosticCheckResult> items;
    items.push_back(DiagnosticCheckResult::make(kThroughputComparisonSectionKey,
                                                diagnostic_lookups::map_check_result_status(status),
                                                std::move(message), std::move(details)));
    return diagnostic_model::DiagnosticSection::make(kThroughputComparisonSectionKey,
                                                     kThroughputComparisonSectionTitle, start, std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
