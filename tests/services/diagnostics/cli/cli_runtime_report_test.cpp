// The "runtime" report with doubles for its neighbours: each part as its
// writer gives it, or the error object in its place.
#include "services/diagnostics/cli/runtime_report.h"

#include <gtest/gtest.h>

#include <string>

namespace pyrrox::diagnostic_cli {
namespace {

using json::Value;
using runtime_state::PersistedRuntimeState;

// The initializers are positional: settings, proxy health, traffic, then the folder of the
// kernel's configuration. The last one gives only a folder; the report adds the file name to it.
RuntimeReportSources answering_sources() {
    return {[] { return Result<settings::SettingsSnapshot>(settings::SettingsSnapshot{}); },
            [] {
                runtime_state::ProxyHealth health;
                health.process_running = true;
                health.ports_ready = true;
                health.last_check_at = "2025-03-04T05:06:07+00:00";
                return Result<runtime_state::ProxyHealth>(health);
            },
            [] { return Result<traffic_stats::TrafficSnapshot>(traffic_stats::TrafficSnapshot{}); },
            [] { return Result<platform::Path>(platform::Path("/data/sing-box")); }};
}

// Same order as answering_sources. Each failure has its own text, so a test can see which source's
// error landed in which member.
RuntimeReportSources failing_sources() {
    return {[]() -> Result<settings::SettingsSnapshot> { return fail("settings unreadable"); },
            []() -> Result<runtime_state::ProxyHealth> { return fail("kernel state poisoned"); },
            []() -> Result<traffic_stats::TrafficSnapshot> { return fail("stats api refused"); },
            []() -> Result<platform::Path> { return fail("no local app data"); }};
}

// The proxy diagnostics and the system snapshot go in as finished values, not as sources, so small
// marker objects are enough to show that they are passed on.
Value report(const RuntimeReportSources& sources, const DumpedState& dumped) {
    return collect_runtime_cli_report(dumped, "2025-03-04T05:06:07+00:00", sources, Value{{"probe", 1}},
                                      Value{{"source", "nativeWindowsApi"}});
}

TEST(DiagnosticCliRuntimeReport, EachPartAsItsWriterGivesIt) {
    // An empty second member means the state was loaded; a text there is the load error reported
    // beside the default state.
    DumpedState dumped{PersistedRuntimeState::make_default(), std::nullopt};
    Value data = report(answering_sources(), dumped);
    EXPECT_EQ(data["settings"], settings::AppSettings{}.to_value());
    EXPECT_EQ(data["runtimeState"], dumped.state.to_value().value());
    // Pins the number of members, so a field added to or removed from the written state fails here
    // until the count is updated.
    EXPECT_EQ(data["runtimeState"].size(), 35u);
    EXPECT_EQ(data["proxyHealth"]["portsReady"], true);
    EXPECT_EQ(data["proxyHealth"]["socksPort"], 22108);
    EXPECT_EQ(data["trafficSnapshot"], traffic_stats::TrafficSnapshot{}.to_value());
    EXPECT_EQ(data["proxyDiagnostics"], Value::parse(R"({"probe":1})"));
    EXPECT_EQ(data["singBoxConfigPath"], "/data/sing-box/sing-box-config.json");
    // The same path is given under both names, so a reader of either one finds the one file.
    EXPECT_EQ(data["xrayConfigPath"], data["singBoxConfigPath"]);
    // After a good load the error members are left out altogether, not written as null.
    EXPECT_FALSE(data.contains("runtimeStateLoadError"));
    EXPECT_FALSE(data.contains("settingsLoadError"));
}

// Failures take two shapes. Proxy health and traffic turn into an error object in place, while
// settings and the configuration paths turn into null, with the settings text moved to
// settingsLoadError. The state is shown in full even with a load error beside it.
TEST(DiagnosticCliRuntimeReport, FailedPartsBecomeErrorObjectsOrNull) {
    DumpedState dumped{PersistedRuntimeState::make_default(), "runtime state lock timeout"};
    Value data = report(failing_sources(), dumped);
    EXPECT_EQ(data["settings"], nullptr);
    EXPECT_EQ(data["settingsLoadError"], "settings unreadable");
    EXPECT_EQ(data["proxyHealth"], Value::parse(R"({"error":"kernel state poisoned"})"));
    EXPECT_EQ(data["trafficSnapshot"], Value::parse(R"({"error":"stats api refused"})"));
    EXPECT_EQ(data["singBoxConfigPath"], nullptr);
    EXPECT_EQ(data["xrayConfigPath"], nullptr);
    EXPECT_EQ(data["runtimeStateLoadError"], "runtime state lock timeout");
    EXPECT_EQ(data["runtimeState"]["runtimeStatus"], "off");
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
