#include "services/diagnostics/runner/run_stop.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_runner {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr std::array<std::string_view, 4> kKernelSections = {"kernel-config", "dns-path",
                                                             "node-connect-dns-diagnostics", "rule-verification"};
constexpr std::string_view kRuntimeSection = "runtime";
constexpr std::array<std::string_view, 4> kRuntimeKernelChecks = {"connection-timing", "tun-baseline", "enforcement",
                                                                  "dns-protection"};

bool contains(auto& list, std::string_view value) { return std::find(list.begin(), list.end(), value) != list.end(); }

}  // namespace

std::optional<kernel_process::ForeignPortOwnerSentence> run_stopped_by_other_program(
    const diagnostic_model::RunnerInput& input) {
    const json::Value& attempt = input.connection_attempt_result;
    if (!attempt.is_object()) return std::nullopt;
    const auto status = attempt.find("status");
    const auto error = attempt.find("error");
    if (status == attempt.end() || *status != "failed" || error == attempt.end() || !error->is_string()) {
        return std::nullopt;
    }
    return kernel_process::find_foreign_port_owner_message(error->get_ref<const std::string&>());
}

bool needs_running_kernel(std::string_view section_key, std::string_view check_name) {
    if (contains(kKernelSections, section_key)) return true;
    return section_key == kRuntimeSection && contains(kRuntimeKernelChecks, check_name);
}

void apply_run_stop(std::vector<DiagnosticSection>& sections, const diagnostic_model::RunnerInput& input,
                    const Clock& clock) {
    const auto stopped = run_stopped_by_other_program(input);
    if (!stopped) return;
    const auto start = clock.steady_now();
    for (DiagnosticSection& section : sections) {
        bool changed = false;
        for (DiagnosticCheckResult& item : section.items) {
            if (!needs_running_kernel(section.key, item.name)) continue;
            if (item.status == DiagnosticStatus::Pass || item.status == DiagnosticStatus::Skipped) continue;
            json::Value details = item.details.is_object() ? std::move(item.details) : json::Value::object();
            details["notMade"] = json::Value{{"cause", stopped->sentence},
                                             {"statusIfMade", std::string(diagnostic_model::json_text(item.status))},
                                             {"messageIfMade", item.message}};
            item.details = std::move(details);
            item.status = DiagnosticStatus::Skipped;
            item.message = std::string(kNotMadePrefix) + stopped->sentence;
            changed = true;
        }
        if (changed) section.status = diagnostic_model::roll_up_items(section.items);
    }

    json::Value details = json::Value{{"port", stopped->owner.port},
                                      {"program", stopped->owner.program},
                                      {"pid", stopped->owner.pid},
                                      {"connectionAttemptResult", input.connection_attempt_result}};
    std::vector<DiagnosticCheckResult> items;
    items.push_back(DiagnosticCheckResult::make(
        std::string(kLocalPortOwnerCheck), DiagnosticStatus::Fail, stopped->sentence,
        diagnostic_model::annotate_check_details(std::move(details), "runtime", "high", "connectionAttemptResult")));
    sections.insert(sections.begin(), DiagnosticSection::make(std::string(kRunStopSectionKey),
                                                              std::string(kRunStopSectionTitle), start,
                                                              std::move(items), clock));
}

}  // namespace pyrrox::diagnostic_runner
