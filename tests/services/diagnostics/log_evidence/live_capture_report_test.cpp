// The kernel diagnostic logs report of a capture state, and whether the
// capture's owner still runs.
#include "services/diagnostics/log_evidence/live_capture_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/log_files.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using kernel_live_capture::KernelDiagnosticLaunch;
using kernel_live_capture::KernelDiagnosticLogState;

// Builds capture states by hand, turns them into reports and checks what is copied from the state
// against what is read afresh from the log files. The helpers work together: state() gives a
// capture with one real access log and no launches, launch() gives a launch to add to it, and both
// take their paths from log() or absent(). Those paths lie in the client's log directory, so they
// have to be asked for while machine_ exists. A test changes the fields it is about and builds the
// report last, because the files are scanned at that moment. The owner check needs no report: it
// compares the state's pid and creation time with processes that really run or have ended.
class LiveCaptureReport : public ::testing::Test {
protected:
    // A capture log file of the client's, as its launches name them.
    std::string log(const std::string& name, const std::string& bytes) {
        // The path comes from absent(), so a file that exists and one that does not are named by
        // the same rule. The folder has to be made first, as opening a stream creates no
        // directories.
        const std::string path = absent(name);
        std::filesystem::create_directories(platform::Path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string absent(const std::string& name) {
        // Names a path without creating anything. The error and process logs get the access log
        // prefix too; this is enough to count as a capture log, as the absent error log below is
        // reported missing and not refused.
        return (log_files::log_directory().value() / (std::string(kernel_process::kAccessLogPrefix) + "-" + name))
            .string();
    }

    // The access log is the one source a test chooses; the other two name files that do not exist.
    // The child pid, the attached flag and the finish time stay at their defaults until a test
    // sets them.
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
    // Without a stop time the capture counts as active. Each call writes the access log anew with
    // a single line, so its lineCount is 1 however often a test calls this.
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
    // One line more than the 240 media lines a scan keeps, which is what sets mediaLinesTruncated
    // for the first launch.
    for (int i = 0; i < 241; ++i) many_media += "+0000 2026-12-28 10:22:33 INFO outbound connection to x.googlevideo.com:443\n";
    KernelDiagnosticLogState s = state();
    s.launch_count = 2;
    // This contradicts the first launch, which is marked attached further down. The report has to
    // follow the count in the state, so `captured` stays false.
    s.attached_launch_count = 0;
    s.active_launch_id = "launch-2";
    s.launches = {launch("launch-1", log("l1-access.log", many_media)), launch("launch-2", absent("l2-access.log"))};
    s.launches[0].child_pid = 5151;
    s.launches[0].attached = true;
    s.launches[0].finished_at = "2026-12-28T10:30:00.000+00:00";

    const json::Value report = build_live_capture_report(s);
    // The number of keys is fixed too, so a key that is added or dropped fails here even if no
    // check names it.
    EXPECT_EQ(report.size(), 22u);
    EXPECT_EQ(report["prepared"], true);
    EXPECT_EQ(report["captured"], false);  // launches, yet none attached
    EXPECT_EQ(report["captureSource"], "spawn-stdio");
    EXPECT_EQ(report["liveRoutingCaptureReportedSeparately"], true);
    EXPECT_EQ(report["active"], true);
    EXPECT_EQ(report["stoppedAt"], nullptr);
    // The current pid is that of the process building the report, while the owner's pid comes from
    // the state. They may differ, as 77 shows.
    EXPECT_EQ(report["currentPid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(report["ownerPid"], 77u);
    EXPECT_EQ(report["activeLaunchId"], "launch-2");
    EXPECT_EQ(report["lastNodeName"], nullptr);
    EXPECT_EQ(report["accessLogPath"], s.access_log);
    EXPECT_EQ(report["logs"]["access"]["lineCount"], 1u);
    // The whole object is compared: a missing file gives its path and `exists` false and no scan
    // results at all.
    EXPECT_EQ(report["logs"]["error"], (json::Value{{"path", s.error_log}, {"exists", false}}));

    ASSERT_EQ(report["launches"].size(), 2u);
    const json::Value& first = report["launches"][0];
    const json::Value& second = report["launches"][1];
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first["childPid"], 5151u);
    // A value the launch does not have is written as null instead of being left out, so both
    // launches keep the same keys.
    EXPECT_EQ(second["childPid"], nullptr);
    EXPECT_EQ(first["finishedAt"], "2026-12-28T10:30:00.000+00:00");
    EXPECT_EQ(second["finishReason"], nullptr);
    EXPECT_EQ(first["logs"]["access"]["mediaLinesTruncated"], true);
    // One launch's cut media lines are enough; a Missing scan has no flag.
    EXPECT_TRUE(any_kernel_log_source_flag(report, "access", "mediaLinesTruncated"));
    EXPECT_FALSE(any_kernel_log_source_flag(report, "error", "mediaLinesTruncated"));
}

// Any program of the user can rewrite the state's paths: only the client's
// own capture log files are read; any other path is refused unread, with
// why, and a link or a pipe at a capture log's name is refused by the open.
TEST_F(LiveCaptureReport, OnlyTheClientsCaptureLogsAreReadAndEveryOtherPathIsRefusedUnread) {
    const std::string secret = "planted-secret-bytes";
    pyrrox::testing::TempDir outside;
    const platform::Path outside_file = platform::Path(outside.path()) / "admin-only.log";
    std::ofstream(outside_file, std::ios::binary) << secret << "\n";
    // The owner, and so this test, can read the file. If its bytes stay out of the report, that is
    // because the path was refused and not because access was denied.
    std::filesystem::permissions(outside_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const platform::Path logs = log_files::log_directory().value();
    // No state has been made yet, so the log folder may not exist, and the link and the pipe below
    // need it.
    std::filesystem::create_directories(logs);
    // The link stands in the right folder under a capture log's name, so the path's words give no
    // reason to refuse it and the open itself has to.
    const platform::Path link = logs / "sing-box-diagnostic-error-link.log";
    std::filesystem::create_symlink(outside_file, link);
    // Nothing writes to this pipe, so an ordinary open for reading would wait forever. The test
    // can finish only if the refusal comes without waiting.
    const platform::Path fifo = logs / "sing-box-diagnostic-process-fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A capture log's name in the folder above the log folder: the name is right and just the
    // place is wrong.
    const platform::Path beside = logs.parent_path() / "sing-box-diagnostic-access-beside.log";
    std::ofstream(beside, std::ios::binary) << secret << "\n";

    // The path's words are judged before the file is touched, and the kind names the rule that
    // failed. The path with ".." leads to the same file as the one beside the log folder, yet it
    // is refused for the dot segment and not for where it ends up.
    const struct {
        std::string path;
        std::string kind;
        bool opened;  // refused by the open rather than by the path's words
    } cases[] = {
        {outside_file.string(), "outsideLogFolder", false},
        {"/proc/self/environ", "outsideLogFolder", false},
        {"/dev/zero", "outsideLogFolder", false},
        {beside.string(), "outsideLogFolder", false},
        {"sing-box-diagnostic-access-1.log", "relative", false},
        {(logs / ".." / beside.filename()).string(), "dotSegment", false},
        {(logs / "settings.log").string(), "notCaptureLogName", false},
        {link.string(), "link", true},
        {fifo.string(), "notRegularFile", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        KernelDiagnosticLogState s = state();
        // The path is tried in two places, the capture's own logs and those of a launch, as both
        // are read from the state.
        s.process_log = c.path;
        s.launches = {launch("launch-1", c.path)};
        const json::Value report = build_live_capture_report(s);
        for (const json::Value* source : {&report["logs"]["process"], &report["launches"][0]["logs"]["access"]}) {
            EXPECT_EQ((*source)["pathKind"], c.kind) << source->dump();
            // A path refused by its words has `exists` false even if the file is there, as for the
            // one beside the folder, because nothing was looked up. After a refused open it is
            // true.
            EXPECT_EQ((*source)["exists"], c.opened) << source->dump();
            EXPECT_TRUE((*source)["error"].is_string()) << source->dump();
            EXPECT_FALSE(source->contains("tail")) << source->dump();
        }
        // The sources beside it are read as ever.
        EXPECT_EQ(report["logs"]["access"]["lineCount"], 1u);
        const std::string text = report.dump();
        // The whole report is searched as text, so bytes that slipped into an error message would
        // be found as well. "PATH=" stands for the contents of /proc/self/environ.
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find("PATH="), std::string::npos) << text;
    }
}

TEST_F(LiveCaptureReport, ReasonCaptureAndStopFlags) {
    // The reason has to match exactly: a capital letter or a trailing space is enough to turn the
    // separate report off. The attached count and the stop time vary independently, so no flag can
    // borrow its value from another.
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
        // Both branches are wrapped in json::Value because a text and a null pointer have no
        // common type for the conditional.
        EXPECT_EQ(report["stoppedAt"], c.stopped ? json::Value("2026-12-28T10:40:00.000+00:00") : json::Value(nullptr));
        // A capture without launches gives an empty array, not null.
        EXPECT_EQ(report["launches"], json::Value::array());
    }
}

TEST_F(LiveCaptureReport, OwnerAliveOnlyWithItsExactCreationTime) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    auto identity = kernel_process::read_running_process_identity(self);
    // There are two layers to check: the outer one fails when the identity could not be read, the
    // inner one is empty when no such process runs. The creation time may be taken only after
    // both.
    ASSERT_TRUE(identity && *identity) << (identity ? "not running" : identity.error());
    const std::uint64_t created = (*identity)->creation_time;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and the flushing of buffers the child copied from the test
    // program, which could otherwise print output twice.
    if (child == 0) ::_exit(0);
    // Until it is waited for, an ended child keeps its pid as a zombie. Reaping it makes the pid
    // name no process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    // A pid can be given to a new process, so the pid alone proves nothing: a creation time off by
    // one tick means another process, and a missing one counts as not alive although the pid runs.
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
