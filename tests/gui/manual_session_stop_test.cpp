// A person records a manual diagnostic session from the window while
// connected: Start, traffic through the tunnel, Stop. The final text report
// and event log lie in the simulated Downloads, the in-progress files and
// every session copy are gone, "manual.stop" carries its summaries, and
// neither file holds the share link, the node's UUID, the account's session
// token or the node's address (127.0.0.2, its own loopback address).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gui/client_window_test.h"
#include "kernel/kernel_harness.h"
#include "platform/known_folders.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// Runs a recording from Start to Stop with real traffic in between, then judges it by what is left
// on disk. The page drives the steps up to Stop; afterwards the static helpers list the report
// folder and read its files. The traffic has to pass before Stop, so that the secrets searched for
// have been in use while the session was recorded. The event log is read for the contents of
// "manual.stop", and both files are searched for text that must not be there.
class ManualStopFromTheWindow : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "manual-stop-"; }
    std::string node_address() const override { return "127.0.0.2"; }

    static std::filesystem::path report_folder() {
        return *platform::known_folder_path(platform::KnownFolder::Downloads) / "Pyrrox-Diagnostics";
    }
    static std::vector<std::string> manual_reports() {
        std::vector<std::string> names;
        // Iterating a missing folder throws, so a folder not yet made counts as no reports.
        if (!std::filesystem::exists(report_folder())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(report_folder())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("pyrrox-manual-diagnostics-")) names.push_back(name);
        }
        // Directory order is unspecified. With the same stem, ".jsonl" sorts before ".txt", which
        // the test relies on when it takes names[0] as the event log and names[1] as the text
        // report.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be opened gives an empty string, not an error.
    static std::string file_text(const std::filesystem::path& path) {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
};

