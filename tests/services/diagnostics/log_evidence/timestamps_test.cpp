// Line timestamps: RFC 3339, sing-box's offset form, and local slash forms
// read through a zone with one change of offset.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/processes.h"

#include "services/diagnostics/log_evidence/log_timestamps.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using timestamp::Instant;

// A zone whose offset changes once, at `change` (Unix seconds).
class OneChangeZone final : public LocalZone {
public:
    OneChangeZone(std::int64_t before, std::int64_t after, std::int64_t change)
        : before_(before), after_(after), change_(change) {}

    std::vector<Instant> instants_of(const LocalDateTime& t) const override {
        std::int64_t local = timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                             t.minute * 60 + t.second;
        std::vector<Instant> out;
        if (local - before_ < change_) out.push_back({local - before_, t.nanosecond});
        if (local - after_ >= change_) out.push_back({local - after_, t.nanosecond});
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    std::int64_t before_, after_, change_;
};

std::int64_t unix_of(std::int64_t y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return timestamp::days_from_civil(y, m, d) * 86400 + h * 3600 + mi * 60 + s;
}

std::vector<std::string> texts(const std::vector<Instant>& instants) {
    std::vector<std::string> out;
    for (const auto& i : instants) out.push_back(format_log_instant(i).value_or("?"));
    return out;
}

using Texts = std::vector<std::string>;

// UTC+8 throughout.
const OneChangeZone shanghai(8 * 3600, 8 * 3600, 0);
// New York's autumn change: 2025-11-02 06:00 UTC, EDT (-4) to EST (-5).
const OneChangeZone new_york_autumn(-4 * 3600, -5 * 3600, unix_of(2025, 11, 2, 6, 0, 0));
// Its spring change: 2025-03-09 07:00 UTC, EST to EDT.
const OneChangeZone new_york_spring(-5 * 3600, -4 * 3600, unix_of(2025, 3, 9, 7, 0, 0));

TEST(LogEvidenceTimestamps, FormsOfTheFirstTokens) {
    struct Case {
        const char* line;
        Texts expected;
    };
    const Case cases[] = {
        {"+0800 2025-03-14 10:22:33 INFO [1 2ms] x", {"2025-03-14T02:22:33+00:00"}},
        {"-07:00 2025-03-14 10:22:33.5 INFO", {"2025-03-14T17:22:33.500+00:00"}},
        {"-0700 2025-03-14 10:22:33.123456789 INFO", {"2025-03-14T17:22:33.123456789+00:00"}},
        {"+0800 2025-03-14 10:22:33.1234 INFO", {"2025-03-14T02:22:33.123400+00:00"}},
        {"+0800 2025-03-14 10:22:33.1234567890 INFO", {}},
        {"+0800 2025/03/14 10:22:33 INFO", {}},
        {"+0800 2025-02-30 10:22:33 INFO", {}},
        {"+0800 2025-03-14", {}},
        {"2025-03-14T10:22:33Z", {"2025-03-14T10:22:33+00:00"}},
        {"2025-03-14T10:22:33.25+01:00 rest", {"2025-03-14T09:22:33.250+00:00"}},
        {"2025/03/14 10:22:33.123456 [Info] x", {"2025-03-14T02:22:33.123456+00:00"}},
        {"2025/03/14 10:22:33 [Info] x", {"2025-03-14T02:22:33+00:00"}},
        {"2025/03/14 10:22 [Info]", {}},
        {"2025/03/14", {}},
        {"hello", {}},
        {"", {}},
        // The tokens around the date and the time: spaces, tabs and Unicode
        // white space before, between and after them.
        {"2025/03/14 10:22:33", {"2025-03-14T02:22:33+00:00"}},
        {"  2025/03/14 10:22:33 [Info]", {"2025-03-14T02:22:33+00:00"}},
        {"2025/03/14  10:22:33 [Info]", {"2025-03-14T02:22:33+00:00"}},
        {"2025/03/14\t10:22:33.5\t[Info]", {"2025-03-14T02:22:33.500+00:00"}},
        {"2025/03/14 10:22:33\xe3\x80\x80" "[Info]", {"2025-03-14T02:22:33+00:00"}},
        {"2025/03/14\xc2\xa0" "10:22:33 [Info]", {"2025-03-14T02:22:33+00:00"}},
        {"2025/03/14 10:22:33[Info]", {}},
        {"2025/03/14 10:22:33.", {}},
        {"2025/03/14 \t10:22:33", {"2025-03-14T02:22:33+00:00"}},
        {"2025//3/14 10:22:33 [Info]", {}},
        {"2025/13/14 10:22:33 [Info]", {}},
        {"1/2/3/4/56 10:22:33 [Info]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(parse_kernel_log_timestamp(c.line, shanghai)), c.expected) << c.line;
}

TEST(LogEvidenceTimestamps, LocalTimesAcrossAChangeOfOffset) {
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/11/02 01:30:00 [Info]", new_york_autumn)),
              (Texts{"2025-11-02T05:30:00+00:00", "2025-11-02T06:30:00+00:00"}));
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/03/09 02:30:00 [Info]", new_york_spring)), Texts{});
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/03/09 03:30:00 [Info]", new_york_spring)),
              (Texts{"2025-03-09T07:30:00+00:00"}));
    // An offset form does not ask the zone.
    EXPECT_EQ(texts(parse_kernel_log_timestamp("-0400 2025-11-02 01:30:00 INFO", new_york_autumn)),
              (Texts{"2025-11-02T05:30:00+00:00"}));
}

TEST(LogEvidenceTimestamps, TextsOrderAndRange) {
    EXPECT_EQ(kernel_log_line_timestamp_text("2025/03/14 10:22:33.123 [Info]", shanghai), "2025/03/14 10:22:33");
    EXPECT_EQ(kernel_log_line_timestamp_text("+0800 2025-03-14 10:22:33.12 INFO x", shanghai),
              "2025-03-14T02:22:33.120+00:00");
    EXPECT_EQ(kernel_log_line_timestamp_text("+0800 2025-03-14 10:22:3", shanghai), std::nullopt);
    EXPECT_EQ(kernel_log_line_timestamp_text("2025/03/14 10:22:3\xc3\xa9", shanghai), std::nullopt);
    EXPECT_EQ(kernel_log_line_timestamp_text("no timestamp at all here", shanghai), std::nullopt);

    // Xray's local text and sing-box's UTC text compare by instant.
    EXPECT_TRUE(is_timestamp_text_earlier("2025/03/14 10:22:33", "2025-03-14T02:22:34+00:00", shanghai));
    EXPECT_FALSE(is_timestamp_text_earlier("2025/03/14 10:22:33", "2025-03-14T02:22:33+00:00", shanghai));
    EXPECT_TRUE(is_timestamp_text_earlier("abc", "abd", shanghai));
    EXPECT_TRUE(is_timestamp_text_earlier("ab", "abc", shanghai));

    ObservedTimeRange range;
    note_observed_time_range(range, "2025-03-14T02:22:34+00:00", shanghai);
    note_observed_time_range(range, "2025/03/14 10:22:33", shanghai);
    note_observed_time_range(range, "2025-03-14T02:22:35+00:00", shanghai);
    note_observed_time_range(range, "2025-03-14T02:22:34+00:00", shanghai);
    EXPECT_EQ(range.first, "2025/03/14 10:22:33");
    EXPECT_EQ(range.last, "2025-03-14T02:22:35+00:00");
    ObservedTimeRange words;
    for (const char* t : {"m", "b", "z"}) note_observed_time_range(words, t, shanghai);
    EXPECT_EQ(words.first, "b");
    EXPECT_EQ(words.last, "z");
}

// The process's own zone, through the C library's tzdata. A running process
// never sets TZ, so without it this test runs itself again in a child process
// whose environment has TZ=America/New_York, and that copy checks the times.
TEST(LogEvidenceProcessZone, NewYorkFoldAndGap) {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr || std::string_view(tz) != "America/New_York") {
        auto self = platform::current_executable_path();
        ASSERT_TRUE(self) << self.error();
        const auto child = pyrrox::testing::run_process(self->string(), {"--gtest_filter=LogEvidenceProcessZone.NewYorkFoldAndGap"},
                                                {{"TZ", "America/New_York"}});
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/11/02 01:30:00 [Info]")),
              (Texts{"2025-11-02T05:30:00+00:00", "2025-11-02T06:30:00+00:00"}));
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/03/09 02:30:00.25 [Info]")), Texts{});
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/07/01 12:00:00.25 [Info]")),
              (Texts{"2025-07-01T16:00:00.250+00:00"}));
    // The same second read again under another TZ is read in that zone.
    ::setenv("TZ", "UTC0", 1);
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/07/01 12:00:00.75 [Info]")),
              (Texts{"2025-07-01T12:00:00.750+00:00"}));
    ::setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(texts(parse_kernel_log_timestamp("2025/07/01 12:00:00 [Info]")), (Texts{"2025-07-01T16:00:00+00:00"}));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
