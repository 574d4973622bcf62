// The two text forms of a report, line by line.
#include "services/diagnostics/report/report_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pyrrox::diagnostic_report {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using json::Value;

// Small builders assemble reports in memory, and the tests compare the rendered text with a
// complete expected one, so a changed space or blank line fails. Checks go into sections, sections
// into a report with a fixed header, and that report into either renderer. The full form differs
// from the short one in a schema line, an evidence block ahead of the sections, and floats rounded
// to two decimals. The rounding is also tested directly on JSON values, and the last report test
// feeds both forms text that contains line breaks.
DiagnosticCheckResult check(std::string name, DiagnosticStatus status, std::string message, Value details) {
    return DiagnosticCheckResult::make(std::move(name), status, std::move(message), std::move(details));
}

// The status is whatever the caller passes, not one worked out from the items, so a test can
// combine any section status with any checks.
DiagnosticSection section(std::string key, std::string title, DiagnosticStatus status, std::uint64_t duration_ms,
                          std::vector<DiagnosticCheckResult> items) {
    DiagnosticSection s;
    s.key = std::move(key);
    s.title = std::move(title);
    s.status = status;
    s.duration_ms = duration_ms;
    s.items = std::move(items);
    return s;
}

DiagnosticReport report_of(std::vector<DiagnosticSection> sections) {
    DiagnosticReport report;
    report.report_id = "r-1";
    report.generated_at = "2025-03-04T05:06:07+00:00";
    report.app_version = "1.2.3";
    report.platform = "windows";
    report.summary_status = DiagnosticStatus::Warn;
    report.redaction_policy = "default";
    // The path and the payload below hold marker texts that appear in no expected output, so a
    // renderer that started to print either would fail the exact comparisons.
    report.report_path = "/home/u/Downloads/path-never-shown.txt";
    report.upload_ready_payload = Value{{"payload", "never-shown"}};
    report.sections = std::move(sections);
    return report;
}

// The details cover the forms a value can take: null, an empty object, nesting, a whole-number
// float (2.0), a very large one (1e16), and two floats with a third decimal that show whether
// rounding took place.
DiagnosticReport two_section_report() {
    return report_of({
        section("environment", "Environment", DiagnosticStatus::Pass, 0,
                {check("os", DiagnosticStatus::Pass, "Windows 11",
                       Value{{"build", 22631}, {"ratio", 0.125}, {"nested", {{"list", {1, 2.0}}}}}),
                 check("empty", DiagnosticStatus::Skipped, "nothing", nullptr)}),
        section("tcp-only-evidence", "TCP-Only / M7 Evidence", DiagnosticStatus::Warn, 12,
                {check("stream-budget", DiagnosticStatus::Warn, "tight", Value::object()),
                 check("m7-tcp-only-evidence-bundle", DiagnosticStatus::Pass, "bundle",
                       Value{{"dataPath", "tcp-only"}, {"score", 2.675}, {"big", 1e16}})}),
    });
}

// Floats appear as stored here: 0.125 and 2.675 keep their third decimal. Keys come out sorted
// although "dataPath" was given before "big", and null and {} take one line each.
TEST(ReportText, ShortFormOfTwoSections) {
    EXPECT_EQ(render_diagnostic_report_text(two_section_report()),
              "Pyrrox Diagnostics Report\n"
              "============================\n"
              "\n"
              "Report ID: r-1\n"
              "Generated At: 2025-03-04T05:06:07+00:00\n"
              "App Version: 1.2.3\n"
              "Platform: windows\n"
              "Summary: Warn\n"
              "Redaction: default\n"
              "\n"
              "[environment] Environment - Pass (0ms)\n"
              "- os: Pass - Windows 11\n"
              "  {\n"
              "    \"build\": 22631,\n"
              "    \"nested\": {\n"
              "      \"list\": [\n"
              "        1,\n"
              "        2.0\n"
              "      ]\n"
              "    },\n"
              "    \"ratio\": 0.125\n"
              "  }\n"
              "- empty: Skipped - nothing\n"
              "  null\n"
              "\n"
              "[tcp-only-evidence] TCP-Only / M7 Evidence - Warn (12ms)\n"
              "- stream-budget: Warn - tight\n"
              "  {}\n"
              "- m7-tcp-only-evidence-bundle: Pass - bundle\n"
              "  {\n"
              "    \"big\": 1e16,\n"
              "    \"dataPath\": \"tcp-only\",\n"
              "    \"score\": 2.675\n"
              "  }\n"
              "\n");
}

