// The lines the probe-window correlation reads from a captured kernel logs
// report: launch by launch with their ids and labels, else the whole report
// split at its legacy launch markers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/verdicts/probe_window_captured_lines.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace captured_lines_test {

using fixtures::parsed;

struct Seen {
    std::string source;
    std::optional<std::string> launch;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const json::Value& report) {
    std::vector<Seen> out;
    for (const auto& line : collect_probe_window_captured_lines(report, fixtures::UtcZone())) {
        out.push_back({line.source, line.launch_id});
    }
    return out;
}

constexpr const char* kLine = "+0000 2025-03-14 10:00:05 INFO [1 2ms] inbound connection to a.example:443";
constexpr const char* kLater = "+0000 2025-03-14 10:20:00 INFO [1 2ms] inbound connection to b.example:443";
constexpr const char* kMarker = "===== 2025-03-14T10:10:00+00:00 kernel-diagnostic-launch type=Tun =====";

std::string tail(const char* line) { return std::string(R"({"access":{"tail":[")") + line + R"("]}})"; }

TEST(ProbeWindowCapturedLines, LaunchesFirstThenTheWholeReport) {
    const std::string top = R"("logs":)" + tail(kLine);
    const struct {
        const char* name;
        std::string report;
        std::vector<Seen> lines;
    } rows[] = {
        {"LaunchIdsAndPositions",
         R"({"launches":[{"launchId":"L1","logs":)" + tail(kLine) + R"(},{"logs":)" + tail(kLater) + "}]," + top + "}",
         {{"launch-L1-access-tail", "L1"}, {"launch-launch-2-access-tail", "launch-2"}}},
        // A launch that is no object still takes its position.
        {"NonObjectLaunch", R"({"launches":[7,{"launchId":5,"logs":)" + tail(kLine) + "}]}",
         {{"launch-launch-2-access-tail", "launch-2"}}},
        {"LaunchesWithoutLines", R"({"launches":[{"launchId":"L1"}],)" + top + "}", {{"sing-box-access-tail", std::nullopt}}},
        {"NoLaunches", "{" + top + "}", {{"sing-box-access-tail", std::nullopt}}},
        {"LaunchesNotAList", R"({"launches":{"launchId":"L1","logs":)" + tail(kLater) + "}," + top + "}",
         {{"sing-box-access-tail", std::nullopt}}},
        {"NotAnObject", "[1,2]", {}},
        // The marker line goes; the line after it belongs to its launch.
        {"LegacyMarkers",
         std::string(R"({"logs":{"access":{"tail":[")") + kLine + R"(",")" + kMarker + R"(",")" + kLater + R"("]}}})",
         {{"sing-box-access-tail", std::nullopt}, {"sing-box-access-tail", "legacy-launch-1"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto lines = seen(parsed(row.report));
        ASSERT_EQ(lines.size(), row.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].source, row.lines[i].source) << i;
            EXPECT_EQ(lines[i].launch, row.lines[i].launch) << i;
        }
    }
}

}  // namespace captured_lines_test
}  // namespace pyrrox::diagnostic_verdicts
