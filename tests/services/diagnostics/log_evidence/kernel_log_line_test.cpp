// The evidence line record, its request id and its JSON form.
#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_line_text.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// Stands in for the machine's own zone, so that local times in the samples give the same instants
// wherever the tests run. It returns exactly one instant for each local time, without the gaps and
// repeated hours of a zone that changes its clocks.
class UtcZone final : public LocalZone {
public:
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
                     t.second,
                 t.nanosecond}};
    }
};

TEST(LogEvidenceLineRecord, RequestId) {
    struct Case {
        const char* line;
        std::optional<std::string> expected;
    };
    // An id is 5 to 20 digits that fill a bracket, without sign or other text, and the first
    // bracket that fits wins. "[ab[12345] [67890]" gives 67890, because the first bracket runs
    // from "[ab" to its "]" and its content is not all digits.
    const Case cases[] = {
        {"[12345] x", "12345"},
        {"[1234] x", std::nullopt},
        {"[123456789012345678901] x", std::nullopt},
        {"[12345678901234567890] x", "12345678901234567890"},
        {"[tun-in] [1234567890] x", "1234567890"},
        {"[3183291431 12ms] x", std::nullopt},
        {"[-12345] [+12345]", std::nullopt},
        {"[ab[12345] [67890]", "67890"},
        {"[12345", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_request_id(c.line), c.expected) << c.line;
}

TEST(LogEvidenceLineRecord, JsonHasFiveKeysAndNullsNeverMissing) {
    UtcZone utc;
    auto bare = read_kernel_log_line("no timestamp", "singbox-access-tail", std::nullopt, utc);
    EXPECT_EQ(json::to_compact(kernel_log_line_to_json(bare)),
              R"({"launchId":null,"line":"no timestamp","requestId":null,"source":"singbox-access-tail","timestamp":null})");

    auto full = read_kernel_log_line(
        "2025/03/14 10:22:33.25 [Info] [1234567890] GET https://h.example/a?key=secret&b=2 done", "singbox-error-mediaLines",
        "launch-7", utc);
    EXPECT_EQ(full.candidate_instants.size(), 1u);
    // With a single candidate instant, the record's timestamp is that candidate.
    EXPECT_EQ(full.timestamp, full.candidate_instants.front());
    EXPECT_EQ(json::to_compact(kernel_log_line_to_json(full)),
              R"({"launchId":"launch-7","line":"2025/03/14 10:22:33.25 [Info] [1234567890] GET https://h.example/a?[REDACTED-QUERY] done","requestId":"1234567890","source":"singbox-error-mediaLines","timestamp":"2025-03-14T10:22:33.250+00:00"})");

    auto whole = read_kernel_log_line("+0800 2025-03-14 10:22:33 INFO x", "s", std::nullopt, utc);
    // 10:22:33 at +0800 becomes 02:22:33, so the offset in the line is used and not the zone
    // passed in. Whole seconds print without a fraction, while .25 above prints as .250.
    EXPECT_EQ(kernel_log_line_to_json(whole)["timestamp"], "2025-03-14T02:22:33+00:00");
}

TEST(LogEvidenceLineText, RedactQueryStringsAndTally) {
    EXPECT_EQ(redact_query_strings("path /a?b=1&c=2 next"), "path /a?[REDACTED-QUERY] next");
    EXPECT_EQ(redact_query_strings("end?"), "end?[REDACTED-QUERY]");
    // Closing quotes and brackets end a query and are kept, so the text around it stays intact.
    EXPECT_EQ(redact_query_strings("\"u?x\" <v?y> [w?z] 'q?r'"),
              "\"u?[REDACTED-QUERY]\" <v?[REDACTED-QUERY]> [w?[REDACTED-QUERY]] 'q?[REDACTED-QUERY]'");
    // The ideographic space also ends a query. The literal is split before "c" because c is a hex
    // digit and would otherwise be read as part of the escape.
    EXPECT_EQ(redact_query_strings("a?b\xe3\x80\x80" "c"), "a?[REDACTED-QUERY]\xe3\x80\x80" "c");
    EXPECT_EQ(redact_query_strings("no query \xef\xbf\xbd"), "no query \xef\xbf\xbd");

    TextTally tally;
    increment_text_tally(tally, "a.example");
    increment_text_tally(tally, "a.example");
    increment_text_tally(tally, "b.example");
    EXPECT_EQ(tally, (TextTally{{"a.example", 2}, {"b.example", 1}}));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
