/*
 * Turns the run's options, security posture, attempt trace and resource folder into values for the
 * runner input document. A failure in one of the JSON collectors becomes a fallback value instead
 * of an error, so the document can still be built. The deadline is worked out first, and its
 * absence means that the posture is to be skipped.
 */
#include "services/diagnostics/one_click/runner_input_document.h"

#include <algorithm>

#include "vocabulary/utf8_lossy.h"

namespace pyrrox::one_click {

namespace {

// `checked` false together with `blocked` false means that nothing was established, not that the
// posture was found good. The single finding says why.
json::Value posture_fallback(std::string_view code, std::string detail, std::string_view checked_at) {
    return json::Value{
        {"checked", false},
        {"blocked", false},
        {"findings", json::Value::array({json::Value{{"code", std::string(code)}, {"severity", "warn"}, {"detail", detail}}})},
        {"checkedAt", std::string(checked_at)}};
}

}  // namespace

json::Value options_echo_value(const DiagnosticRunOptions& options) {
    auto echoed = options.to_value();
    // Options that cannot be written echo as an empty object.
    return echoed ? std::move(echoed).value() : json::Value::object();
}

std::optional<std::chrono::nanoseconds> security_posture_deadline(std::chrono::nanoseconds remaining) {
    // Zero counts as nothing left, and so does an overrun. With 3 s remaining the answer is 3 s;
    // with 25 s it is capped at `kPostureDeadline`.
    if (remaining <= std::chrono::nanoseconds::zero()) return std::nullopt;
    return std::min<std::chrono::nanoseconds>(remaining, security_posture::kPostureDeadline);
}

json::Value build_security_posture_evidence(const Result<security_posture::SecurityPosture>& validated,
                                            std::string_view checked_at) {
    if (!validated) return posture_fallback("security-posture-collection-failed", validated.error(), checked_at);
    json::Value value = validated->to_value();
    // This dump is only a trial and its text is thrown away. It makes invalid UTF-8 throw here,
    // where a fallback can replace the value, and not later when the whole document is written.
    try {
        (void)value.dump();
    } catch (const json::Value::exception& error) {
        // A finding's detail is a path, which need not be UTF-8.
        return posture_fallback("security-posture-serialization-failed", error.what(), checked_at);
    }
    return value;
}

json::Value build_skipped_security_posture(std::string_view checked_at) {
    json::Value value = posture_fallback("security-posture-collection-skipped",
                                         "Diagnostic collection budget exhausted before security posture collection",
                                         checked_at);
    // These two keys are added only for a skip, which tells a spent budget apart from a collection
    // that ran and failed.
    value["limited"] = true;
    value["reason"] = "diagnostic_budget_exhausted";
    return value;
}

json::Value attempt_trace_evidence(const Result<json::Value>& trace) {
    if (trace) return *trace;
    return json::Value{{"historyCount", 0},
                       {"historyTruncated", false},
                       {"historySource", "runtime-attempt-trace.jsonl"},
                       {"attempts", json::Value::array()}};
}

std::optional<std::string> optional_path_to_text(const std::optional<platform::Path>& folder) {
    if (!folder) return std::nullopt;
    return utf8::decode_lossy(folder->string());
}

}  // namespace pyrrox::one_click
