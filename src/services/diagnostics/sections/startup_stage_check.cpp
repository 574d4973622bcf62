#include <cstdint>
#include <optional>
#include <string_view>

#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/runtime_takeover_checks.h"
#include "services/diagnostics/sections/section_json.h"
#include "services/diagnostics/sections/startup_stages.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr std::uint64_t kStageWarnMs = 12'000;
constexpr std::uint64_t kStageFailMs = 45'000;

bool is_total(const StartupStage& stage) {
    return stage.name == "total" || stage.name == "totalConnect";
}

// The longest stage, the later of equal ones; totals only when nothing else is.
const StartupStage* find_slowest(const std::vector<StartupStage>& stages) {
    const StartupStage* slowest = nullptr;
    for (const StartupStage& stage : stages) {
        if (!is_total(stage) && (slowest == nullptr || stage.duration_ms >= slowest->duration_ms)) slowest = &stage;
    }
    if (slowest != nullptr) return slowest;
    for (const StartupStage& stage : stages) {
        if (slowest == nullptr || stage.duration_ms >= slowest->duration_ms) slowest = &stage;
    }
    return slowest;
}

}  // namespace

DiagnosticCheckResult build_startup_stage_check(const diagnostic_model::RunnerInput& input) {
    const json::Value timing = copy_at_path(input.after_runtime, {"startupTiming"});
    const std::vector<StartupStage> stages = startup_stage_durations(timing);
    const StartupStage* slowest = find_slowest(stages);

    DiagnosticStatus status = DiagnosticStatus::Limited;
    std::string_view message = "Runtime startupTiming was not captured for this diagnostic run";
    if (slowest != nullptr && slowest->duration_ms >= kStageFailMs) {
        status = DiagnosticStatus::Fail;
        message = "A runtime startup stage exceeded the 45s failure threshold";
    } else if (slowest != nullptr && slowest->duration_ms >= kStageWarnMs) {
        status = DiagnosticStatus::Warn;
        message = "A runtime startup stage exceeded the 12s warning threshold";
    } else if (slowest != nullptr) {
        status = DiagnosticStatus::Pass;
        message = "Runtime startup stage timing is within the expected range";
    }

    auto total_connect = stage_milliseconds(timing, "totalConnectMs");
    if (!total_connect) total_connect = stage_milliseconds(timing, "totalMs");
    json::Value details = json::Value::object();
    details["slowestStage"] = slowest == nullptr ? json::Value(nullptr) : json::Value(slowest->name);
    details["slowestStageMs"] = slowest == nullptr ? json::Value(nullptr) : json::Value(slowest->duration_ms);
    details["totalConnectMs"] = value_or_null(total_connect);
    details["stageCount"] = stages.size();
    details["startupTiming"] = timing;
    details["errorClass"] = slowest == nullptr ? json::Value("observability_limited") : json::Value(nullptr);
    details["errorStage"] = details["slowestStage"];
    return DiagnosticCheckResult::make(
        "startup-stage-slowest", status, std::string(message),
        diagnostic_model::annotate_check_details(std::move(details), slowest ? "performance" : "observability",
                                                 slowest ? "high" : "medium", "runtimeState"));
}

}  // namespace pyrrox::diagnostic_sections
