/*
 * Takes the diagnostic report model from single statuses up to a whole report and back. Check
 * results are gathered in a section, which rolls their statuses up to one and measures its
 * duration on a clock passed in; sections go into a report, which is written as text or as a JSON
 * value and read again from both. A fake clock keeps the durations independent of real time. The
 * refusal cases pin the exact failure texts, so a change of wording breaks them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/report.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_model {
namespace report_model_test {

using namespace std::chrono_literals;
using json::Value;
using S = DiagnosticStatus;

// A text that fails to parse leaves no value to dereference, so even the documents of the refusal
// cases are valid JSON, just of the wrong shape.
Value parsed(std::string_view text) { return *json::parse(text); }

TEST(DiagnosticStatusWords, TextsNamesAndRanks) {
    struct Case {
        S status;
        const char* text;
        const char* name;
        int rank;
    };
    // Skipped ranks 0, below Pass, so a skipped check does not hide another outcome. The lowercase
    // text is the form used in written records; the capitalised display name is refused when read
    // back as a status.
    const Case cases[] = {{S::Pass, "pass", "Pass", 1},
                          {S::Limited, "limited", "Limited", 2},
                          {S::Warn, "warn", "Warn", 3},
                          {S::Fail, "fail", "Fail", 4},
                          {S::Skipped, "skipped", "Skipped", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(json_text(c.status), c.text);
        EXPECT_EQ(display_name(c.status), c.name);
        EXPECT_EQ(rank(c.status), c.rank) << c.text;
    }
}

TEST(DiagnosticStatusRollUp, HighestRankWinsAndSkippedRanksLowest) {
    struct Case {
        std::vector<S> statuses;
        S rolled;
    };
    // An empty list gives Pass, but a list of nothing except skipped checks stays Skipped. A
    // maximum that started from Pass would turn the second into Pass, and one that started from
    // Skipped would turn the first into Skipped.
    const Case cases[] = {
        {{}, S::Pass},
        {{S::Skipped}, S::Skipped},
        {{S::Skipped, S::Skipped}, S::Skipped},
        {{S::Skipped, S::Pass, S::Skipped}, S::Pass},
        {{S::Pass, S::Skipped}, S::Pass},
        {{S::Limited, S::Warn, S::Pass}, S::Warn},
        {{S::Warn, S::Limited}, S::Warn},
        {{S::Fail, S::Limited, S::Warn, S::Skipped}, S::Fail},
        {{S::Limited, S::Warn, S::Fail, S::Pass}, S::Fail},
    };
    for (const Case& c : cases) EXPECT_EQ(roll_up(c.statuses), c.rolled) << c.statuses.size();
}

DiagnosticCheckResult check(S status) { return DiagnosticCheckResult::make("c", status, "m", nullptr); }

TEST(DiagnosticSectionMake, RollsUpItemsAndCountsWholeMillisecondsOnTheClock) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::chrono::nanoseconds start_after;  // a start read later than now
        std::uint64_t duration_ms;
    };
    // Parts of a millisecond are dropped, not rounded: 1900us gives 1. In the last case the start
    // lies 5ms after the clock's reading, and the negative difference must give 0 instead of
    // wrapping to a huge unsigned number.
    const Case cases[] = {{0ns, 0ns, 0},
                          {900us, 0ns, 0},
                          {1900us, 0ns, 1},
                          {2s + 999999ns, 0ns, 2000},
                          {0ns, 5ms, 0}};
    for (const Case& c : cases) {
        testing::FakeTime time;
        // The start is taken before the clock moves and make reads the clock afterwards, so the
        // section sees elapsed minus start_after. Advancing after make would leave the durations
        // at 0.
        const auto start = time.steady_now() + c.start_after;
        time.advance(c.elapsed);
        auto section = DiagnosticSection::make("environment", "Environment", start,
                                               {check(S::Pass), check(S::Limited), check(S::Skipped)}, time);
        EXPECT_EQ(section.duration_ms, c.duration_ms) << c.elapsed.count();
        // Pass has rank 1, Limited 2 and Skipped 0, so Limited wins.
        EXPECT_EQ(section.status, S::Limited);
        EXPECT_EQ(section.key, "environment");
        EXPECT_EQ(section.title, "Environment");
        EXPECT_EQ(section.items.size(), 3u);
    }
    testing::FakeTime time;
    EXPECT_EQ(DiagnosticSection::make("k", "t", time.steady_now(), {}, time).status, S::Pass);
}

TEST(DiagnosticSectionMake, ExtremeReadingsDoNotOverflow) {
    using TP = std::chrono::steady_clock::time_point;
    // The two ends of a signed 64-bit nanosecond clock lie 2^64 - 1 ns apart, more than a signed
    // difference can hold. The expected result is that span divided by 1000000, which is
    // 18446744073709 ms.
    EXPECT_EQ(whole_milliseconds_between(TP::min(), TP::max()),
              std::numeric_limits<std::uint64_t>::max() / 1'000'000);
    EXPECT_EQ(whole_milliseconds_between(TP::max(), TP::min()), 0u);
}

TEST(CheckAnnotation, SetsTheThreeKeysOnAnObjectOrWrapsTheValue) {
    struct Case {
        const char* details;
        const char* annotated;
    };
    // Anything but an object, null included, is put under value so that the three keys have an
    // object to sit in. In the last case the object's own value 7 is left alone, while its
    // confidence low is overwritten with high.
    const Case cases[] = {
        {"null", R"({"value":null,"reasonCategory":"network","confidence":"high","evidenceSource":"a+b"})"},
        {"[1,2]", R"({"value":[1,2],"reasonCategory":"network","confidence":"high","evidenceSource":"a+b"})"},
        {R"("text")", R"({"value":"text","reasonCategory":"network","confidence":"high","evidenceSource":"a+b"})"},
        {R"({"confidence":"low","value":7,"kept":true})",
         R"({"value":7,"kept":true,"reasonCategory":"network","confidence":"high","evidenceSource":"a+b"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(annotate_check_details(parsed(c.details), "network", "high", "a+b"), parsed(c.annotated))
            << c.details;
    }
}

DiagnosticReport sample_report() {
    // Fields are set directly instead of through DiagnosticSection::make, which gives the section
    // a fixed duration without a clock. report_path is left unset and is expected as an empty text
    // in both written forms.
    DiagnosticReport report;
    report.report_id = "20250304050607-42";
    report.generated_at = "2025-03-04T05:06:07+00:00";
    report.app_version = "1.4.2";
    report.platform = "windows";
    report.summary_status = S::Warn;
    DiagnosticSection section;
    section.key = "environment";
    section.title = "Environment";
    section.status = S::Warn;
    section.duration_ms = 12;
    // The key b is given before a here, as z is before y in the payload, so that sorting shows in
    // the written forms.
    section.items.push_back(DiagnosticCheckResult::make("tun-adapter-after-connect", S::Warn, "The adapter is late.",
                                                        parsed(R"({"b":1,"a":null})")));
    report.sections.push_back(section);
    report.redaction_policy = "Secrets are redacted.";
    report.upload_ready_payload = parsed(R"({"z":true,"y":[]})");
    return report;
}

TEST(DiagnosticReportForms, RecordTextKeepsDeclaredOrderAndTheValueSortsKeys) {
    const DiagnosticReport report = sample_report();
    // Record fields come out in declared order, yet the keys inside the free values, details and
    // uploadReadyPayload, are sorted.
    EXPECT_EQ(report.serialize(),
              R"({"reportId":"20250304050607-42","generatedAt":"2025-03-04T05:06:07+00:00","appVersion":"1.4.2",)"
              R"("platform":"windows","summaryStatus":"warn","sections":[{"key":"environment","title":"Environment",)"
              R"("status":"warn","durationMs":12,"items":[{"name":"tun-adapter-after-connect","status":"warn",)"
              R"("message":"The adapter is late.","details":{"a":null,"b":1}}]}],"reportPath":"",)"
              R"("redactionPolicy":"Secrets are redacted.","uploadReadyPayload":{"y":[],"z":true}})");
    auto value = report.to_value();
    ASSERT_TRUE(value) << value.error();
    // Here the record fields are sorted too, also in the nested records: durationMs now comes
    // ahead of items and key.
    EXPECT_EQ(json::to_compact(*value),
              R"({"appVersion":"1.4.2","generatedAt":"2025-03-04T05:06:07+00:00","platform":"windows",)"
              R"("redactionPolicy":"Secrets are redacted.","reportId":"20250304050607-42","reportPath":"",)"
              R"("sections":[{"durationMs":12,"items":[{"details":{"a":null,"b":1},"message":"The adapter is late.",)"
              R"("name":"tun-adapter-after-connect","status":"warn"}],"key":"environment","status":"warn",)"
              R"("title":"Environment"}],"summaryStatus":"warn","uploadReadyPayload":{"y":[],"z":true}})");

    // Both forms read back as the same report.
    auto from_value = DiagnosticReport::from_value(*value);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, report);
    auto from_text = DiagnosticReport::deserialize(report.serialize());
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, report);
}

TEST(DiagnosticRecordRead, ArrayAndObjectForms) {
    // In the array form position replaces the key: key, title, status, duration and items, in that
    // order.
    auto section = DiagnosticSection::from_value(parsed(R"(["dns", "DNS", "warn", 12, []])"));
    ASSERT_TRUE(section) << section.error();
    EXPECT_EQ(section->key, "dns");
    EXPECT_EQ(section->title, "DNS");
    EXPECT_EQ(section->status, S::Warn);
    EXPECT_EQ(section->duration_ms, 12u);
    EXPECT_TRUE(section->items.empty());

    // Any key order, unknown keys skipped, the status also as a unit variant.
    auto item = DiagnosticCheckResult::from_value(
        parsed(R"({"details":[1],"extra":0,"message":"m","status":{"skipped":null},"name":"n"})"));
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(*item, DiagnosticCheckResult::make("n", S::Skipped, "m", parsed("[1]")));
    // The same check by position, with the status as a plain text; both status spellings must give
    // an equal record.
    auto as_array = DiagnosticCheckResult::from_value(parsed(R"(["n", "skipped", "m", [1]])"));
    ASSERT_TRUE(as_array) << as_array.error();
    EXPECT_EQ(*as_array, *item);
}

TEST(DiagnosticRecordRead, RefusesWrongShapesWithTheReadersText) {
    struct Case {
        const char* what;
        std::function<std::string(const Value&)> read;
        const char* document;
        const char* failure;
    };
    // Turns either outcome into a text for the table: the reader's error, or "(read)" for an
    // accepted document. That word matches none of the expected failures, so a wrongly accepted
    // document fails its case.
    auto check_of = [](const Value& v) {
        auto r = DiagnosticCheckResult::from_value(v);
        return r ? std::string("(read)") : r.error();
    };
    auto section_of = [](const Value& v) {
        auto r = DiagnosticSection::from_value(v);
        return r ? std::string("(read)") : r.error();
    };
    auto report_of = [](const Value& v) {
        auto r = DiagnosticReport::from_value(v);
        return r ? std::string("(read)") : r.error();
    };
    // An array left open after the first four report fields and completed below: four more
    // elements make 8, six make 10, against the 9 a report has. The completed strings must outlive
    // the table, which keeps their c_str pointers.
    const std::string report_prefix = R"(["id","at","1","windows",)";
    const std::string report8 = report_prefix + R"("pass",[],"","policy"])";
    const std::string report10 = report_prefix + R"("pass",[],"","policy",null,0])";
    // A short array and a long one fail with different texts, the long one without naming the
    // record. For a duration 5.0 is a wrong type, but -1 is a wrong value of the right type. An
    // error in a nested item carries no path: it reads just like the same error on a check alone.
    const Case cases[] = {
        {"check not a record", check_of, "5", "invalid type: integer `5`, expected struct DiagnosticCheckResult"},
        {"check short", check_of, R"(["n","pass","m"])",
         "invalid length 3, expected struct DiagnosticCheckResult with 4 elements"},
        {"check without details", check_of, R"({"name":"n","status":"pass","message":"m"})",
         "missing field `details`"},
        {"status capitalised", check_of, R"({"name":"n","status":"Pass","message":"m","details":null})",
         "unknown variant `Pass`, expected one of `pass`, `limited`, `warn`, `fail`, `skipped`"},
        {"status unit with a value", check_of, R"({"name":"n","status":{"warn":1},"message":"m","details":null})",
         "invalid type: integer `1`, expected unit"},
        {"status a number", check_of, R"(["n",3,"m",null])", "invalid type: integer `3`, expected string or map"},
        {"name a number", check_of, R"([5,"pass","m",null])", "invalid type: integer `5`, expected a string"},
        {"section a string", section_of, R"("s")", "invalid type: string \"s\", expected struct DiagnosticSection"},
        {"section short", section_of, R"(["k","t","warn",1])",
         "invalid length 4, expected struct DiagnosticSection with 5 elements"},
        {"duration a float", section_of, R"(["k","t","warn",5.0,[]])",
         "invalid type: floating point `5.0`, expected u64"},
        {"duration negative", section_of, R"(["k","t","warn",-1,[]])", "invalid value: integer `-1`, expected u64"},
        {"items a map", section_of, R"(["k","t","warn",1,{}])", "invalid type: map, expected a sequence"},
        {"bad item", section_of, R"(["k","t","warn",1,[["n","pass","m"]]])",
         "invalid length 3, expected struct DiagnosticCheckResult with 4 elements"},
        {"report null", report_of, "null", "invalid type: null, expected struct DiagnosticReport"},
        {"report short", report_of, report8.c_str(), "invalid length 8, expected struct DiagnosticReport with 9 elements"},
        {"report long", report_of, report10.c_str(), "invalid length 10, expected fewer elements in array"},
        {"report without sections", report_of,
         R"({"reportId":"i","generatedAt":"a","appVersion":"1","platform":"w","summaryStatus":"pass",)"
         R"("reportPath":"","redactionPolicy":"p","uploadReadyPayload":null})",
         "missing field `sections`"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(parsed(c.document)), c.failure) << c.what;
}

}  // namespace report_model_test
}  // namespace pyrrox::diagnostic_model
