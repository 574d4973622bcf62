// The kernel diagnostic logs report of a capture state, and whether the
// capture's owner still runs.
#include "services/diagnostics/log_evidence/live_capture_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using kernel_live_capture::KernelDiagnosticLaunch;
using kernel_live_capture::KernelDiagnosticLogState;

class LiveCaptureReport : public ::testing::Test {
protected:
    std::string log(const std::string& name, const std::string& bytes) {
        const platform::Path path = machine_.roaming_app_data() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string absent(const std::string& name) { return (machine_.roaming_app_data() / name).string(); }

    KernelDiagnosticLaunch launch(const std::string& id, const std::string& access) {
        KernelDiagnosticLaunch l;
        l.launch_id = id;
        l.launch_at = "2026-12-28T10:22:33.000+00:00";
        l.proxy_type = "Tun";
        l.proxy_mode = "Rule";
        l.node_name = "node";
        l.parent_pid = 4242;
        l.access_log = access;
        l.error_log = absent(id + "-error.log");
        l.process_log = absent(id + "-process.log");
        return l;
    }
    KernelDiagnosticLogState state() {
        KernelDiagnosticLogState s;
        s.started_at = "2026-12-28T10:22:00.000+00:00";
        s.reason = "manual-diagnostics";
        s.owner_pid = 77;
        s.access_log = log("access.log", "+0000 2026-12-28 10:22:01 INFO sing-box started (0.10s)\n");
        s.error_log = absent("error.log");
        s.process_log = absent("process.log");
        return s;
    }
    pyrrox::testing::TempMachine machine_;
};

TEST_F(LiveCaptureReport, KeysFromTheStateAndFreshScans) {
    std::string many_media;
    for (int i = 0; i < 241; ++i) many_media += "+0000 2026-12-28 10:22:33 INFO outbound connection to x.googlevideo.com:443\n";
    KernelDiagnosticLogState s = state();
    s.launch_count = 2;
    s.attached_launch_count = 0;
    s.active_launch_id = "launch-2";
    s.launches = {launch("launch-1", log("l1-access.log", many_media)), launch("launch-2", absent("l2-access.log"))};
    s.launches[0].child_pid = 5151;
    s.launches[0].attached = true;
    s.launches[0].finished_at = "2026-12-28T10:30:00.000+00:00";

    const json::Value report = build_live_capture_report(s);
    EXPECT_EQ(report.size(), 22u);
    EXPECT_EQ(report["prepared"], true);
    EXPECT_EQ(report["captured"], false);  // launches, yet none attached
    EXPECT_EQ(report["captureSource"], "spawn-stdio");
    EXPECT_EQ(report["liveRoutingCaptureReportedSeparately"], true);
    EXPECT_EQ(report["active"], true);
    EXPECT_EQ(report["stoppedAt"], nullptr);
    EXPECT_EQ(report["currentPid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(report["ownerPid"], 77u);
    EXPECT_EQ(report["activeLaunchId"], "launch-2");
    EXPECT_EQ(report["lastNodeName"], nullptr);
    EXPECT_EQ(report["accessLogPath"], s.access_log);
    EXPECT_EQ(report["logs"]["access"]["lineCount"], 1u);
    EXPECT_EQ(report["logs"]["error"], (json::Value{{"path", s.error_log}, {"exists", false}}));

    ASSERT_EQ(report["launches"].size(), 2u);
    const json::Value& first = report["launches"][0];
    const json::Value& second = report["launches"][1];
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first["childPid"], 5151u);
    EXPECT_EQ(second["childPid"], nullptr);
    EXPECT_EQ(first["finishedAt"], "2026-12-28T10:30:00.000+00:00");
    EXPECT_EQ(second["finishReason"], nullptr);
    EXPECT_EQ(first["logs"]["access"]["mediaLinesTruncated"], true);
    // One launch's cut media lines are enough; a Missing scan has no flag.
    EXPECT_TRUE(any_kernel_log_source_flag(report, "access", "mediaLinesTruncated"));
    EXPECT_FALSE(any_kernel_log_source_flag(report, "error", "mediaLinesTruncated"));
}

TEST_F(LiveCaptureReport, ReasonCaptureAndStopFlags) {
    const struct {
        std::string reason;
        std::uint32_t attached;
        bool stopped;
        bool separately;
    } cases[] = {
        {"manual-diagnostics", 1, false, true},
        {"Manual-Diagnostics", 0, true, false},
        {"manual-diagnostics ", 3, true, false},
        {"automatic-full-diagnostics", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        KernelDiagnosticLogState s = state();
        s.reason = c.reason;
        s.attached_launch_count = c.attached;
        if (c.stopped) s.stopped_at = "2026-12-28T10:40:00.000+00:00";
        const json::Value report = build_live_capture_report(s);
        EXPECT_EQ(report["liveRoutingCaptureReportedSeparately"], c.separately);
        EXPECT_EQ(report["reason"], c.reason);
        EXPECT_EQ(report["captured"], c.attached != 0);
        EXPECT_EQ(report["active"], !c.stopped);
        EXPECT_EQ(report["stoppedAt"], c.stopped ? json::Value("2026-12-28T10:40:00.000+00:00") : json::Value(nullptr));
        EXPECT_EQ(report["launches"], json::Value::array());
    }
}

TEST_F(LiveCaptureReport, OwnerAliveOnlyWithItsExactCreationTime) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    auto identity = kernel_process::read_running_process_identity(self);
    ASSERT_TRUE(identity && *identity) << (identity ? "not running" : identity.error());
    const std::uint64_t created = (*identity)->creation_time;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const struct {
        const char* name;
        std::uint32_t pid;
        std::optional<std::uint64_t> created;
        bool alive;
    } cases[] = {
        {"this process", self, created, true},
        {"one tick off", self, created + 1, false},
        {"no time recorded", self, std::nullopt, false},
        {"an exited child", static_cast<std::uint32_t>(child), created, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelDiagnosticLogState s = state();
        s.owner_pid = c.pid;
        s.owner_process_creation_time = c.created;
        EXPECT_EQ(is_capture_owner_process_alive(s), c.alive);
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