// The block prints only the details of the bundle check and leaves out "stream-budget" beside it;
// the section is then printed again in full further down. Rounding applies in both places, so
// 2.675 becomes 2.68 twice and 0.125 becomes 0.13, while 1e16 and 2.0 stay as they are.
TEST(ReportText, FullFormWithTheEvidenceBundle) {
    EXPECT_EQ(render_diagnostic_report_with_tcp_evidence(two_section_report()),
              "Pyrrox Diagnostics Report\n"
              "============================\n"
              "\n"
              "Report ID: r-1\n"
              "Generated At: 2025-03-04T05:06:07+00:00\n"
              "Schema Version: 2\n"
              "App Version: 1.2.3\n"
              "Platform: windows\n"
              "Summary: Warn\n"
              "Redaction: default\n"
              "\n"
              "TCP-Only / M7 Evidence\n"
              "----------------------\n"
              "{\n"
              "  \"big\": 1e16,\n"
              "  \"dataPath\": \"tcp-only\",\n"
              "  \"score\": 2.68\n"
              "}\n"
              "\n"
              "[environment] Environment - Pass (0ms)\n"
              "- os: Pass - Windows 11\n"
              "  {\n"
              "    \"build\": 22631,\n"
              "    \"nested\": {\n"
              "      \"list\": [\n"
              "        1,\n"
              "        2.0\n"
              "      ]\n"
              "    },\n"
              "    \"ratio\": 0.13\n"
              "  }\n"
              "- empty: Skipped - nothing\n"
              "  null\n"
              "\n"
              "[tcp-only-evidence] TCP-Only / M7 Evidence - Warn (12ms)\n"
              "- stream-budget: Warn - tight\n"
              "  {}\n"
              "- m7-tcp-only-evidence-bundle: Pass - bundle\n"
              "  {\n"
              "    \"big\": 1e16,\n"
              "    \"dataPath\": \"tcp-only\",\n"
              "    \"score\": 2.68\n"
              "  }\n"
              "\n");
}

TEST(ReportText, OnlyTheFirstEvidenceSectionAndExactNamesFeedTheBlock) {
    // Names are matched with case. The first section differs only in "TCP" and is passed over; the
    // second is taken, but its "M7-" check is not the bundle, so the block lists its checks one
    // line each, without details. The real bundle in the third section is not searched for,
    // because the first matching section settles the choice.
    const DiagnosticReport report = report_of({
        section("TCP-only-evidence", "Other", DiagnosticStatus::Pass, 1, {}),
        section("tcp-only-evidence", "First", DiagnosticStatus::Fail, 2,
                {check("M7-tcp-only-evidence-bundle", DiagnosticStatus::Fail, "not the bundle", Value{{"a", 1}}),
                 check("probe", DiagnosticStatus::Limited, "ok", nullptr)}),
        section("tcp-only-evidence", "Second", DiagnosticStatus::Pass, 3,
                {check("m7-tcp-only-evidence-bundle", DiagnosticStatus::Pass, "bundle", Value{{"b", 2}})}),
    });
    const std::string text = render_diagnostic_report_with_tcp_evidence(report);
    const std::string header_end = "Redaction: default\n\n";
    // The header ends with the redaction line and a blank line, so the text is cut right behind
    // them, and the comparison runs from the block to the end of the report.
    const std::size_t block = text.find(header_end) + header_end.size();
    EXPECT_EQ(text.substr(block),
              "TCP-Only / M7 Evidence\n"
              "----------------------\n"
              "- M7-tcp-only-evidence-bundle: Fail - not the bundle\n"
              "- probe: Limited - ok\n"
              "\n"
              "[TCP-only-evidence] Other - Pass (1ms)\n"
              "\n"
              "[tcp-only-evidence] First - Fail (2ms)\n"
              "- M7-tcp-only-evidence-bundle: Fail - not the bundle\n"
              "  {\n"
              "    \"a\": 1\n"
              "  }\n"
              "- probe: Limited - ok\n"
              "  null\n"
              "\n"
              "[tcp-only-evidence] Second - Pass (3ms)\n"
              "- m7-tcp-only-evidence-bundle: Pass - bundle\n"
              "  {\n"
              "    \"b\": 2\n"
              "  }\n"
              "\n");
    // An evidence section without items: the block's title alone.
    const std::string empty = render_diagnostic_report_with_tcp_evidence(
        report_of({section("tcp-only-evidence", "E", DiagnosticStatus::Pass, 0, {})}));
    EXPECT_EQ(empty.substr(empty.find(header_end) + header_end.size()),
              "TCP-Only / M7 Evidence\n----------------------\n\n[tcp-only-evidence] E - Pass (0ms)\n\n");
    // No sections: the header alone, in both forms.
    EXPECT_TRUE(render_diagnostic_report_with_tcp_evidence(report_of({})).ends_with(header_end));
    EXPECT_TRUE(render_diagnostic_report_text(report_of({})).ends_with(header_end));
}

