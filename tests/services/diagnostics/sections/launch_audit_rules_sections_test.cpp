// The launch audit section's first-match rules (null before any count, the
// risk rule before the empty one, counts only as non-negative integers) over
// hand-made audits and over the process-wide audit after a hidden launch; the
// rules section's exact modes and whole rule state.
#include "services/diagnostics/sections/launch_audit_rules_sections.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/text_reader.h"
#include "services/common/process_helper/launch_audit.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections {
namespace launch_audit_rules_sections_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

Value parsed(const std::string& text) { return *json::parse(text); }

DiagnosticCheckResult audit_check(const Value& audit) {
    RunnerInput input;
    input.process_launch_audit = audit;
    FakeTime time;
    const DiagnosticSection section = build_process_launch_audit_section(input, time);
    EXPECT_EQ(section.key, "process-launch-audit");
    EXPECT_EQ(section.title, "External Process Launch Audit");
    EXPECT_EQ(section.items.size(), 1u);
    return section.items.at(0);
}

TEST(ProcessLaunchAuditSection, FirstMatchingRuleAndCounts) {
    const char* missing = "External process launch audit snapshot was not included in this diagnostic payload";
    const char* risk = "External process launches without hidden-window protection were captured";
    const char* none = "No external process launches were captured in the audit window";
    const char* audited = "External process launches were audited and no visible-window risk was captured";
    const struct {
        const char* audit;
        DiagnosticStatus status;
        const char* message;
        const char* confidence;
        int total, hidden, risk, recent;
    } rows[] = {
        {"null", DiagnosticStatus::Limited, missing, "medium", 0, 0, 0, 0},
        {"{}", DiagnosticStatus::Pass, none, "medium", 0, 0, 0, 0},
        {R"({"totalCount":5,"hiddenCount":5,"visibleWindowRiskCount":0})", DiagnosticStatus::Pass, audited, "high", 5,
         5, 0, 0},
        {R"({"totalCount":0,"visibleWindowRiskCount":1})", DiagnosticStatus::Warn, risk, "high", 0, 0, 1, 0},
        {R"({"totalCount":2,"visibleWindowRiskCount":1.0,"recentEntries":{"a":1}})", DiagnosticStatus::Pass, audited,
         "high", 2, 0, 0, 1},
        {R"({"totalCount":-1,"visibleWindowRiskCount":-1,"recentEntries":"x"})", DiagnosticStatus::Pass, none,
         "medium", 0, 0, 0, 0},
        // hiddenCount decides nothing.
        {R"({"hiddenCount":3,"recentEntries":[{},{}]})", DiagnosticStatus::Pass, none, "medium", 0, 3, 0, 2},
        {"7", DiagnosticStatus::Pass, none, "medium", 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.audit);
        const Value audit = parsed(row.audit);
        const DiagnosticCheckResult check = audit_check(audit);
        EXPECT_EQ(check.name, "external-process-window-audit");
        EXPECT_EQ(check.status, row.status);
        EXPECT_EQ(check.message, row.message);
        const Value expected = {
            {"totalCount", row.total},
            {"hiddenCount", row.hidden},
            {"visibleWindowRiskCount", row.risk},
            {"recentEntryCount", row.recent},
            {"snapshot", audit},
            {"reasonCategory", "observability"},
            {"confidence", row.confidence},
            {"evidenceSource", "processHelperAudit"},
        };
        EXPECT_EQ(check.details, expected);
    }
}

TEST(ProcessLaunchAuditSection, TheProcessWideAuditAfterAHiddenLaunch) {
    process_helper::record_process_launch_audit(R"(C:\Pyrrox\core\sing-box.exe)", {"version"},
                                                "diagnostics.sing-box-version");
    const Value snapshot = process_helper::snapshot_process_launch_audit();
    const DiagnosticCheckResult check = audit_check(snapshot);
    EXPECT_EQ(check.status, DiagnosticStatus::Pass);
    EXPECT_EQ(check.message, "External process launches were audited and no visible-window risk was captured");
    EXPECT_EQ(check.details["confidence"], "high");
    EXPECT_EQ(check.details["snapshot"], snapshot);
    EXPECT_GE(check.details["recentEntryCount"].get<std::uint64_t>(), 1u);
}

TEST(RulesSection, ExactModesAndTheWholeRuleState) {
    const struct {
        const char* after_runtime;
        DiagnosticStatus mode_status;
        const char* mode_message;
        const char* mode;
        DiagnosticStatus rules_status;
        const char* rules_message;
        const char* rules_details;
    } rows[] = {
        {R"({"proxyMode":"rule","routingRuleState":{"compiledRuleCount":12,"source":"remote"}})",
         DiagnosticStatus::Pass, "Current routing mode rule", "rule", DiagnosticStatus::Pass,
         "Compiled routing rule count 12", R"({"compiledRuleCount":12,"source":"remote"})"},
        {R"({"proxyMode":"global","routingRuleState":{"compiledRuleCount":0}})", DiagnosticStatus::Pass,
         "Current routing mode global", "global", DiagnosticStatus::Warn, "Compiled routing rule count 0",
         R"({"compiledRuleCount":0})"},
        {R"({"proxyMode":"Global","routingRuleState":{"compiledRuleCount":3.0}})", DiagnosticStatus::Warn,
         "Current routing mode Global", "Global", DiagnosticStatus::Warn, "Compiled routing rule count 0",
         R"({"compiledRuleCount":3.0})"},
        {R"({"routingRuleState":"none"})", DiagnosticStatus::Warn, "Current routing mode unknown", "unknown",
         DiagnosticStatus::Warn, "Compiled routing rule count 0", R"("none")"},
        {R"({"proxyMode":""})", DiagnosticStatus::Warn, "Current routing mode ", "", DiagnosticStatus::Warn,
         "Compiled routing rule count 0", "null"},
        {R"({"proxyMode":7})", DiagnosticStatus::Warn, "Current routing mode unknown", "unknown",
         DiagnosticStatus::Warn, "Compiled routing rule count 0", "null"},
        {"[1]", DiagnosticStatus::Warn, "Current routing mode unknown", "unknown", DiagnosticStatus::Warn,
         "Compiled routing rule count 0", "null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.after_runtime);
        RunnerInput input;
        input.after_runtime = parsed(row.after_runtime);
        FakeTime time;
        const DiagnosticSection section = build_rules_section(input, time);
        EXPECT_EQ(section.key, "rules");
        EXPECT_EQ(section.title, "Routing Rules");
        ASSERT_EQ(section.items.size(), 2u);
        EXPECT_EQ(section.items[0].name, "routing-mode");
        EXPECT_EQ(section.items[0].status, row.mode_status);
        EXPECT_EQ(section.items[0].message, row.mode_message);
        EXPECT_EQ(section.items[0].details, (Value{{"mode", row.mode}}));
        EXPECT_EQ(section.items[1].name, "compiled-rules");
        EXPECT_EQ(section.items[1].status, row.rules_status);
        EXPECT_EQ(section.items[1].message, row.rules_message);
        EXPECT_EQ(section.items[1].details, parsed(row.rules_details));
    }
}

}  // namespace launch_audit_rules_sections_test
}  // namespace pyrrox::diagnostic_sections
