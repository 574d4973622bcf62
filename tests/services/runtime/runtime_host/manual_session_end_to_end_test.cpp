// A manual diagnostics session across the real processes: the session probe
// creates it, the GUI stand-in connects in proxy mode through the built host,
// the stand-in kernel and Debian's v2ray, and disconnects. The GUI's events and
// the directly started host's land in one session file, the same in the
// roaming and the common copy; the host was started with the session named in
// its environment; the in-progress report files lie in the simulated Downloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kernel/kernel_harness.h"
#include "platform/known_folders.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "support/build_paths.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;

constexpr const char* kReportId = "end-to-end-report";

class ManualSessionEndToEnd : public EndToEnd {};

bool has_key(const manual_diagnostics::ManualDiagnosticSession& session, const std::string& key) {
    return std::any_of(session.events.begin(), session.events.end(),
                       [&](const auto& event) { return event.key == key; });
}

TEST_F(ManualSessionEndToEnd, EventsOfTheGuiAndTheHostLandInOneSessionAndItsInProgressReport) {
    auto created = testing::run_process(testing::helper_executable("manual_session_probe"),
                                        {"create", kReportId, "2025-03-04T05:06:07+00:00"}, machine_.environment());
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    const fs::path roaming = manual_diagnostics::manual_diagnostics_session_path().value();
    const fs::path common = *platform::known_folder_path(platform::KnownFolder::ProgramData) / "pyrrox-desktop" /
                            "manual-diagnostics-active.json";

    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    auto via_http = testing::fetch_via_http_forward(22109, kOriginName, origin_->port(), "/page");
    EXPECT_EQ(via_http.body, kPage);
    // The page's read while connected: the GUI's first session write, which
    // mirrors the report files with every event so far.
    ASSERT_EQ(command("runtime-state"), "ok");
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());

    // The host was started directly, the session named in its environment.
    const auto hosts = host_records();
    ASSERT_FALSE(hosts.empty());
    for (const auto& host : hosts) {
        EXPECT_EQ(host["environment"].value("PYRROX_MANUAL_DIAGNOSTICS_ACTIVE", ""), roaming.string()) << host.dump();
    }

    const std::string roaming_text = read_text(roaming);
    EXPECT_EQ(roaming_text, read_text(common));
    auto session = manual_diagnostics::parse_session_file(roaming_text);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->report_id, kReportId);
    // The GUI's runtime snapshots of its commands, the host's transitions.
    EXPECT_TRUE(has_key(*session, "runtime.snapshot")) << roaming_text;
    EXPECT_TRUE(has_key(*session, "runtime.transition")) << roaming_text;

    const fs::path reports = *platform::known_folder_path(platform::KnownFolder::Downloads) / "Pyrrox-Diagnostics";
    const std::string report = read_text(reports / (std::string("pyrrox-manual-diagnostics-") + kReportId +
                                                    "-in-progress.txt"));
    const std::string lines = read_text(reports / (std::string("pyrrox-manual-diagnostics-") + kReportId +
                                                   "-in-progress.jsonl"));
    EXPECT_NE(report.find("Report ID: " + std::string(kReportId) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("runtime.snapshot"), std::string::npos) << report;
    EXPECT_NE(report.find("runtime.transition"), std::string::npos) << report;
    EXPECT_NE(lines.find("\"key\":\"runtime.transition\""), std::string::npos) << lines;
}

}  // namespace
}  // namespace pyrrox::runtime_host