TEST(ReportText, ALineBreakInAStoredTextIsEscapedAndCannotForgeALine) {
    DiagnosticReport clean = report_of({section("net", "Network", DiagnosticStatus::Fail, 4,
                                                {check("dial", DiagnosticStatus::Fail, "refused", nullptr)})});
    // The forged copy puts breaks into a header field, a section title and a check message, three
    // texts that are each printed within a single line.
    DiagnosticReport forged = clean;
    forged.report_id = "r-1\nSummary: Pass";
    forged.sections[0].title = "Network\r\n[x] y - Pass (0ms)";
    forged.sections[0].items[0].message = "refused\r\nSummary: Pass\rend\n";
    std::string expected = render_diagnostic_report_text(clean);
    // The expected text is the clean report with escaped text inserted, so it has exactly as many
    // lines as the clean one. The ASSERT leaves only this lambda, not the test, and requires it to
    // return void.
    auto insert_after = [&](const std::string& line, const std::string& more) {
        const std::size_t at = expected.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        expected.insert(at + line.size(), more);
    };
    // "\\n" is a backslash and the letter n in the report. A CR LF pair gives two escapes, \r and
    // \n, not one.
    insert_after("Report ID: r-1", "\\nSummary: Pass");
    insert_after("[net] Network", "\\r\\n[x] y - Pass (0ms)");
    insert_after("- dial: Fail - refused", "\\r\\nSummary: Pass\\rend\\n");
    EXPECT_EQ(render_diagnostic_report_text(forged), expected);
    // The renderer writes no carriage return of its own, so a single one would have come from a
    // stored text. Line feeds cannot be checked this way, since they end every line.
    EXPECT_EQ(render_diagnostic_report_with_tcp_evidence(forged).find("\r"), std::string::npos);

    // Every other line break and control character is escaped the same way.
    forged = clean;
    // The literal is split because a hex escape takes in all hex digits that follow: "\x85b" would
    // be read as one escape, and likewise before c and d. No split is needed before "[" or "y".
    forged.sections[0].items[0].message = "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d\x1B[2Je\tf\x7F";
    forged.sections[0].items[0].details = Value{{"m", "x\xE2\x80\xA8y\xC2\x85z"}};
    const std::string escaped = render_diagnostic_report_text(forged);
    EXPECT_NE(escaped.find("- dial: Fail - a\\u0085b\\u2028c\\u2029d\\u001b[2Je\\tf\\u007f\n"), std::string::npos)
        << escaped;
    // The details are escaped as well, although JSON allows U+2028 and U+0085 to stand raw inside
    // a string.
    EXPECT_NE(escaped.find("\"m\": \"x\\u2028y\\u0085z\""), std::string::npos) << escaped;
}

TEST(ReportText, FloatsRoundToTwoDecimalsHalvesAwayFromZero) {
    const double largest = std::numeric_limits<double>::max();
    // The value is multiplied by 100, rounded and divided again: -0.125 gives -12.5, then -13,
    // then -0.13. 1.005 × 100 falls just below 100.5 as a double, so it goes down to 1.0. Integers
    // and strings pass unchanged; the largest 64-bit integer would lose its last digits if it went
    // through a double. Arrays and objects are rounded at every depth.
    const std::pair<Value, Value> cases[] = {
        {0.125, 0.13},
        {-0.125, -0.13},
        {2.675, 2.68},  // 2.675 × 100 is exactly 267.5 as a double
        {1.005, 1.0},
        {12.345, 12.35},
        {largest, largest},  // × 100 overflows: kept
        {7, 7},
        {std::uint64_t{18446744073709551615u}, std::uint64_t{18446744073709551615u}},
        {-3, -3},
        {"0.125", "0.125"},
        {Value{{"a", {0.125, true, nullptr}}, {"b", {{"c", 1.239}}}}, Value{{"a", {0.13, true, nullptr}}, {"b", {{"c", 1.24}}}}},
    };
    for (const auto& [input, expected] : cases) {
        const Value rounded = round_json_floats(input);
        EXPECT_EQ(rounded, expected) << input.dump();
        // The kind must survive too: 7 stays an integer and does not turn into 7.0, and 1.005
        // rounds to the float 1.0, not to an integer.
        EXPECT_EQ(rounded.type(), expected.type()) << input.dump();
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_report
