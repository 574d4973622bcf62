// A person records a manual diagnostic session in the real window: connected
// through the page in TUN global mode, the Diagnostics screen unlocked on
// About, Start pressed. The session's start events, the kernel capture's state
// and the in-progress report in the simulated Downloads are read on the
// machine; then the window's process is killed and the client started again
// on the same machine: the new process takes the capture over, records
// "manual.process_resumed", Start answers the same report with the live
// capture bound to the kernel capture it began anew, that capture follows the
// next connection's kernel, and the client quits while capturing without a
// crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <signal.h>

#include "foundation/log_files.h"
#include "foundation/sha256.h"
#include "gui/client_window_test.h"
#include "gui/manual_session_on_disk.h"
#include "platform/known_folders.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// Follows one recording across the death of the client that began it, comparing the page, the
// session on disk and the kernel capture's state. The fixture's static helpers read those records
// as JSON; the test keeps the first process's pid, report id and capture id in locals and holds
// the second process's records against them. The report id must survive the relaunch, while the
// pid and the live capture id must change. The steps build on one another, so what later steps
// depend on is mostly an ASSERT and independent facts are EXPECTs.
class ManualSessionFromTheWindow : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "manual-session-"; }

    // The kernel capture's state file; null when there is none.
    static json capture_state() {
        // The result is nested: the outer layer can be unset, and so can the value inside it. Both
        // cases come out as null, so a caller checks is_object() or goes through text_member
        // before reading members.
        auto read = kernel_live_capture::read_kernel_diagnostic_state();
        if (!read || !*read) return nullptr;
        // Parsing with exceptions off turns malformed text into a discarded value, for which
        // is_object() is false.
        return json::parse(kernel_live_capture::kernel_diagnostic_state_text(**read), nullptr, false);
    }

    // The text member `name`; empty when it is absent or no text.
    static std::string text_member(const json& object, const std::string& name) {
        // The order matters: operator[] on a const object needs the key to exist, so contains()
        // goes first. The type test lets a member holding null read as empty, where value(name,
        // "") would throw.
        if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return "";
        return object[name].get<std::string>();
    }

    // A built file's digest as the session records it: null past 256 MiB (an
    // unoptimised build's executable with its debug information can be).
    static json recorded_digest(const std::filesystem::path& path) {
        // The limit itself is still hashed: 268,435,456 bytes (256 * 1024 * 1024) gives a digest,
        // one byte more gives null.
        if (std::filesystem::file_size(path) > 268'435'456u) return nullptr;
        std::ifstream in(path, std::ios::binary);
        return sha256_hex(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    // The Start answer's state, or the failure as the page hears it.
    json start_answer() {
        const json answered = invoke("start_manual_diagnostics");
        // A failure is handed back whole, so the caller's checks on "active" and "reportId" fail
        // and print the error itself.
        if (answered.value("ok", false) != true) return answered;
        const json& value = answered["value"];
        // The state can arrive as JSON text or as an object already; both leave here as parsed
        // JSON.
        return value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : value;
    }

    // The manual section's status line reads "Recording · Events: <n>".
    bool recording_shown() {
        // Only the first word is compared, because the event count after it changes while
        // recording.
        return wait_until([&] { return text_of("[data-section=manual] .settings-status").starts_with("Recording"); },
                          std::chrono::seconds(30));
    }


    static std::vector<std::filesystem::path> crash_reports() {
        std::vector<std::filesystem::path> found;
        auto logs = log_files::log_directory();
        // directory_iterator throws on a folder that does not exist, so a missing log folder has
        // to count as no crash reports.
        if (!logs || !std::filesystem::exists(*logs)) return found;
        for (const auto& entry : std::filesystem::directory_iterator(*logs)) {
            if (entry.path().filename().string().starts_with("desktop-crash-")) found.push_back(entry.path());
        }
        return found;
    }
};

TEST_F(ManualSessionFromTheWindow, StartedConnectedInTunItResumesInTheRelaunchedClientOnTheSameReport) {
    step("start-up, sign in and choose the node");
    // An ASSERT inside a helper returns from that helper alone. The wrapper here and below ends
    // the test as well, so no step runs on a half-prepared window.
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());

    step("TUN global mode, connected through the page");
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_global());
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());

    step("unlock diagnostics and press Start");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    press("[data-section=manual] button", "Start recording");
    ASSERT_TRUE(recording_shown()) << "the screen shows: " << text_of("[data-section=manual]")
                                   << "; the notice: " << text_of("[data-scene=notice]");
    ASSERT_NO_FATAL_FAILURE(shot("recording"));
    const int first_pid = window_pid();
    // This must hold before the kill below: kill() with pid 0 would signal the test's own process
    // group.
    ASSERT_GT(first_pid, 0);

    step("the session's start events, in order, with the build's digests");
    json recorded;
    // Each poll stores the session it read, so `recorded` ends as the version that met the
    // condition. "validation.build" is the last key expected below, so waiting for it gives the
    // earlier ones time to be written.
    ASSERT_TRUE(wait_until([&] { return !events_of(recorded = session_on_disk(), "validation.build").empty(); },
                           std::chrono::seconds(30)))
        << recorded.dump().substr(0, 2000);
    const std::vector<std::string> start_keys = {"manual.start",       "manual.evidence.tcpOnly",
                                                 "manual.routing.prepared", "security.posture",
                                                 "process.launchAudit.snapshot", "kernel.diagnosticLogs",
                                                 "runtime.snapshot",    "validation.build"};
    std::vector<std::string> seen;
    // Events with other keys are skipped and may lie in between, but the listed eight must come in
    // this order and once each: a second "runtime.snapshot" would make nine entries and fail.
    for (const auto& event : recorded["events"]) {
        const std::string key = event.value("key", "");
        if (std::find(start_keys.begin(), start_keys.end(), key) != start_keys.end()) seen.push_back(key);
    }
    EXPECT_EQ(seen, start_keys);
    const std::string report_id = recorded.value("reportId", "");
    ASSERT_FALSE(report_id.empty()) << recorded.dump().substr(0, 2000);
    const json build = events_of(recorded, "validation.build").at(0)["details"];
    // The default json() is null, the same value recorded_digest gives past its limit, so a large
    // build is matched against null.
    EXPECT_EQ(build.value("executableSha256", json()), recorded_digest(pyrrox_executable())) << build.dump();
    EXPECT_EQ(build.value("kernelSha256", json()), recorded_digest(built_kernel_executable())) << build.dump();
    // The EXPECT on the order does not stop the test, so a missing event can reach this line;
    // at(0) then throws, where [0] would read past the end.
    const json routing = events_of(recorded, "manual.routing.prepared").at(0)["details"];
    EXPECT_EQ(routing.value("prepared", false), true) << routing.dump();
    const json logs = events_of(recorded, "kernel.diagnosticLogs").at(0)["details"];
    EXPECT_FALSE(logs.contains("startError")) << logs.dump();
    const json runtime = events_of(recorded, "runtime.snapshot").at(0);
    EXPECT_EQ(runtime.value("message", ""), "Runtime snapshot: manual-start") << runtime.dump().substr(0, 2000);

    step("the capture state names the report");
    json capture = capture_state();
    ASSERT_TRUE(capture.is_object());
    EXPECT_EQ(capture.value("reason", ""), "manual-diagnostics") << capture.dump();
    EXPECT_TRUE(capture["stoppedAt"].is_null()) << capture.dump();
    EXPECT_EQ(text_member(capture, "manualReportId"), report_id) << capture.dump();
    EXPECT_EQ(capture.value("ownerPid", 0), first_pid) << capture.dump();
    const std::string capture_id = text_member(capture, "liveCaptureId");
    EXPECT_EQ(capture_id.size(), 32u) << capture.dump();

    step("the in-progress files in the simulated Downloads");
    const auto reports = platform::known_folder_path(platform::KnownFolder::Downloads).value() /
                         std::string(manual_diagnostics::kReportFolderName);
    const auto text_report = reports / manual_diagnostics::in_progress_report_name(report_id);
    const auto event_log = reports / manual_diagnostics::in_progress_event_log_name(report_id);
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(text_report) && std::filesystem::exists(event_log); }))
        << "in " << reports;
    EXPECT_EQ(recorded.value("reportPath", ""), text_report.string());
    EXPECT_NE(text_of("[data-section=manual]").find("Report file: " + text_report.string()), std::string::npos)
        << text_of("[data-section=manual]");

    step("kill -9 the window's process");
    // SIGKILL cannot be caught, so the client gets no chance to close the session or mark the
    // capture stopped. What the next process knows of the recording has to come from the disk.
    ASSERT_EQ(::kill(first_pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
                           std::chrono::seconds(60)));
    // Both served the killed window, so they are dropped before start_client opens the next one.
    session.reset();
    driver.reset();

    step("start again: the capture taken over and the recording resumed");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    const int second_pid = window_pid();
    ASSERT_GT(second_pid, 0);
    ASSERT_NE(second_pid, first_pid);
    ASSERT_TRUE(wait_until([&] { return !events_of(recorded = session_on_disk(), "manual.process_resumed").empty(); },
                           std::chrono::seconds(30)))
        << recorded.dump().substr(0, 2000);
    EXPECT_EQ(recorded.value("reportId", ""), report_id);
    const auto resumed = events_of(recorded, "manual.process_resumed");
    ASSERT_EQ(resumed.size(), 1u);
    const json& details = resumed[0]["details"];
    // The whole object is compared, so an extra or absent member fails too; the two "Limited"
    // members must be present and null.
    EXPECT_EQ(details, (json{{"kernelCaptureLimited", nullptr},
                             {"kernelCaptureResumed", true},
                             {"liveCaptureLimited", nullptr},
                             {"liveCaptureResumed", true},
                             {"pid", second_pid},
                             {"samplingGapPossible", true},
                             {"sameReport", true}}))
        << details.dump();
    // The earlier `capture` is a copy of what the first process wrote, so the file is read again
    // before the owner is compared.
    capture = capture_state();
    ASSERT_TRUE(capture.is_object());
    EXPECT_EQ(capture.value("ownerPid", 0), second_pid) << capture.dump();
    EXPECT_EQ(text_member(capture, "manualReportId"), report_id) << capture.dump();
    EXPECT_TRUE(capture["stoppedAt"].is_null()) << capture.dump();
    EXPECT_NE(text_member(capture, "liveCaptureId"), capture_id) << capture.dump();

    step("the Diagnostics screen shows the recording, and Start answers the same report");
    close_home_notice();
    press(".sidebar a[href='/diagnostics']");
    // The unlocking taps on About are not repeated, so the section opening shows that the unlock
    // outlived the process.
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=manual]') !== null"))
        << "the screen did not open unlocked: " << text_of("main");
    EXPECT_TRUE(recording_shown()) << "the screen shows: " << text_of("[data-section=manual]");
    ASSERT_NO_FATAL_FAILURE(shot("after-relaunch"));
    // Sent as a command and not through a button, so the answer itself can be read.
    const json again = start_answer();
    EXPECT_EQ(again.value("active", false), true) << again.dump();
    EXPECT_EQ(again.value("reportId", ""), report_id) << again.dump();
    EXPECT_EQ(again.value("reportPath", ""), text_report.string()) << again.dump();
    // Still one event: a Start during a running recording must not log a second beginning.
    EXPECT_EQ(events_of(session_on_disk(), "manual.start").size(), 1u);
    // The start began the kernel capture anew; the live capture is bound to it again.
    capture = capture_state();
    EXPECT_EQ(text_member(capture, "manualReportId"), report_id) << capture.dump();
    EXPECT_EQ(text_member(capture, "liveCaptureId").size(), 32u) << capture.dump();
    EXPECT_EQ(capture.value("ownerPid", 0), second_pid) << capture.dump();

    step("connected again, the capture follows the new kernel");
    press(".sidebar a[href='/']");
    connect_and_wait("Connected", "tun", "connect after the relaunch");
    // The capture bound at the Start attached to the new kernel and published it.
    const std::string resumed_capture = text_member(capture_state(), "liveCaptureId");
    json live;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto held = events_of(session_on_disk(), "manual.routing.live");
            // Events come oldest first, so back() is the latest state. The capture id has to match
            // as well, because an event from before the relaunch can report an attached transport
            // for a capture that is gone. `live` is declared outside so that a timeout can print
            // the last state seen.
            live = held.empty() ? json() : held.back()["details"];
            return !held.empty() && text_member(live, "captureId") == resumed_capture &&
                   live.value("transportAttached", false) == true;
        },
        std::chrono::seconds(30)))
        << live.dump().substr(0, 3000);

    step("the relaunched client quits while capturing, without a crash");
    // The quit is put off by 50 ms so that done(true) can reach the driver first; quitting at once
    // could take the window away before the script has answered.
    run_async("var done = arguments[arguments.length - 1];"
              "setTimeout(function () { window.__PYRROX_IPC__.invoke('quit_app', {}); }, 50); done(true);");
    EXPECT_TRUE(wait_until([&] { return process_has_ended(second_pid); }, std::chrono::seconds(30)))
        << "the client did not end";
    session.reset();
    driver.reset();
    const auto crashes = crash_reports();
    // ADD_FAILURE does not leave the loop, so the contents of each crash report are printed.
    for (const auto& crash : crashes) {
        std::ifstream in(crash);
        ADD_FAILURE() << crash << ":\n" << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
}

}  // namespace
}  // namespace pyrrox::testing
