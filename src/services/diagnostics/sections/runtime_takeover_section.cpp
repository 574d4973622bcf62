#include "services/diagnostics/sections/runtime_takeover_section.h"

#include <string>
#include <vector>

#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/sections/runtime_takeover_checks.h"
#include "services/diagnostics/sections/section_json.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

DiagnosticCheckResult check_runtime_state(const diagnostic_model::RunnerInput& input) {
    const json::Value& runtime = input.after_runtime;
    const std::string status =
        diagnostic_model::first_string_field(runtime, {"runtimeStatus"}).value_or("unknown");
    const std::string phase = diagnostic_model::first_string_field(runtime, {"runtimeUiPhase"}).value_or("unknown");
    const bool active = diagnostic_model::read_bool_field(runtime, {"sessionActive"}).value_or(false);
    json::Value details = json::Value::object();
    details["runtimeStatus"] = status;
    details["runtimeUiPhase"] = phase;
    details["proxyStatus"] = string_or_null(runtime, "proxyStatus");
    details["sessionActive"] = active;
    details["failureReason"] = string_or_null(runtime, "failureReason");
    details["connectionAttemptResult"] = input.connection_attempt_result;
    return DiagnosticCheckResult::make("runtime-state", active ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
                                       "Runtime state " + status + " / " + phase, std::move(details));
}

DiagnosticCheckResult check_tun_baseline(const json::Value& runtime) {
    json::Value baseline = copy_at_path(runtime, {"sessionBaseline"});
    // Ordinary proxy egress: the kernel resolves and the OS routes, so no
    // physical baseline is taken.
    const bool kernel_managed_proxy =
        diagnostic_evaluation::string_at_path(runtime, {"proxyType"}) == "proxy" &&
        diagnostic_evaluation::string_at_path(runtime, {"dnsState", "resolverOwner"}) == "sing-box";
    if (!baseline.is_null()) {
        return DiagnosticCheckResult::make("tun-baseline", DiagnosticStatus::Pass, "Session baseline check",
                                           std::move(baseline));
    }
    if (kernel_managed_proxy) {
        return DiagnosticCheckResult::make(
            "tun-baseline", DiagnosticStatus::Limited,
            "Physical network observation is unavailable; ordinary proxy egress is core/OS managed", nullptr);
    }
    return DiagnosticCheckResult::make("tun-baseline", DiagnosticStatus::Warn, "Session baseline check", nullptr);
}

DiagnosticCheckResult check_enforcement(const json::Value& runtime) {
    json::Value state = copy_at_path(runtime, {"enforcementState"});
    const bool routes_applied = diagnostic_model::read_bool_field(state, {"routesApplied"}).value_or(false);
    return DiagnosticCheckResult::make("enforcement", routes_applied ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
                                       "Route and takeover state", std::move(state));
}

}  // namespace

diagnostic_model::DiagnosticSection build_runtime_takeover_section(const diagnostic_model::RunnerInput& input,
                                                                   const Clock& clock) {
    const auto start = clock.steady_now();
    std::vector<DiagnosticCheckResult> items;
    items.push_back(check_runtime_state(input));
    items.push_back(check_tun_baseline(input.after_runtime));
    items.push_back(check_enforcement(input.after_runtime));
    items.push_back(build_dns_protection_check(input));
    items.push_back(build_ip_strategy_check(input));
    items.push_back(build_connection_timing_check(input));
    items.push_back(build_startup_stage_check(input));
    return diagnostic_model::DiagnosticSection::make(kRuntimeTakeoverSectionKey, kRuntimeTakeoverSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
