/*
 * Parts of the runner's input document are built here from the outcomes of collectors: the
 * collected value when there is one, and a value of fixed shape when the collection failed or was
 * skipped. The builders turn a failure into a well-formed value instead of passing the error on,
 * so the document can still be written as JSON. The current time comes in as an argument, which
 * lets the tests compare whole values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/runner_input_document.h"

namespace pyrrox::one_click {
namespace runner_input_document_test {

using namespace std::chrono_literals;
using json::Value;
using security_posture::FindingSeverity;
using security_posture::SecurityPosture;

constexpr const char* kNow = "2025-03-04T05:06:07+00:00";

// The deadline is the smaller of the remaining budget and ten seconds: 25 s gives 10 s, 4.5 s
// stays 4.5 s. At zero or below there is no deadline at all rather than one of zero length.
TEST(SecurityPostureDeadline, TheBudgetLeftAtMostTenSecondsNoneWhenNothingIsLeft) {
    struct Case {
        std::chrono::nanoseconds remaining;
        std::optional<std::chrono::nanoseconds> deadline;
    };
    const std::vector<Case> cases = {
        {25s, 10s}, {10s, 10s}, {4500ms, 4500ms}, {1ns, 1ns}, {0s, std::nullopt}, {-1s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining.count());
        EXPECT_EQ(security_posture_deadline(c.remaining), c.deadline);
    }
}

TEST(SecurityPostureEvidence, EveryForm) {
    SecurityPosture posture;
    posture.blocked = true;
    posture.findings = {{"missing-kernel-binary", FindingSeverity::high, "C:/Pyrrox/binaries/sing-box.exe"}};
    posture.checked_at = "2025-03-04T05:06:00+00:00";
    // The posture's own checked_at lies seven seconds before kNow, so equality shows that the
    // recorded time is kept and kNow is not written over it.
    EXPECT_EQ(build_security_posture_evidence(posture, kNow), posture.to_value());

    const auto finding = [](const char* code, const std::string& detail) {
        return Value::array({Value{{"code", code}, {"severity", "warn"}, {"detail", detail}}});
    };
    // A failed check is reported as unchecked and not blocked, with the error text kept in a
    // single warning.
    EXPECT_EQ(build_security_posture_evidence(fail("security posture validation deadline exceeded after 10000ms"), kNow),
              (Value{{"checked", false},
                     {"blocked", false},
                     {"findings", finding("security-posture-collection-failed",
                                          "security posture validation deadline exceeded after 10000ms")},
                     {"checkedAt", kNow}}));

    // A path that is no UTF-8 cannot be written out as JSON.
    posture.findings[0].detail = "C:/Pyrrox/\xff/sing-box.exe";
    // The byte 0xFF occurs in no UTF-8 text. posture.blocked is still true here, yet the result
    // says false: the whole posture is replaced, not just the detail that cannot be written.
    const Value unwritable = build_security_posture_evidence(posture, kNow);
    EXPECT_EQ(unwritable["checked"], false);
    EXPECT_EQ(unwritable["blocked"], false);
    EXPECT_EQ(unwritable["checkedAt"], kNow);
    // Stops the test before findings[0] would be read from an empty array.
    ASSERT_EQ(unwritable["findings"].size(), 1u);
    EXPECT_EQ(unwritable["findings"][0]["code"], "security-posture-serialization-failed");
    EXPECT_NE(unwritable["findings"][0]["detail"].get<std::string>().find("UTF-8"), std::string::npos);
    // The replacement must not carry the bad byte over in its detail, or writing it out would fail
    // again.
    EXPECT_NO_THROW((void)unwritable.dump());

    // The keys limited and reason set a skipped check apart from a failed one, which has neither.
    EXPECT_EQ(build_skipped_security_posture(kNow),
              (Value{{"checked", false},
                     {"blocked", false},
                     {"limited", true},
                     {"reason", "diagnostic_budget_exhausted"},
                     {"findings", finding("security-posture-collection-skipped",
                                          "Diagnostic collection budget exhausted before security posture collection")},
                     {"checkedAt", kNow}}));
}

TEST(RunnerInputCollectors, AttemptTraceOptionsEchoAndResourceFolder) {
    // The trace is passed through untouched, an unfamiliar key such as odd included. After a
    // failure the result is an empty history, and the error text appears nowhere in it.
    const Value trace{{"historyCount", 3}, {"attempts", Value::array({1, 2, 3})}, {"odd", true}};
    EXPECT_EQ(attempt_trace_evidence(trace), trace);
    EXPECT_EQ(attempt_trace_evidence(fail("runtime attempt trace mutex poisoned")),
              (Value{{"historyCount", 0},
                     {"historyTruncated", false},
                     {"historySource", "runtime-attempt-trace.jsonl"},
                     {"attempts", Value::array()}}));

    EXPECT_EQ(options_echo_value(DiagnosticRunOptions{}), (Value{{"scope", "full"},
                                                                 {"redaction", "default"},
                                                                 {"allowTemporaryConnection", true},
                                                                 {"timeoutSeconds", 90},
                                                                 {"mediaAbTest", true},
                                                                 {"targetNodeName", nullptr}}));
    DiagnosticRunOptions asked;
    asked.redaction = DiagnosticRedaction::Debug;
    asked.allow_temporary_connection = false;
    asked.timeout_seconds = 5;  // as given, not the budget the run clamps it to
    asked.media_ab_test = false;
    asked.target_node_name = "Tokyo";
    EXPECT_EQ(options_echo_value(asked), (Value{{"scope", "full"},
                                                {"redaction", "debug"},
                                                {"allowTemporaryConnection", false},
                                                {"timeoutSeconds", 5},
                                                {"mediaAbTest", false},
                                                {"targetNodeName", "Tokyo"}}));

    EXPECT_EQ(optional_path_to_text(std::nullopt), std::nullopt);
    EXPECT_EQ(optional_path_to_text(platform::Path("/opt/pyrrox/binaries")), "/opt/pyrrox/binaries");
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, so this path can be written as JSON
    // where the posture detail above could not.
    EXPECT_EQ(optional_path_to_text(platform::Path("/opt/\xff/binaries")), "/opt/\xEF\xBF\xBD/binaries");
}

}  // namespace runner_input_document_test
}  // namespace pyrrox::one_click
