// A launch's diagnostic log files against the capture state: nothing without a
// running capture, the files and entry of each launch, attach and error
// records, the kernel's standard streams, and a state file that does not read.
#include "services/kernel/kernel_process/diagnostic_logs.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/log_files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

using kernel_live_capture::KernelDiagnosticLogState;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;

// Runs the kernel's launch logging on a temporary machine with a fake clock and checks both places
// it writes to: the capture state file and the log files in the log folder. A typical test starts
// a capture, prepares a launch, then attaches it or records an error under its launch id, and
// reads state and logs back from disk. The state also has a copy held by the process, so the
// fixture empties that copy around each test. Expected times count from 05:06:07, where the fake
// clock stands at first.
std::string read_text(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LaunchLogs : public ::testing::Test {
protected:
    // The slot belongs to the process, not to one test or its temporary machine, and a state left
    // in it can replace a deleted state file. Emptying it before and after keeps one test's
    // capture from running on into the next.
    void SetUp() override { **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt; }
    void TearDown() override { **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt; }

    platform::Path state_path() const {
        return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
    }
    std::vector<platform::Path> diagnostic_logs() const {
        std::vector<platform::Path> found;
        auto folder = log_files::log_directory().value();
        // A test may ask before anything was logged, when the folder need not exist yet. Iterating
        // an absent folder throws, so that case counts as no logs.
        if (!std::filesystem::exists(folder)) return found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // A search with rfind from position 0 can match only at the start, so this is a prefix
            // test and files with other names are not counted.
            if (entry.path().filename().string().rfind("sing-box-diagnostic-", 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

    // A running capture, as the capture start leaves it.
    KernelDiagnosticLogState start_capture(std::optional<std::string> stopped_at = std::nullopt) {
        // Without an argument stopped_at stays empty, which is what makes the capture a running
        // one; with a time in it the same state is a finished capture. The capture-*.log names
        // hold until a launch puts its own paths there.
        KernelDiagnosticLogState s;
        s.started_at = "2025-03-04T05:00:00+00:00";
        s.stopped_at = std::move(stopped_at);
        s.reason = "manual-diagnostics";
        s.owner_pid = platform::current_process_id();
        s.access_log = "capture-access.log";
        s.error_log = "capture-error.log";
        s.process_log = "capture-process.log";
        EXPECT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(s));
        return s;
    }
    KernelDiagnosticLogState stored() const {
        // The first value() asks that the read succeeded, the second that it found a state. If
        // either fails the test ends here.
        return kernel_live_capture::read_kernel_diagnostic_state().value().value();
    }

    // Prepares a launch that has to be logged. Success alone does not prove that, because without
    // a running capture the call succeeds too, with an empty optional inside; the second check
    // tells the two apart.
    KernelDiagnosticLogState prepare(const DiagnosticLaunchLabels& labels) {
        auto prepared = prepare_kernel_diagnostic_logs(labels, time, time);
        EXPECT_TRUE(prepared) << prepared.error();
        EXPECT_TRUE(prepared && *prepared);
        return prepared.value().value();
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    const DiagnosticLaunchLabels tun{ProxyType::Tun, ProxyMode::Global, "Tokyo 1"};
    const DiagnosticLaunchLabels proxy{ProxyType::Proxy, ProxyMode::Rule, "Osaka 2"};
};

TEST_F(LaunchLogs, WithoutARunningCaptureNothingIsWrittenAndTheKernelGetsTheNullDevice) {
    // The round without a capture has to come first: it expects no state file, and the stopped
    // round leaves one behind on the same machine.
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped capture" : "no capture");
        std::optional<std::string> before;
        if (stopped) {
            start_capture("2025-03-04T05:01:00+00:00");
            before = read_text(state_path());
        }
        auto prepared = prepare_kernel_diagnostic_logs(tun, time, time);
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_FALSE(*prepared);
        // The empty optional from the prepare step is passed on as it is; it is what sends both
        // standard streams to the null device.
        auto handles = duplicate_kernel_log_handle(tun, *prepared, time);
        ASSERT_TRUE(handles);
        EXPECT_FALSE(handles->diagnostic_capture);
        EXPECT_EQ(handles->standard_output.kind, platform::StdioTarget::Kind::NullDevice);
        EXPECT_EQ(handles->standard_error.kind, platform::StdioTarget::Kind::NullDevice);
        // No launch has this id, yet both calls succeed, because with no capture running there is
        // nothing to record. With a running capture the same attach would be an error.
        EXPECT_TRUE(mark_kernel_diagnostic_launch_attached("launch-x", 7, time, time));
        EXPECT_TRUE(record_kernel_diagnostic_launch_error("launch-x", "failed", time, time));

        EXPECT_TRUE(diagnostic_logs().empty());
        // Comparing the whole text shows that a finished capture's file is not even rewritten with
        // new counts or times.
        if (stopped) EXPECT_EQ(read_text(state_path()), *before);
        else EXPECT_FALSE(std::filesystem::exists(state_path()));
    }
}

TEST_F(LaunchLogs, EachLaunchGetsThreeFilesWithItsHeaderAndBecomesTheNewestLaunch) {
    start_capture();
    KernelDiagnosticLogState first = prepare(tun);
    // The step of 1.5 s moves the clock from 05:06:07 to 05:06:08.500, so the two launches differ
    // in time and the second one shows how a fraction is written.
    time.advance(std::chrono::milliseconds(1500));
    KernelDiagnosticLogState second = prepare(proxy);

    KernelDiagnosticLogState state = stored();
    EXPECT_EQ(state, second) << "the copy returned is the state written";
    EXPECT_EQ(state.launch_count, 2u);
    ASSERT_EQ(state.launches.size(), 2u);
    const auto& a = state.launches[0];
    const auto& b = state.launches[1];
    // The second launch adds its entry behind the first and leaves the first one as it was.
    EXPECT_EQ(a, first.launches[0]);
    // A whole second is written without a fraction; the launch 1.5 s later ends in 08.500.
    EXPECT_EQ(a.launch_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(b.launch_at, "2025-03-04T05:06:08.500+00:00");
    // Of the 39 characters, the first 7 are the prefix and the other 32 are the random-looking
    // part, which the next check limits to lower-case hex digits by searching from position 7.
    EXPECT_EQ(a.launch_id.size(), 39u);
    EXPECT_EQ(a.launch_id.find_first_not_of("0123456789abcdef", 7), std::string::npos);
    EXPECT_NE(a.launch_id, b.launch_id);
    EXPECT_EQ(a.proxy_type, "Tun");
    EXPECT_EQ(a.proxy_mode, "Global");
    EXPECT_EQ(b.proxy_type, "Proxy");
    EXPECT_EQ(b.proxy_mode, "Rule");
    EXPECT_EQ(b.parent_pid, platform::current_process_id());
    EXPECT_FALSE(b.attached);
    EXPECT_FALSE(b.child_pid);

    EXPECT_EQ(state.active_launch_id, b.launch_id);
    EXPECT_EQ(state.last_launch_at, b.launch_at);
    EXPECT_EQ(state.last_proxy_type, "Proxy");
    EXPECT_EQ(state.last_proxy_mode, "Rule");
    EXPECT_EQ(state.last_node_name, "Osaka 2");
    // The capture's own log paths follow the newest launch, so here they are those of b and no
    // longer the names the capture started with.
    EXPECT_EQ(state.access_log, b.access_log);
    EXPECT_EQ(state.error_log, b.error_log);
    EXPECT_EQ(state.process_log, b.process_log);

    EXPECT_NE(b.access_log.find("sing-box-diagnostic-access-"), std::string::npos);
    EXPECT_NE(b.error_log.find("sing-box-diagnostic-error-"), std::string::npos);
    EXPECT_NE(b.process_log.find("sing-box-diagnostic-process-"), std::string::npos);
    const std::string header = "===== 2025-03-04T05:06:07+00:00 sing-box-diagnostic-launch launch_id=" + a.launch_id +
                               " type=Tun mode=Global node=Tokyo 1 parent_pid=" +
                               std::to_string(platform::current_process_id()) + " =====\n";
    // The comparison is with the whole file, so it also shows that the second launch wrote nothing
    // into the first launch's logs.
    for (const auto& path : {a.access_log, a.error_log, a.process_log}) EXPECT_EQ(read_text(path), header) << path;
    // Two launches with three files each give 6; a launch does not reuse an earlier launch's
    // files.
    EXPECT_EQ(diagnostic_logs().size(), 6u);
}

TEST_F(LaunchLogs, AttachCountsALaunchOnceAndErrorsStayOnTheLaunch) {
    start_capture();
    const std::string id = prepare(tun).active_launch_id.value();

    ASSERT_TRUE(record_kernel_diagnostic_launch_error(id, "spawn failed", time, time));
    EXPECT_EQ(stored().launches[0].attach_error, "spawn failed");

    ASSERT_TRUE(mark_kernel_diagnostic_launch_attached(id, 111, time, time));
    time.advance(std::chrono::seconds(2));
    // A second attach of the same launch overwrites the child's pid and the attach time (05:06:07
    // becomes 05:06:09), but the launch has been counted already, so the count stays at 1.
    ASSERT_TRUE(mark_kernel_diagnostic_launch_attached(id, 222, time, time));
    KernelDiagnosticLogState state = stored();
    EXPECT_EQ(state.attached_launch_count, 1u);
    const auto& launch = state.launches[0];
    EXPECT_TRUE(launch.attached);
    EXPECT_EQ(launch.child_pid, 222u);
    EXPECT_EQ(launch.attach_at, "2025-03-04T05:06:09+00:00");
    EXPECT_FALSE(launch.attach_error) << "an attach clears the earlier error";

    ASSERT_TRUE(record_kernel_diagnostic_launch_error(id, "ports\r\nnot ready", time, time));
    // The state keeps the error with its line break; in the log the \r and the \n each become a
    // space, which is why the expected line below has two spaces between "ports" and "not".
    EXPECT_EQ(stored().launches[0].attach_error, "ports\r\nnot ready");

    const std::string before = read_text(state_path());
    auto unknown = mark_kernel_diagnostic_launch_attached("launch-unknown", 5, time, time);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "diagnostic launch not found: launch-unknown");
    // The two calls treat an unknown id differently: the attach reports it, while recording an
    // error for it succeeds without doing anything. Neither one changes the state file.
    EXPECT_TRUE(record_kernel_diagnostic_launch_error("launch-unknown", "x", time, time));
    EXPECT_EQ(read_text(state_path()), before);

    const std::string log = read_text(launch.process_log);
    // The four lines are searched for as one block, which checks their order and that nothing
    // stands between them. The first attach keeps its line although the state now holds only the
    // second.
    const std::string lines = "===== 2025-03-04T05:06:07+00:00 sing-box-diagnostic-launch-error launch_id=" + id +
                              " error=spawn failed =====\n"
                              "===== 2025-03-04T05:06:07+00:00 sing-box-diagnostic-capture-attached launch_id=" +
                              id + " child_pid=111 =====\n"
                              "===== 2025-03-04T05:06:09+00:00 sing-box-diagnostic-capture-attached launch_id=" +
                              id + " child_pid=222 =====\n"
                              "===== 2025-03-04T05:06:09+00:00 sing-box-diagnostic-launch-error launch_id=" + id +
                              " error=ports  not ready =====\n";
    EXPECT_NE(log.find(lines), std::string::npos) << log;
}

// Any program of the user can rewrite the state: attach and error lines go
// only to the client's own capture log files, never through a link.
TEST_F(LaunchLogs, AttachAndErrorLinesGoOnlyToTheClientsCaptureLogs) {
    start_capture();
    // This launch was prepared the normal way and is attached last, to show that the entries added
    // below do not stop logging for a real one.
    const std::string genuine = prepare(tun).active_launch_id.value();
    const platform::Path documents = platform::known_folder_path(platform::KnownFolder::Documents).value();
    const platform::Path victim = documents / "victim.log";
    const platform::Path target = documents / "target.log";
    {
        std::ofstream(target) << "kept\n";
    }
    const platform::Path logs = log_files::log_directory().value();
    // The name has the capture prefix and the .log ending, so this case turns on the file being a
    // link and not on its name.
    const platform::Path link = logs / "sing-box-diagnostic-process-link.log";
    std::filesystem::create_symlink(target, link);

    KernelDiagnosticLogState state = stored();
    for (const auto& [id, path] : {std::pair<std::string, platform::Path>{"launch-victim", victim},
                                   {"launch-link", link},
                                   {"launch-other-name", logs / "settings.log"}}) {
        // Each entry is a full copy of the real launch with just the id and the process log
        // changed, so nothing else can explain a different result. They land behind it, as
        // launches 1 to 3.
        auto launch = state.launches[0];
        launch.launch_id = id;
        launch.process_log = path.string();
        state.launches.push_back(launch);
    }
    ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(state));

    for (const char* id : {"launch-victim", "launch-link", "launch-other-name"}) {
        // A refused log path does not fail the call: the event goes into the state and only the
        // log line is left out. So the files have to be looked at to see the refusal.
        EXPECT_TRUE(mark_kernel_diagnostic_launch_attached(id, 7, time, time)) << id;
        EXPECT_TRUE(record_kernel_diagnostic_launch_error(id, "spawn failed", time, time)) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_FALSE(std::filesystem::exists(logs / "settings.log"));
    EXPECT_EQ(read_text(target), "kept\n");
    // The state still records what happened; the genuine launch gets its line.
    EXPECT_TRUE(stored().launches[1].attached);
    ASSERT_TRUE(mark_kernel_diagnostic_launch_attached(genuine, 8, time, time));
    EXPECT_NE(read_text(stored().launches[0].process_log).find("child_pid=8 ====="), std::string::npos);

    // None of these files exists; the path alone decides the answer.
    EXPECT_TRUE(is_capture_log_path(logs / "sing-box-diagnostic-error-1.log"));
    EXPECT_FALSE(is_capture_log_path(logs / "sub" / "sing-box-diagnostic-error-1.log"));
    EXPECT_FALSE(is_capture_log_path(logs / "sing-box-diagnostic-error-1.txt"));
    EXPECT_FALSE(is_capture_log_path(logs / ".." / "sing-box-diagnostic-error-1.log"));
}

// The readers and writers of a state's paths judge them by their words alone,
// and say why a path is none of the client's capture logs.
TEST_F(LaunchLogs, ACaptureLogPathIsADirectChildOfTheLogFolderWithACaptureName) {
    const platform::Path logs = log_files::log_directory().value();
    const struct {
        platform::Path path;
        // No value means the path is accepted. The reason is given for the first rule broken:
        // logs/../logs/name.log would end up in the right folder, but is turned down for its dots
        // before any folder is compared.
        std::optional<std::string_view> refusal;
    } cases[] = {
        {logs / "sing-box-diagnostic-access-20250304T050607-42-1.log", std::nullopt},
        {logs / "sing-box-diagnostic-process-1.log", std::nullopt},
        {"sing-box-diagnostic-error-1.log", "relative"},
        {"logs/sing-box-diagnostic-error-1.log", "relative"},
        {logs / ".." / "logs" / "sing-box-diagnostic-error-1.log", "dotSegment"},
        {logs / "." / "sing-box-diagnostic-error-1.log", "dotSegment"},
        {logs / "sing-box-diagnostic-error-1.log" / "..", "dotSegment"},
        {"/proc/self/environ", "outsideLogFolder"},
        {"/dev/zero", "outsideLogFolder"},
        {logs.parent_path() / "sing-box-diagnostic-error-1.log", "outsideLogFolder"},
        {logs / "sub" / "sing-box-diagnostic-error-1.log", "outsideLogFolder"},
        {logs / "settings.log", "notCaptureLogName"},
        {logs / "sing-box-diagnostic-error-1.txt", "notCaptureLogName"},
        {logs / "desktop-crash-1.log", "notCaptureLogName"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_log_path_refusal(c.path, logs), c.refusal) << c.path;
        // The yes-or-no form has to agree with the reason in each case, so both are checked
        // against the same table.
        EXPECT_EQ(is_capture_log_path(c.path), !c.refusal) << c.path;
    }
}

TEST_F(LaunchLogs, CountersStopAtTheirLargestValue) {
    KernelDiagnosticLogState s = start_capture();
    // This is the largest 32-bit unsigned value. One more launch would wrap it to 0 and make a
    // busy capture look like an unused one, so the count has to stay where it is.
    s.launch_count = 4294967295u;
    s.attached_launch_count = 4294967295u;
    ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(s));
    const std::string id = prepare(tun).active_launch_id.value();
    ASSERT_TRUE(mark_kernel_diagnostic_launch_attached(id, 9, time, time));
    EXPECT_EQ(stored().launch_count, 4294967295u);
    EXPECT_EQ(stored().attached_launch_count, 4294967295u);
}

// An absent state file is not taken as the end of the capture while the process still holds its
// copy: the next launch or attach writes the whole state again, earlier launches included.
TEST_F(LaunchLogs, AStateFileDeletedDuringTheCaptureIsRewrittenFromTheProcessCopy) {
    start_capture();
    const std::string first = prepare(tun).active_launch_id.value();
    std::filesystem::remove(state_path());

    const std::string second = prepare(proxy).active_launch_id.value();
    KernelDiagnosticLogState state = stored();
    ASSERT_EQ(state.launches.size(), 2u);
    EXPECT_EQ(state.launches[0].launch_id, first);
    EXPECT_EQ(state.launches[1].launch_id, second);

    // The file is removed a second time because the launch above restored it; this time the attach
    // has to find its launch in the process copy.
    std::filesystem::remove(state_path());
    ASSERT_TRUE(mark_kernel_diagnostic_launch_attached(second, 42, time, time));
    EXPECT_EQ(stored().launches[1].child_pid, 42u);
}

TEST_F(LaunchLogs, ANodeNameWithLineBreaksStaysOneMarkerLineAndIsKeptInTheState) {
    start_capture();
    // The name holds \r\n and a later \n, and tries to begin a marker line of its own. Each of the
    // three characters becomes one space in the log, giving "evil  ===== forged name".
    const DiagnosticLaunchLabels odd{ProxyType::Tun, ProxyMode::Rule, "evil\r\n===== forged\nname"};
    KernelDiagnosticLogState state = prepare(odd);
    EXPECT_EQ(state.launches[0].node_name, odd.node_name);
    EXPECT_EQ(state.last_node_name, odd.node_name);
    const std::string log = read_text(state.process_log);
    EXPECT_NE(log.find(" node=evil  ===== forged name parent_pid="), std::string::npos) << log;
    // The one line break is the header's own end, so the name added none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

// The marker lines reach reports through the log scans: the node's name in
// them is redacted as a report redacts a name; the state keeps it as given.
TEST_F(LaunchLogs, ANodeNameInAMarkerLineHoldsNoUuidLinkOrHost) {
    start_capture();
    // One name carries four forms that are easy to miss: a UUID without hyphens in capitals, a
    // host name, an IPv6 address in brackets with a port, and a percent-encoded link. The address
    // is replaced together with its brackets and port.
    const DiagnosticLaunchLabels hostile{ProxyType::Proxy, ProxyMode::Global,
                                         "HK B831381D63244D53AD4F8CDA48B30811 edge.example.net [2001:db8::1]:443 "
                                         "vless%3A%2F%2Fx"};
    KernelDiagnosticLogState state = prepare(hostile);
    EXPECT_EQ(state.launches[0].node_name, hostile.node_name);
    const std::string log = read_text(state.process_log);
    EXPECT_NE(log.find(" node=HK [REDACTED-UUID] [REDACTED-DOMAIN] [REDACTED-IP] [REDACTED-PROXY-URL] parent_pid="),
              std::string::npos)
        << log;
}

TEST_F(LaunchLogs, TheKernelsOutputAndErrorGoToTheLaunchsProcessLog) {
    start_capture();
    KernelDiagnosticLogState prepared = prepare(proxy);
    auto handles = duplicate_kernel_log_handle(proxy, prepared, time);
    ASSERT_TRUE(handles) << handles.error();
    EXPECT_TRUE(handles->diagnostic_capture);

    platform::LaunchRequest request;
    request.executable = "/bin/sh";
    // The script switches from output to error and back, so the order of the three lines in the
    // file shows that both streams write to one log without overwriting each other.
    request.arguments = {"-c", "echo to-output; echo to-error >&2; echo more-output"};
    request.standard_output = handles->standard_output;
    request.standard_error = handles->standard_error;
    auto child = platform::ChildProcess::start(request);
    ASSERT_TRUE(child) << child.error();
    // The child has to be finished before the log is read, or its last lines might not be there
    // yet.
    ASSERT_EQ(child->wait().value(), 0u);

    const auto& launch = prepared.launches[0];
    const std::string header = diagnostic_launch_header(launch) + "\n";
    // The start marker is set off from the launch header by an empty line and comes before the
    // child's own output, so it must be written before the kernel starts.
    EXPECT_EQ(read_text(launch.process_log),
              header + "\n===== 2025-03-04T05:06:07+00:00 start_kernel role=diagnostic type=Proxy mode=Rule "
                       "node=Osaka 2 =====\nto-output\nto-error\nmore-output\n");
    EXPECT_EQ(read_text(launch.access_log), header);
    EXPECT_EQ(read_text(launch.error_log), header);
}

// A damaged file is handled differently from a deleted one: the process copy does not replace it,
// the calls fail with the reader's message, and the file keeps its bytes.
TEST_F(LaunchLogs, AStateFileThatDoesNotReadIsAnErrorAndIsNeverOverwritten) {
    start_capture();
    prepare(tun);  // the process copy holds a running capture
    const std::string valid = read_text(state_path());
    struct Case {
        std::string text;
        std::string error_start;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {valid.substr(0, valid.size() - 3) + ",\"reason\":\"x\"}", "duplicate field `reason`"},
        {[&] {
             std::string t = valid;
             // The 12 skips the text "ownerPid": with its quotes, colon and space, so that exactly
             // the digits of the pid are replaced by -1.
             t.replace(t.find("\"ownerPid\": ") + 12, std::to_string(platform::current_process_id()).size(), "-1");
             return t;
         }(),
         "invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_start);
        std::ofstream(state_path(), std::ios::binary | std::ios::trunc) << c.text;
        const auto logs_before = diagnostic_logs().size();
        auto prepared = prepare_kernel_diagnostic_logs(tun, time, time);
        ASSERT_FALSE(prepared);
        // Only the start of the message is compared, as the reader may add more after it, such as
        // a position.
        EXPECT_EQ(prepared.error().rfind(c.error_start, 0), 0u) << prepared.error();
        auto attached = mark_kernel_diagnostic_launch_attached("launch-x", 1, time, time);
        ASSERT_FALSE(attached);
        EXPECT_EQ(attached.error(), prepared.error());
        EXPECT_FALSE(record_kernel_diagnostic_launch_error("launch-x", "e", time, time));
        EXPECT_EQ(read_text(state_path()), c.text);
        // The state is read before any log file is made, so a failed prepare leaves no files
        // behind.
        EXPECT_EQ(diagnostic_logs().size(), logs_before);
    }
}

TEST_F(LaunchLogs, AppendingCreatesTheFileAndReportsTheSystemsFailure) {
    const platform::Path path = machine.root() / "append.log";
    ASSERT_TRUE(append_text_to_file(path, "one"));
    ASSERT_TRUE(append_text_to_file(path, "two"));
    EXPECT_EQ(read_text(path), "one\ntwo\n");
    // Appending creates the file but not its folder, and the system's own text for ENOENT comes
    // back unchanged.
    auto missing = append_text_to_file(machine.root() / "no-folder" / "x.log", "three");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), platform::os_error_text(ENOENT));
}

}  // namespace
}  // namespace pyrrox::kernel_process
