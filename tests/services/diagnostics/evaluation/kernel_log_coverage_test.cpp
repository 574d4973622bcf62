// The scan coverage summary per entry, per source name and for the capture,
// and the line walk over the sources.
#include "services/diagnostics/evaluation/kernel_log_coverage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "services/diagnostics/evaluation/kernel_logs_fixture.h"

namespace pyrrox::diagnostic_evaluation {
namespace {

using testing::input_with;
using testing::kernel_line;
using testing::LaunchReport;

// Launch reports are built entry by entry and summarised, and the summary is checked at three
// levels: the single entry, the source name over all launches, and the whole capture. A limit
// found in an entry rises to its name and from there to the capture, while the other names stay
// unlimited. Sums over launches stop at this largest value rather than wrapping. The last test
// leaves the summary and walks the lines themselves with a cursor, which hands out one line per
// call until it is spent.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

json::Value coverage_of(const LaunchReport& report) { return summarize_kernel_log_coverage(input_with(report.report)); }

// An entry is limited when its line count reaches its own cap. A name is limited when one of its
// entries is, or when its lines together exceed the largest cap.
TEST(KernelLogCoverage, TailCapLimitsAnEntryAtItsCapAndANameOverTheLargestCap) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> sources;  // lineCount, tailLinesMax
        std::vector<bool> entries_limited;
        bool name_limited;
    };
    // Two launches of 300 lines stay under 500 each, but their 600 together limit the name. In the
    // next row the sum of 150 is well under 500, and the name is limited only through the entry
    // that reached its cap of 100. A cap of 0 or none at all never limits, even with 10000 lines.
    const Case cases[] = {
        {"500 of 500", {{500, 500}}, {true}, true},
        {"499 of 500", {{499, 500}}, {false}, false},
        {"two launches of 300 under 500", {{300, 500}, {300, 500}}, {false, false}, true},
        {"one at its own cap of 100 beside a cap of 500", {{100, 100}, {50, 500}}, {true, false}, true},
        {"cap 0", {{10000, 0}}, {false}, false},
        {"cap missing", {{10000, -1}}, {false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchReport report;
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            json::Value& source = report.source("launch-" + std::to_string(i), "error");
            source["lineCount"] = c.sources[i].first;
            // A negative cap in the table stands for a member that is left out, which differs from
            // a cap of 0.
            if (c.sources[i].second >= 0) source["tailLinesMax"] = c.sources[i].second;
        }
        const json::Value coverage = coverage_of(report);
        const json::Value& name = coverage["logs"]["error"];
        // This has to hold before the entries are indexed below.
        ASSERT_EQ(name["sourceCount"], c.sources.size());
        for (std::size_t i = 0; i < c.entries_limited.size(); ++i) {
            EXPECT_EQ(name["sources"][i]["tailLimitReached"], c.entries_limited[i]) << i;
            // No flag and no cut bytes are set here, so the cap is the only possible cause of a
            // limit.
            EXPECT_EQ(name["sources"][i]["limited"], c.entries_limited[i]) << i;
        }
        EXPECT_EQ(name["tailLimitReached"], c.name_limited);
        EXPECT_EQ(name["limited"], c.name_limited);
        EXPECT_EQ(coverage["limited"], c.name_limited);
        // The cap is reported per entry and per name; the capture shows it only through limited.
        EXPECT_FALSE(coverage.contains("tailLimitReached"));
        EXPECT_EQ(coverage["scanTruncated"], false);
    }
}

TEST(KernelLogCoverage, FlagsAndCutBytesLimitWithoutACap) {
    for (const char* member : {"scanTruncated", "fileChangedDuringScan", "truncatedBytes"}) {
        SCOPED_TRACE(member);
        LaunchReport report;
        // The access source has nothing that limits it, so it shows that a limit in process does
        // not spread to other names.
        report.source("", "access")["lineCount"] = 3;
        report.source("", "process")[member] =
            std::string(member) == "truncatedBytes" ? json::Value(7) : json::Value(true);
        const json::Value coverage = coverage_of(report);
        EXPECT_EQ(coverage["logs"]["access"]["limited"], false);
        EXPECT_EQ(coverage["logs"]["process"]["limited"], true);
        EXPECT_EQ(coverage["limited"], true);
        EXPECT_EQ(coverage["scanTruncated"], std::string(member) == "scanTruncated");
        EXPECT_EQ(coverage["fileChangedDuringScan"], std::string(member) == "fileChangedDuringScan");
        // Cut bytes also mark the tail limit as reached, although no cap is given; the two flags
        // do not.
        EXPECT_EQ(coverage["logs"]["process"]["tailLimitReached"], std::string(member) == "truncatedBytes");
    }
    // A flag counts only as true, not as the text "true" or 1.
    LaunchReport report;
    report.source("", "error")["scanTruncated"] = "true";
    report.source("", "error")["fileChangedDuringScan"] = 1;
    EXPECT_EQ(coverage_of(report)["limited"], false);
}

// Sizes and positions take the largest value present, whereas line and byte counts are added up.
TEST(KernelLogCoverage, BoundsTakeTheLargestPresentValueAndSumsSaturate) {
    LaunchReport report;
    json::Value& first = report.source("launch-1", "access");
    // Neither -5 nor the 12.5 of the second launch is a valid size. Both entries say null, and so
    // does the name, since no usable value is left.
    first["fileSizeBefore"] = -5;
    first["fileSizeAfter"] = 900;
    first["lineCount"] = kMax;
    // Adding the 2 of the second launch would wrap to 0, so the maximum shows that the sum is
    // held; the line counts, the maximum and 5, test the same.
    first["truncatedBytes"] = kMax - 1;
    json::Value& second = report.source("launch-2", "access");
    second["fileSizeBefore"] = 12.5;
    second["fileSizeAfter"] = 400;
    // Only this launch has an end position, so the missing one must not count as 0 or turn the
    // result into null.
    second["scanEndByte"] = 300;
    second["lineCount"] = 5;
    second["truncatedBytes"] = 2;
    // Held by value, because the summary it is taken from is a temporary that ends with this
    // statement.
    const json::Value name = coverage_of(report)["logs"]["access"];
    EXPECT_EQ(name["sources"][0]["fileSizeBefore"], nullptr);
    EXPECT_EQ(name["sources"][1]["fileSizeBefore"], nullptr);
    EXPECT_EQ(name["fileSizeBefore"], nullptr);
    EXPECT_EQ(name["fileSizeAfter"], 900u);
    EXPECT_EQ(name["scanEndByte"], 300u);
    EXPECT_EQ(name["scanStartByte"], nullptr);
    EXPECT_EQ(name["lineCount"], kMax);
    EXPECT_EQ(name["truncatedBytes"], kMax);
    // No entry carries scannedBytes: each says null, the name 0.
    EXPECT_EQ(name["sources"][0]["scannedBytes"], nullptr);
    EXPECT_EQ(name["scannedBytes"], 0u);

    // The earlier result is a copy and does not follow these changes, so the summary is made again
    // below.
    second["scannedBytes"] = 300;
    first["scannedBytes"] = kMax;
    EXPECT_EQ(coverage_of(report)["logs"]["access"]["scannedBytes"], kMax);
}

TEST(KernelLogCoverage, ANonObjectSourceOrReportGivesFalseNullsAndZeros) {
    LaunchReport report;
    // A text where the source object belongs still counts as one source, with an entry made of
    // defaults.
    report.source("", "error") = "gone";
    const json::Value coverage = coverage_of(report);
    // Positions and sizes that are not known say null, while cut bytes, line count and cap fall
    // back to 0.
    const json::Value expected_entry = {{"scanTruncated", false},
                                        {"fileChangedDuringScan", false},
                                        {"tailLimitReached", false},
                                        {"limited", false},
                                        {"fileSizeBefore", nullptr},
                                        {"fileSizeAfter", nullptr},
                                        {"scanStartByte", nullptr},
                                        {"scanEndByte", nullptr},
                                        {"scannedBytes", nullptr},
                                        {"truncatedBytes", 0},
                                        {"lineCount", 0},
                                        {"tailLinesMax", 0}};
    EXPECT_EQ(coverage["logs"]["error"]["sources"], json::Value::array({expected_entry}));
    EXPECT_EQ(coverage["logs"]["error"]["sourceCount"], 1u);
    EXPECT_EQ(coverage["note"],
              "A limited scan narrows observability; it is not proof of a runtime or transport failure.");

    // Here the report itself has the wrong kind; the three names are still present, each with no
    // sources.
    for (const json::Value& odd : {json::Value(nullptr), json::Value(5), json::Value::array({1})}) {
        const json::Value empty = summarize_kernel_log_coverage(input_with(odd));
        for (const char* name : {"access", "error", "process"}) {
            EXPECT_EQ(empty["logs"][name]["sourceCount"], 0u);
            EXPECT_EQ(empty["logs"][name]["sources"], json::Value::array());
            EXPECT_EQ(empty["logs"][name]["scannedBytes"], 0u);
            EXPECT_EQ(empty["logs"][name]["fileSizeAfter"], nullptr);
        }
        EXPECT_EQ(empty["limited"], false);
        // The five members are limited, scanTruncated, fileChangedDuringScan, logs and note.
        EXPECT_EQ(empty.size(), 5u);
    }
}

// The pressure collector and the walk treat the same line differently: the collector gives it
// once, the walk once for the tail and once for the pressure list.
TEST(KernelLogSourceLines, PerNameTailThenPressureLinesRepeatsKept) {
    const std::string pressure =
        kernel_line("ERROR",
                    "connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp "
                    "203.0.113.7:443: connectex: An operation on a socket could not be performed because the system "
                    "lacked sufficient buffer space or because a queue was full.");
    const std::string access = kernel_line("INFO", "inbound/http[http-in]: inbound connection to example.test:443");
    LaunchReport report;
    report.lines("launch-1", "process", "tail", {pressure});
    report.lines("launch-1", "process", "socketPressureLines", {pressure});
    report.lines("launch-2", "process", "socketPressureLines", {"second launch"});
    report.lines("launch-1", "access", "tail", {access});
    // Both launches hold the same access line, and the walk must return it twice.
    report.lines("launch-2", "access", "tail", {access});
    // The number is skipped and the text after it is still read.
    report.source("launch-2", "error")["socketPressureLines"] = json::Value::array({7, "error pressure"});
    const auto input = input_with(report.report);

    EXPECT_EQ(collect_kernel_log_socket_pressure_lines(input, "process"),
              (std::vector<std::string>{pressure, "second launch"}));
    EXPECT_EQ(collect_kernel_log_socket_pressure_lines(input, "error"), std::vector<std::string>{"error pressure"});

    // The walk follows the order of this array, so the error line comes before the process lines.
    constexpr std::string_view names[] = {"access", "error", "process"};
    KernelLogSourceLineCursor cursor(input, names);
    std::vector<std::string> walked;
    while (auto line = next_kernel_log_line_of_sources(cursor)) walked.push_back(*line);
    EXPECT_EQ(walked,
              (std::vector<std::string>{access, access, "error pressure", pressure, pressure, "second launch"}));
    // A spent cursor keeps answering without a value; it does not start again.
    EXPECT_EQ(next_kernel_log_line_of_sources(cursor), std::nullopt);

    constexpr std::string_view only_error[] = {"error"};
    // The position belongs to the cursor, so a second one reads the same input from the start,
    // limited to its own names.
    KernelLogSourceLineCursor error_cursor(input, only_error);
    EXPECT_EQ(next_kernel_log_line_of_sources(error_cursor), "error pressure");
    EXPECT_EQ(next_kernel_log_line_of_sources(error_cursor), std::nullopt);
}

}  // namespace
}  // namespace pyrrox::diagnostic_evaluation
