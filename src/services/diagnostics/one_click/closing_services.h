// What the run's closing stretch reaches beyond its snapshot phases; the real
// ones by default (`standard_closing_services`), doubles in tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/kernel/security_posture/security_posture.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

struct ClosingServices {
    // `validate_security_posture_with_deadline` on the resource folder.
    std::function<Result<security_posture::SecurityPosture>(const std::optional<platform::Path>& resource_folder,
                                                            std::chrono::nanoseconds deadline)>
        validate_posture;
    std::function<Result<json::Value>()> attempt_trace;  // `snapshot_runtime_attempt_trace`
    std::function<json::Value()> launch_audit;           // `snapshot_process_launch_audit`
    std::function<json::Value()> session_trace;          // `build_session_trace_section`
    std::function<json::Value()> cache_clear;            // `build_cache_clear_maintenance_evidence`
    // `build_diagnostic_report_with_fallback` with the shell's resource folder lookup.
    std::function<diagnostic_model::DiagnosticReport(json::Value document)> build_report;
};
ClosingServices standard_closing_services(OneClickHost& host);

}  // namespace pyrrox::one_click
