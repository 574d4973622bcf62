// A person records a manual diagnostic session with one test case in the real
// window: connected through the page in TUN global mode, the Diagnostics
// screen unlocked, Start; Begin test on the first target label expecting
// "selected-proxy"; flows through the stand-in kernel's "tun-in" (its
// synthetic flow channel) to a host under that label and to another host;
// the traffic observer's passive sample of the case; End test; Stop. The
// final text report and event log lie in the simulated Downloads and nothing
// else of the session is left; the case ended "stable-window" with the
// expected outbound observed; neither file holds the share link, the node's
// UUID, the account's session token or the node's own address (127.0.0.2).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gui/client_window_test.h"
#include "gui/manual_session_on_disk.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "support/processes.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/validation_cases.h"
#include "services/recording/manual_diagnostics/validation_target_labels.h"
#include "support/flow_client.h"
#include "support/redaction_sweep.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;
namespace md = manual_diagnostics;

// Checks that one validation case is judged rightly from traffic the test itself creates. The
// fixture gives the client a socket path through its environment, and the test later opens flows
// through that same socket as if programs on the machine had made them. The report id from Start
// and the case id from Begin test tie the records together: the begin event, the observer's
// sample, the end event and the final file names are matched against them. The flows stay open
// until the case has ended, so that the observer can find them.
class ManualValidationCaseFromTheWindow : public ClientWindowTest {
protected:
    void SetUp() override {
        ClientWindowTest::SetUp();
        // Added before the test body starts the client, since a process receives its environment
        // at launch.
        extra_environment.push_back({"PYRROX_KERNEL_FLOW_SOCKET", flow_socket()});
    }

    std::string screenshot_prefix() const override { return "manual-case-"; }
    std::string node_address() const override { return "127.0.0.2"; }
    // The client's environment and the test's FlowClient both take the path from here, so the two
    // ends cannot differ.
    std::string flow_socket() const { return (flow_dir.path() / "flows.sock").string(); }

    // The page's options of the select `css`, in order.
    json options_of(const std::string& css) {
        // querySelectorAll gives a NodeList, which has no map of its own, hence the borrowed one.
        // The selector goes in as an argument, so quotes in it need no escaping.
        return run("return Array.prototype.map.call(document.querySelectorAll(arguments[0] + ' option'),"
                   " function (o) { return o.value; });",
                   json::array({css}));
    }

    // A member, so that the folder holding the socket lasts as long as the fixture and not just
    // one step.
    TempDir flow_dir;
};

