// The small collectors that exist only for the runner input document: the
// options echo, the security posture evidence in its four forms and the
// deadline it is collected under, the attempt-trace evidence and the
// resource folder as text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/diagnostics/one_click/run_options.h"
#include "services/kernel/security_posture/security_posture.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// The six options as the run holds them (`timeoutSeconds` as given).
json::Value options_echo_value(const DiagnosticRunOptions& options);

// The posture's deadline: the budget left, at most 10 s; none when nothing is
// left, and then no validation runs.
std::optional<std::chrono::nanoseconds> security_posture_deadline(std::chrono::nanoseconds remaining);

// Collected: the posture's value form, when it can be written out as JSON;
// otherwise "security-posture-serialization-failed" with the writer's text.
// A failed validation: "security-posture-collection-failed" with its text.
// `checked_at` stamps the two fallback forms.
json::Value build_security_posture_evidence(const Result<security_posture::SecurityPosture>& validated,
                                            std::string_view checked_at);
// No budget left: `limited` with "diagnostic_budget_exhausted" and its finding.
json::Value build_skipped_security_posture(std::string_view checked_at);

// The attempt trace unchanged, or the empty history when it could not be read.
json::Value attempt_trace_evidence(const Result<json::Value>& trace);

// The folder's path as display text (invalid UTF-8 replaced), or none.
std::optional<std::string> optional_path_to_text(const std::optional<platform::Path>& folder);

}  // namespace pyrrox::one_click