TEST_F(ManualStopFromTheWindow, StartTrafficAndStopLeaveTheFinalReportsAndNothingElse) {
    step("start-up, sign in, choose the node and connect");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    close_home_notice();
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    ASSERT_NO_FATAL_FAILURE(fill_sign_in());
    ASSERT_NO_FATAL_FAILURE(wait_signed_in());
    press(".node-chip", kNodeName);
    EXPECT_TRUE(shows(".current-node-name", kNodeName));
    json view;
    // The chip above shows only what the page displays; this waits until the host itself reports
    // an active node, which the connect needs. `view` keeps the answer that passed, and the next
    // step takes the connection type from it.
    ASSERT_TRUE(wait_until([&] { return (view = invoke("get_runtime_state").value("value", json::object()))["activeNodeId"].is_string(); },
                           std::chrono::seconds(20)));
    connect_and_wait("Connected", view.value("proxyType", ""), "connect before recording");

    step("unlock diagnostics and start recording");
    press(".sidebar a[href='/about']");
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=version-line]') !== null"));
    // The presses are not checked one by one; the Diagnostics link appearing in the sidebar is the
    // proof that they counted.
    for (int tap = 0; tap < 10; ++tap) press("[data-action=version-line]");
    ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"))
        << "the taps did not unlock diagnostics: " << text_of("[data-scene=notice]");
    press(".sidebar a[href='/diagnostics']");
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=manual]') !== null"));
    press("[data-section=manual] button", "Start recording");
    // The dot belongs to the status line's form, "Recording · Events: <n>", so the word
    // "Recording" alone elsewhere in the section is not enough.
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=manual]').textContent.indexOf('Recording ·') >= 0",
                         std::chrono::seconds(60)))
        << "the screen shows: " << text_of("[data-section=manual]");
    // The report file shows in the window, clear of the "Recording started."
    // toast (shown for 4 seconds from the start).
    EXPECT_TRUE(wait_for(R"JS((function () {
  var path = document.querySelector('[data-section=manual] [data-field=report-path]');
  if (!path) return false;
  var a = path.getBoundingClientRect(), view = document.querySelector('.layout-content').getBoundingClientRect();
  if (a.top < view.top || a.bottom > view.bottom) return false;
  var toast = document.querySelector('[data-scene=notice]');
  if (!toast || toast.textContent.indexOf('Recording started.') < 0) return false;
  var b = toast.getBoundingClientRect();
  return a.bottom <= b.top || a.top >= b.bottom || a.right <= b.left || a.left >= b.right;
})())JS",
                         std::chrono::seconds(3)))
        << "the notice shown: " << text_of("[data-scene=notice]");
    // Comes after the toast check, which has only the toast's few seconds to succeed.
    ASSERT_NO_FATAL_FAILURE(shot("recording"));

    step("traffic through the tunnel");
    EXPECT_EQ(fetch_via_http_forward(22109, kOrigin, origin->port(), "/").body, kOriginPage);
    EXPECT_EQ(fetch_via_http_forward(22109, kOrigin, origin->port(), "/download").body.size(), kDownloadBytes);
    press(".sidebar a[href='/']");
    // The total is read back from the page's text, where rounding can lose a little, so 99% of the
    // download is enough. More is fine too, since the small page fetched first also counts.
    EXPECT_TRUE(wait_until([&] { return bytes_shown("[data-field=down-total]") >= 0.99 * kDownloadBytes; },
                           std::chrono::seconds(30)));
    // The totals are on Home and the recording controls on Diagnostics, so the screen has to be
    // changed back before Stop.
    press(".sidebar a[href='/diagnostics']");

    step("stop recording");
    ASSERT_NO_FATAL_FAILURE(stop_manual_recording());
    ASSERT_NO_FATAL_FAILURE(shot("stopped"));

    step("the final reports, and nothing else of the session");
    const auto names = manual_reports();
    // Fatal, because both entries are indexed next; a leftover in-progress file with this prefix
    // would also raise the count.
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    const std::filesystem::path log = report_folder() / names[0];
    const std::filesystem::path text = report_folder() / names[1];
    ASSERT_TRUE(log.string().ends_with(".jsonl") && text.string().ends_with(".txt")) << ::testing::PrintToString(names);
    EXPECT_EQ(text_of("[data-section=manual] .settings-status"), "Report file: " + text.string());
    EXPECT_FALSE(std::filesystem::exists(machine.roaming_app_data() / "pyrrox-desktop" / "manual-diagnostics-active.json"));
    EXPECT_FALSE(std::filesystem::exists(*platform::known_folder_path(platform::KnownFolder::ProgramData) /
                                         "pyrrox-desktop" / "manual-diagnostics-active.json"));

    json stop;
    std::istringstream lines(file_text(log));
    // `stop` stays null when no line matches, which the assertion after the loop catches; if
    // several matched, the last would be kept.
    for (std::string line; std::getline(lines, line);) {
        json parsed = json::parse(line, nullptr, false);
        if (parsed.value("type", "") == "event" && parsed["event"].value("key", "") == "manual.stop") {
            stop = parsed["event"]["details"];
        }
    }
    ASSERT_TRUE(stop.is_object()) << "no manual.stop in the event log";
    // Only presence is checked here, so a summary that holds null passes.
    for (const char* member : {"cacheClear", "liveCapture", "mediaSummary", "residueSnapshot", "runtime",
                               "runtimeAttemptTrace", "runtimeContextFallback", "sessionDiagnostics",
                               "singBoxConfigSummary", "singBoxDiagnosticLogs", "systemSnapshot", "traffic",
                               "trafficTargetDnsSummary", "xrayConfigSummary", "xrayDiagnosticLogs", "trafficSummary",
                               "routingControlObservations", "trafficObserver"}) {
        EXPECT_TRUE(stop.contains(member)) << member;
    }
    std::vector<std::string> secrets{"vless://", V2rayPeer::kUuid, "127.0.0.2"};
    // Tokens are issued while the test runs, so they are taken from the service and not written
    // down as constants.
    for (const auto& issued : service->sessions()) secrets.push_back(issued.token);
    for (const auto& file : {text, log}) {
        const std::string content = file_text(file);
        for (const std::string& secret : secrets) {
            // On a hit the message prints up to 400 characters starting 300 before it: a hit at
            // 1000 prints from 700, one at 120 prints from 0.
            const auto at = content.find(secret);
            EXPECT_EQ(at, std::string::npos)
                << file.filename() << " holds " << secret << ": ..."
                << content.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 400) << "...";
        }
    }

    step("disconnect");
    // Stopping the recording leaves the connection up, so it is ended separately.
    press(".sidebar a[href='/']");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(60)));
}

}  // namespace
}  // namespace pyrrox::testing