TEST_F(ManualValidationCaseFromTheWindow, ACaseOnOneLabelEndsStableWithTheExpectedOutboundInTheFinalReports) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());

    step("TUN global mode, connected through the page");
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_global());

    step("unlock diagnostics and press Start");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    const std::string report_id = start_manual_recording();
    ASSERT_FALSE(report_id.empty());
    json recorded;

    step("Begin test on the first label, expecting the selected proxy");
    const std::string label(md::validation_target_labels()[0]);
    json targets = json::array();
    for (std::string_view name : md::validation_target_labels()) targets.push_back(std::string(name));
    // Whole arrays are compared, so the page must offer the same labels as the client's list, in
    // the same order and with none added.
    EXPECT_EQ(options_of("[data-field=case-target]"), targets);
    // The first label is already selected, which is why only the expected outbound is chosen
    // below.
    EXPECT_EQ(run("return document.querySelector('[data-field=case-target]').value;"), label);
    ASSERT_NO_FATAL_FAILURE(choose("[data-field=case-expected]", "selected-proxy"));
    press("[data-action=case-begin]");
    ASSERT_TRUE(wait_for("document.querySelector('[data-field=open-case]') !== null", std::chrono::seconds(30)))
        << "the screen shows: " << text_of("[data-section=manual]") << "; the notice: " << text_of("[data-scene=notice]");
    // The session is stored as it is read, so a failed count prints the same version that was
    // counted.
    const auto begun = events_of(recorded = session_on_disk(), std::string(md::store::kCaseBeginKey));
    ASSERT_EQ(begun.size(), 1u) << recorded.dump().substr(0, 3000);
    const json& begin = begun[0]["details"];
    EXPECT_EQ(begin.value("targetLabel", ""), label) << begin.dump();
    EXPECT_EQ(begin.value("expectedOutbound", ""), "selected-proxy") << begin.dump();
    // The case's run id is the report id, which ties the case to this recording.
    EXPECT_EQ(begin.value("runId", ""), report_id) << begin.dump();
    const std::string case_id = begin.value("caseId", "");
    EXPECT_EQ(case_id.size(), 32u) << begin.dump();
    // The open case in words: its target and what it expects, not its id or codes.
    const std::string open_case = text_of("[data-field=open-case]");
    for (const std::string& part : {label, std::string("Through the selected node")}) {
        EXPECT_NE(open_case.find(part), std::string::npos) << open_case;
    }
    for (const std::string& code : {case_id, std::string("selected-proxy")}) {
        EXPECT_EQ(open_case.find(code), std::string::npos) << open_case;
    }
    // While a case is open, neither its target nor its expectation may be changed, or its samples
    // would be judged against something else.
    EXPECT_EQ(run("return document.querySelector('[data-field=case-target]').disabled && "
                  "document.querySelector('[data-field=case-expected]').disabled;"),
              true);
    ASSERT_NO_FATAL_FAILURE(shot("case-open"));

    step("flows through tun-in to a host under the label and to another");
    FlowClient flows(flow_socket());
    const json labelled = flows.open("tun-in", "tcp", "172.19.0.1:50001", "www." + label + ":443");
    ASSERT_EQ(labelled.value("outcome", ""), "route") << labelled.dump();
    EXPECT_EQ(labelled.value("outbound", ""), "selected-proxy") << labelled.dump();
    // This host lies under none of the labels; it shows how traffic outside the case's target is
    // recorded.
    const json other = flows.open("tun-in", "tcp", "172.19.0.1:50002", "elsewhere.test:443");
    ASSERT_EQ(other.value("outcome", ""), "route") << other.dump();

    step("the traffic observer's passive sample of the case");
    json sample;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto samples = events_of(session_on_disk(), std::string(md::store::kCaseSampleKey));
            for (const auto& event : samples) {
                // A sample taken early may hold one flow or none, so only one with two or more
                // entries is accepted. `sample` stays null until then, which keeps the wait going;
                // of several that qualify, the last is kept.
                const json entries = event["details"]["evidence"].value("samples", json::array());
                if (entries.size() >= 2) sample = event["details"];
            }
            return sample.is_object();
        },
        std::chrono::seconds(30)))
        << events_of(session_on_disk(), std::string(md::store::kCaseSampleKey)).size() << " samples";
    EXPECT_EQ(sample.value("caseId", ""), case_id) << sample.dump();
    EXPECT_EQ(sample.value("identityStable", false), true) << sample.dump();
    json seen = json::array();
    // Reduced to pairs of label and outbound, so the two searches below do not depend on the order
    // of the entries.
    for (const auto& entry : sample["evidence"]["samples"]) {
        seen.push_back({entry.value("targetLabel", ""), entry.value("observedOutbound", "")});
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), json::array({label, "selected-proxy"})), seen.end()) << seen.dump();
    EXPECT_NE(std::find(seen.begin(), seen.end(), json::array({"other-redacted", "selected-proxy"})), seen.end())
        << seen.dump();

    step("End test");
    press("[data-action=case-end]");
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=case-begin]') !== null && "
                         "document.querySelector('[data-field=open-case]') === null",
                         std::chrono::seconds(30)))
        << "the screen shows: " << text_of("[data-section=manual]") << "; the notice: " << text_of("[data-scene=notice]");
    ASSERT_NO_FATAL_FAILURE(shot("case-ended"));
    // Closed only after End test, so the closing cannot affect the case's result.
    EXPECT_EQ(flows.request({{"op", "close"}, {"id", labelled["id"]}}).value("ok", false), true);
    EXPECT_EQ(flows.request({{"op", "close"}, {"id", other["id"]}}).value("ok", false), true);

    step("Stop");
    ASSERT_NO_FATAL_FAILURE(stop_manual_recording());
    ASSERT_NO_FATAL_FAILURE(shot("stopped"));

    step("the final reports in Downloads, and nothing else of the session");
    const std::filesystem::path reports = md::report_folder().value();
    const auto text = reports / ("pyrrox-manual-diagnostics-" + report_id + ".txt");
    const auto log = reports / ("pyrrox-manual-diagnostics-" + report_id + ".jsonl");
    std::vector<std::string> left;
    // The whole folder is listed without a name filter, so an in-progress file or anything else
    // left behind breaks the comparison. Sorting puts ".jsonl" before ".txt", the order expected
    // here.
    for (const auto& entry : std::filesystem::directory_iterator(reports)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{log.filename().string(), text.filename().string()}));
    // The client's own list of session paths is used, so the check covers each place it names.
    const auto copies = md::manual_diagnostic_session_paths();
    ASSERT_TRUE(copies) << copies.failure().message;
    for (const auto& copy : *copies) EXPECT_FALSE(std::filesystem::exists(copy)) << copy;

    step("the case, the start and the stop in the event log");
    const auto ended = logged_events(log, std::string(md::store::kCaseEndKey));
    ASSERT_EQ(ended.size(), 1u);
    const json& result = ended[0]["details"]["result"];
    EXPECT_EQ(ended[0]["details"].value("caseId", ""), case_id) << ended[0].dump();
    EXPECT_EQ(result.value("status", ""), "stable-window") << result.dump();
    EXPECT_EQ(result.value("routingAssessment", ""), "expected-outbound-observed") << result.dump();
    // The defaults are chosen to fail: an absent "matchingObservations" reads as 0, which is not
    // above 0, and an absent "mismatchingObservations" reads as -1, which is not 0.
    EXPECT_GT(result.value("matchingObservations", 0), 0) << result.dump();
    EXPECT_EQ(result.value("mismatchingObservations", -1), 0) << result.dump();
    EXPECT_EQ(logged_events(log, "manual.start").size(), 1u);
    EXPECT_FALSE(logged_events(log, "runtime.snapshot").empty());
    const auto stops = logged_events(log, "manual.stop");
    ASSERT_EQ(stops.size(), 1u);
    const json& stop = stops[0]["details"];
    for (const char* summary : {"cacheClear", "liveCapture", "mediaSummary", "residueSnapshot", "runtime",
                                "runtimeAttemptTrace", "runtimeContextFallback", "sessionDiagnostics",
                                "singBoxConfigSummary", "singBoxDiagnosticLogs", "systemSnapshot", "traffic",
                                "trafficTargetDnsSummary", "xrayConfigSummary", "xrayDiagnosticLogs"}) {
        EXPECT_TRUE(stop.contains(summary)) << summary;
    }
    // Stricter than the loop above, which accepts a member holding null: this one must be an
    // object.
    EXPECT_TRUE(stop["trafficSummary"].is_object()) << stop.value("trafficSummary", json()).dump();

    step("no secret and no node address in either file");
    std::vector<ForbiddenText> forbidden{{"the share link", "vless://", true},
                                         {"the node's UUID", V2rayPeer::kUuid, true},
                                         {"the node's address", "127.0.0.2"}};
    for (const auto& issued : service->sessions()) forbidden.push_back({"the account's session token", issued.token});
    const SweepResult swept = sweep_files({reports}, forbidden);
    // A sweep that read nothing would have no findings either, so the count proves that both
    // reports were searched.
    EXPECT_EQ(swept.files.size(), 2u);
    EXPECT_TRUE(swept.findings.empty()) << describe_findings(swept.findings);

    step("disconnect");
    press(".sidebar a[href='/']");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(60)));
}

}  // namespace
}  // namespace pyrrox::testing
