// The process launch audit: counters and the ring of recent entries, the entry
// and event objects, and the error form once the audit lock is broken.
#include "services/common/process_helper/launch_audit.h"

#include <limits>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/json/writer.h"

namespace pyrrox::process_helper {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// An audit whose state a test can reach: to fail while holding its lock, or to
// start the counters near their top.
class ReachableAudit : public ProcessLaunchAudit {
public:
    void fail_while_holding_lock() {
        try {
            auto state = state_.lock();
            ASSERT_TRUE(state);
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    }
    void set_counts(std::uint64_t total, std::uint64_t hidden, std::uint64_t risk) {
        auto state = state_.lock();
        ASSERT_TRUE(state);
        (*state)->total_count = total;
        (*state)->hidden_count = hidden;
        (*state)->visible_window_risk_count = risk;
    }
};

TEST(ProcessLaunchAudit, FreshAuditIsEmptyWithItsLimit) {
    ProcessLaunchAudit audit;
    EXPECT_EQ(json::to_compact(audit.snapshot()),
              R"({"entryLimit":200,"hiddenCount":0,"observability":"process-helper-in-memory-audit",)"
              R"("recentEntries":[],"totalCount":0,"visibleWindowRiskCount":0})");
}

TEST(ProcessLaunchAudit, EntryObjectCarriesTheLaunchAndItsWindowExpectation) {
    ProcessLaunchAudit audit;
    audit.record(R"(C:\Program Files\Pyrrox\sing-box.exe)", {"run", "-c", "self-test.json"},
                 "diagnostics.proxy-only-self-test", true, false);
    audit.record("notepad.exe", {}, "support.open-log", false, true);

    json::Value snapshot = audit.snapshot();
    ASSERT_EQ(snapshot["recentEntries"].size(), 2u);
    json::Value hidden = snapshot["recentEntries"][0];
    static const std::regex record_time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    EXPECT_TRUE(std::regex_match(hidden["at"].get<std::string>(), record_time)) << hidden["at"];
    hidden.erase("at");
    EXPECT_EQ(json::to_compact(hidden),
              R"({"args":["run","-c","self-test.json"],"hidden":true,)"
              R"("program":"C:\\Program Files\\Pyrrox\\sing-box.exe","programName":"sing-box.exe",)"
              R"("purpose":"diagnostics.proxy-only-self-test","visibleWindowRisk":false,)"
              R"("windowsCreateNoWindowExpected":true})");

    const json::Value& visible = snapshot["recentEntries"][1];
    EXPECT_EQ(visible["programName"], "notepad.exe");
    EXPECT_EQ(visible["args"], json::Value::array());
    EXPECT_EQ(visible["hidden"], false);
    EXPECT_EQ(visible["visibleWindowRisk"], true);
    EXPECT_EQ(visible["windowsCreateNoWindowExpected"], false);

    EXPECT_EQ(snapshot["totalCount"], 2u);
    EXPECT_EQ(snapshot["hiddenCount"], 1u);
    EXPECT_EQ(snapshot["visibleWindowRiskCount"], 1u);
}

TEST(ProcessLaunchAudit, EventDetailsAreTheEntryWithoutItsTime) {
    ProcessLaunchAuditEntry entry{.at = "2024-05-01T10:00:00+00:00",
                                  .program = "/opt/pyrrox/sing-box",
                                  .program_name = "sing-box",
                                  .args = {"version"},
                                  .purpose = "diagnostics.sing-box-version",
                                  .hidden = false,
                                  .visible_window_risk = true};
    EXPECT_EQ(json::to_compact(process_launch_audit_event_details(entry)),
              R"({"args":["version"],"hidden":false,"program":"/opt/pyrrox/sing-box","programName":"sing-box",)"
              R"("purpose":"diagnostics.sing-box-version","visibleWindowRisk":true,)"
              R"("windowsCreateNoWindowExpected":false})");
}

TEST(ProcessLaunchAudit, KeepsTheLastTwoHundredButCountsEveryLaunch) {
    ProcessLaunchAudit audit;
    for (int i = 1; i <= 201; ++i) {
        bool visible = i % 3 == 0;  // 67 of the 201
        audit.record("sing-box.exe", {std::to_string(i)}, "diagnostics.sing-box-version", !visible, visible);
    }
    json::Value snapshot = audit.snapshot();
    EXPECT_EQ(snapshot["totalCount"], 201u);
    EXPECT_EQ(snapshot["hiddenCount"], 134u);
    EXPECT_EQ(snapshot["visibleWindowRiskCount"], 67u);
    EXPECT_EQ(snapshot["entryLimit"], 200u);
    const json::Value& entries = snapshot["recentEntries"];
    ASSERT_EQ(entries.size(), 200u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        ASSERT_EQ(entries[k]["args"][0], std::to_string(k + 2)) << "oldest first, the first launch gone";
    }
}

TEST(ProcessLaunchAudit, CountersStopAtTheTopInsteadOfWrapping) {
    ReachableAudit audit;
    audit.set_counts(kMax - 1, kMax - 1, kMax);
    audit.record("a.exe", {}, "p", true, true);
    audit.record("a.exe", {}, "p", true, true);
    json::Value snapshot = audit.snapshot();
    EXPECT_EQ(snapshot["totalCount"], kMax);
    EXPECT_EQ(snapshot["hiddenCount"], kMax);
    EXPECT_EQ(snapshot["visibleWindowRiskCount"], kMax);
    EXPECT_EQ(snapshot["recentEntries"].size(), 2u);
}

TEST(ProcessLaunchAudit, BrokenLockGivesTheErrorFormForGoodAndRecordingStillReturns) {
    ReachableAudit audit;
    audit.record("sing-box.exe", {"version"}, "diagnostics.sing-box-version", true, false);
    audit.fail_while_holding_lock();
    audit.record("sing-box.exe", {"version"}, "diagnostics.sing-box-version", true, false);  // must not throw
    const std::string poisoned =
        R"({"error":"failed to lock external process audit state","hiddenCount":null,)"
        R"("observability":"process-helper-in-memory-audit","recentEntries":[],"totalCount":null,)"
        R"("visibleWindowRiskCount":null})";
    EXPECT_EQ(json::to_compact(audit.snapshot()), poisoned);
    EXPECT_EQ(json::to_compact(audit.snapshot()), poisoned);  // stays broken
}

TEST(ProcessLaunchAudit, ProgramNameIsTheLastPathComponent) {
    struct Case {
        std::string program, name;
    };
    const Case cases[] = {
        {"sing-box.exe", "sing-box.exe"},  // bare name
        {R"(C:\Program Files\Pyrrox\core\sing-box.exe)", "sing-box.exe"},
        {"/opt/pyrrox/sing-box", "sing-box"},
        {R"(C:\Pyrrox/core\sing-box.exe)", "sing-box.exe"},  // mixed separators
        {R"(\\server\share\tool.exe)", "tool.exe"},
        {"C:sing-box.exe", "sing-box.exe"},  // drive-relative
        {R"(C:\tools\)", "tools"},  // the last non-empty component
        {R"(C:\tools\.)", "tools"},
        {R"(C:\tools\.\\)", "tools"},
        {"core/", "core"},
        {R"(C:\a\..\b.exe)", "b.exe"},
        {R"(C:\tools\..)", R"(C:\tools\..)"},  // no file name: the whole text
        {"..", ".."},
        {".", "."},
        {R"(C:\)", R"(C:\)"},
        {R"(\\server\share\)", R"(\\server\share\)"},
        {R"(\\?\C:\core\sing-box.exe)", "sing-box.exe"},
        {"C:", "C:"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(program_name_of(c.program), c.name) << c.program;
}

TEST(ProcessLaunchAudit, ProcessWideRecordingIsHiddenWithoutWindowRisk) {
    // Other tests in this program may have used the process-wide audit; look
    // at what this recording adds.
    json::Value before = snapshot_process_launch_audit();
    ASSERT_FALSE(before.contains("error"));
    record_process_launch_audit(R"(C:\Pyrrox\core\sing-box.exe)", {"version"}, "diagnostics.sing-box-version");
    json::Value after = snapshot_process_launch_audit();

    EXPECT_EQ(after["totalCount"].get<std::uint64_t>(), before["totalCount"].get<std::uint64_t>() + 1);
    EXPECT_EQ(after["hiddenCount"].get<std::uint64_t>(), before["hiddenCount"].get<std::uint64_t>() + 1);
    EXPECT_EQ(after["visibleWindowRiskCount"], before["visibleWindowRiskCount"]);
    const json::Value& last = after["recentEntries"].back();
    EXPECT_EQ(last["program"], R"(C:\Pyrrox\core\sing-box.exe)");
    EXPECT_EQ(last["programName"], "sing-box.exe");
    EXPECT_EQ(last["args"], json::Value::array({"version"}));
    EXPECT_EQ(last["purpose"], "diagnostics.sing-box-version");
    EXPECT_EQ(last["hidden"], true);
    EXPECT_EQ(last["visibleWindowRisk"], false);
    EXPECT_EQ(last["windowsCreateNoWindowExpected"], true);
}

}  // namespace
}  // namespace pyrrox::process_helper
