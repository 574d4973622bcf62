/*
 * Turns the recorded launch audit and the after-connect runtime into two report sections. Each
 * builder notes its start time first, reads counts and words through tolerant lookups, grades them
 * and hands the finished checks to the section factory. The audit grade comes from an ordered rule
 * list that yields status, message and confidence together, while the routing checks are graded
 * inline. The builders share only the count reader and hold no state, so neither depends on the
 * other having run.
 */
#include "services/diagnostics/sections/launch_audit_rules_sections.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// A missing key and a value that cannot be read as an unsigned integer both come back as 0, so
// callers cannot tell "not recorded" from a recorded zero. That is why a null audit needs its own
// rule in audit_verdict.
std::uint64_t unsigned_count_at(const json::Value& object, std::string_view key) {
    const json::Value* value = diagnostic_lookups::find_member(object, key);
    return value == nullptr ? 0 : diagnostic_model::unsigned_integer_value(*value).value_or(0);
}

// Held together so that one rule fixes all three values. The pointers own nothing: they refer to
// string literals, which live as long as the program, and a text built at run time could dangle
// here.
struct AuditVerdict {
    DiagnosticStatus status;
    const char* message;
    const char* confidence;
};

// The first rule that holds; `hiddenCount` decides nothing.
AuditVerdict audit_verdict(const json::Value& audit, std::uint64_t total, std::uint64_t visible_risk) {
    // Has to come first: a null audit gives 0 for each count, so the total == 0 rule below would
    // otherwise grade it as a pass.
    if (audit.is_null()) {
        return {DiagnosticStatus::Limited,
                "External process launch audit snapshot was not included in this diagnostic payload", "medium"};
    }
    // Tested before the total, so an audit with a visibleWindowRiskCount of 2 warns even when its
    // totalCount is 0 or absent.
    if (visible_risk > 0) {
        return {DiagnosticStatus::Warn, "External process launches without hidden-window protection were captured",
                "high"};
    }
    // An absent totalCount also lands here, since it reads as 0. A total of 5 with no risk falls
    // through to the high-confidence pass instead.
    if (total == 0) {
        return {DiagnosticStatus::Pass, "No external process launches were captured in the audit window", "medium"};
    }
    return {DiagnosticStatus::Pass, "External process launches were audited and no visible-window risk was captured",
            "high"};
}

}  // namespace

diagnostic_model::DiagnosticSection build_process_launch_audit_section(const diagnostic_model::RunnerInput& input,
                                                                       const Clock& clock) {
    const auto start = clock.steady_now();
    const json::Value& audit = input.process_launch_audit;
    const std::uint64_t total = unsigned_count_at(audit, "totalCount");
    const std::uint64_t hidden = unsigned_count_at(audit, "hiddenCount");
    const std::uint64_t visible_risk = unsigned_count_at(audit, "visibleWindowRiskCount");
    // Goes into the details only; the verdict never sees it.
    const std::uint64_t recent = diagnostic_model::count_json_items_at(audit, "recentEntries");
    const AuditVerdict verdict = audit_verdict(audit, total, visible_risk);
    // Shows the counts as they were read, so an absent totalCount appears as 0 here while the raw
    // snapshot beside it still shows the gap.
    json::Value details = {
        {"totalCount", total},         {"hiddenCount", hidden}, {"visibleWindowRiskCount", visible_risk},
        {"recentEntryCount", recent},  {"snapshot", audit},
    };
    std::vector<DiagnosticCheckResult> items;
    items.push_back(DiagnosticCheckResult::make(
        "external-process-window-audit", verdict.status, verdict.message,
        diagnostic_model::annotate_check_details(std::move(details), "observability", verdict.confidence,
                                                 "processHelperAudit")));
    return diagnostic_model::DiagnosticSection::make(kProcessLaunchAuditSectionKey, kProcessLaunchAuditSectionTitle,
                                                     start, std::move(items), clock);
}

diagnostic_model::DiagnosticSection build_rules_section(const diagnostic_model::RunnerInput& input,
                                                        const Clock& clock) {
    const auto start = clock.steady_now();
    const json::Value* found = diagnostic_lookups::find_member(input.after_runtime, "routingRuleState");
    // A copy, because the value is moved into a check below while the input is const. A missing
    // member becomes JSON null, which then counts as 0 rules and warns.
    json::Value rule_state = found != nullptr ? *found : json::Value(nullptr);
    // Must be read before rule_state is moved into the "compiled-rules" check.
    const std::uint64_t compiled = unsigned_count_at(rule_state, "compiledRuleCount");
    const std::string* mode_text = diagnostic_lookups::string_member(input.after_runtime, "proxyMode");
    const std::string mode = mode_text != nullptr ? *mode_text : "unknown";

    std::vector<DiagnosticCheckResult> items;
    // The whole || test picks the status, as ?: binds more loosely. The comparison is
    // case-sensitive: "rule" passes, while "Rule" or the fallback "unknown" warns, and the message
    // shows the word as read.
    items.push_back(DiagnosticCheckResult::make(
        "routing-mode", mode == "global" || mode == "rule" ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        "Current routing mode " + mode, json::Value{{"mode", mode}}));
    items.push_back(DiagnosticCheckResult::make("compiled-rules",
                                                compiled == 0 ? DiagnosticStatus::Warn : DiagnosticStatus::Pass,
                                                "Compiled routing rule count " + std::to_string(compiled),
                                                std::move(rule_state)));
    return diagnostic_model::DiagnosticSection::make(kRulesSectionKey, kRulesSectionTitle, start, std::move(items),
                                                     clock);
}

}  // namespace pyrrox::diagnostic_sections
