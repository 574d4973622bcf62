// A support engineer tells a dead node and a silent node from a healthy one
// in the real window, on the demo's outside world: pyrrox-demo started as
// scripts/run starts it (its account service, the public services' stand-ins
// and their root compiled in; no test switch), those services on the demo's
// fixed ports of this test's namespace (support/loopback_world.h), and one
// node kind per test: Debian's v2ray healthy; the same node dead (v2ray
// stopped while connected); a silent node that accepts and never answers.
// Each runs the one-click diagnostics connected in proxy mode and from Off,
// and the proxy-only self test while Off, and checks the report's summary,
// the sections that probe through the node and what the screen shows at the
// end of each; every step keeps its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "gui/window_scenario.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/local_servers.h"
#include "support/loopback_world.h"
#include "support/processes.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

// Its own namespace: the gui folder's files compile as one unit.
namespace pyrrox::testing::node_kinds {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kHealthyNode = "Demo node (local v2ray)";
constexpr const char* kSilentNode = "Silent node (answers nothing)";

// What a report says of a section: its status and each of its checks' statuses.
struct SectionSeen {
    std::string status;
    std::map<std::string, std::string> checks;
    std::string text;  // for a failure message: every check with its status and message
};

std::map<std::string, SectionSeen> sections_of(const json& report) {
    std::map<std::string, SectionSeen> out;
    for (const auto& section : report.value("sections", json::array())) {
        SectionSeen seen;
        seen.status = section.value("status", "");
        for (const auto& item : section.value("items", json::array())) {
            seen.checks[item.value("name", "")] = item.value("status", "");
            seen.text += "\n    " + item.value("name", "") + " " + item.value("status", "") + ": " +
                         item.value("message", "");
        }
        out[section.value("key", "")] = std::move(seen);
    }
    return out;
}

// The sections that ask something through the node, in the report's words.
const char* const kThroughNode[] = {"connectivity", "public-ip", "tcp-throughput-comparison", "media-ab-test",
                                    "node-connect-dns-diagnostics"};

std::string describe(const std::map<std::string, SectionSeen>& sections) {
    std::string text;
    for (const char* key : kThroughNode) {
        auto found = sections.find(key);
        text += "\n  " + std::string(key) + " " + (found == sections.end() ? "missing" : found->second.status +
                                                                                            found->second.text);
    }
    return text;
}

class NodeKindsDiagnosed : public WindowScenario {
protected:
    std::string screenshot_prefix() const override { return "node-kinds-" + kind_ + "-"; }

    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        machine.set("preferredUiLanguages", json::array({"en-US"}));
        FakeAccountServiceOptions options = demo_service_options();
        services = std::make_unique<FakePublicServices>(
            loopback_world_services(options.port, *options.certificates));
        node = start_world_node(node_dir);
        options.nodes = {{kHealthyNode, world_node_link("127.0.0.1", node->port(), "demo"), {"free"}},
                         {kSilentNode, world_node_link("127.0.0.1", silent.port(), "silent"), {"free"}}};
        service = std::make_unique<FakeAccountService>(options);
        before = take_machine_picture();
    }

    void TearDown() override {
        if (HasFailure()) report_failure("\nthe account service was asked:" + requests_listed(*service));
        session.reset();
        driver.reset();
        end_every_copy(demo_executable());
        ShellProbeTest::TearDown();
        expect_machine_settled(before, demo_executable().string());
    }

    // As scripts/run starts it: no switch points anything anywhere.
    void start_signed_in_on(const std::string& kind, const std::string& node_name) {
        kind_ = kind;
        step("start as the demo does and sign in");
        ASSERT_NO_FATAL_FAILURE(start_program(demo_executable().string()));
        auto switched = session->switch_to_window_where(kMainPageCondition);
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in(kDemoAccount));
        ASSERT_NO_FATAL_FAILURE(wait_signed_in(kDemoAccount.username, kHealthyNode));
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        press(".sidebar a[href='/setting']");
        press("[data-section=type] button", "Proxy");
        EXPECT_TRUE(wait_for(
            "document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('Proxy') >= 0"));
        press(".sidebar a[href='/']");
        press(".node-chip", node_name);
        EXPECT_TRUE(shows(".current-node-name", node_name));
        wait_intent_reached("proxy");
    }

    void connect() {
        step("connect in proxy mode");
        press(".sidebar a[href='/']");
        press(".connect-button");
        ASSERT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)));
        ASSERT_NO_FATAL_FAILURE(shot("connected"));
    }

    void disconnect() {
        step("disconnect");
        ASSERT_NO_FATAL_FAILURE(disconnect_until_settled(before, demo_executable().string()));
    }

    // One run from the screen, as a person reads its end: "Diagnostics
    // completed" and the report's own summary.
    DiagnosticsRun run(const std::string& name) {
        step(("the one-click diagnostics " + name).c_str());
        DiagnosticsRun seen = run_full_diagnostics(name);
        EXPECT_NO_FATAL_FAILURE(expect_steps_and_files(seen));
        EXPECT_EQ(seen.summary_shown, seen.report.value("summaryStatus", "")) << seen.summary_text;
        EXPECT_EQ(seen.error_shown, "");
        // For a reader of the log: what gave the summary.
        std::string warned;
        for (const auto& [key, section] : sections_of(seen.report)) {
            if (section.status != "warn" && section.status != "fail") continue;
            warned += " " + key + "=" + section.status + " (";
            for (const auto& [check, status] : section.checks) {
                if (status == "warn" || status == "fail") warned += " " + check;
            }
            warned += " )";
        }
        std::cerr << "[ note ] " << kind_ << " " << name << ": summary " << seen.summary_shown << ";" << warned << "\n";
        return seen;
    }

    // The proxy-only self test from the screen, while Off; its result document.
    json self_test(const std::string& status_word) {
        step("the proxy-only self test");
        press(".sidebar a[href='/diagnostics']");
        press("[data-action=self-test]", "Run proxy-only self test");
        EXPECT_TRUE(shows("[data-section=self-test] [data-field=status]", "Status: " + status_word,
                          std::chrono::seconds(180)))
            << "the screen shows: " << text_of("[data-section=self-test]");
        shot("self-test");
        const auto files = self_test_result_files(machine);
        if (files.size() != 1u) {
            ADD_FAILURE() << files.size() << " self-test result files";
            return json::object();
        }
        std::ifstream stream(files[0]);
        return json::parse(stream, nullptr, false);
    }

    std::string kind_ = "start";
    TempDir node_dir;
    SilentNode silent;
    std::unique_ptr<FakePublicServices> services;
    std::unique_ptr<V2rayPeer> node;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

// What the sections that probe through the node say of one kind of node.
struct ThroughNode {
    std::string connectivity;          // the section, and each of its four targets
    std::string via_proxy_connected;   // "public-ip-via-local-proxy", the run reusing the session
    std::string via_proxy_from_off;    // the same, the run connecting for itself
    std::string media;                 // "youtube-entry-ab-test"
    bool throughput_ok;                // the throughput probe's own status "ok"
};
const ThroughNode kHealthy{"pass", "limited", "pass", "pass", true};
const ThroughNode kBroken{"warn", "warn", "warn", "limited", false};

std::string check_status(const std::map<std::string, SectionSeen>& sections, const std::string& section,
                         const std::string& check) {
    auto found = sections.find(section);
    if (found == sections.end()) return "missing";
    auto item = found->second.checks.find(check);
    return item == found->second.checks.end() ? "missing" : item->second;
}

void expect_through_node(const DiagnosticsRun& seen, const ThroughNode& expected, bool from_off) {
    const auto sections = sections_of(seen.report);
    SCOPED_TRACE("the sections through the node:" + describe(sections));
    ASSERT_TRUE(sections.contains("connectivity"));
    EXPECT_EQ(sections.at("connectivity").status, expected.connectivity);
    EXPECT_EQ(sections.at("connectivity").checks.size(), 4u);
    for (const auto& [site, status] : sections.at("connectivity").checks) EXPECT_EQ(status, expected.connectivity) << site;
    EXPECT_EQ(check_status(sections, "public-ip", "public-ip-via-local-proxy"),
              from_off ? expected.via_proxy_from_off : expected.via_proxy_connected);
    EXPECT_EQ(check_status(sections, "media-ab-test", "youtube-entry-ab-test"), expected.media);
    const json throughput = one_click_input(seen).value("throughputProbe", json::object());
    EXPECT_EQ(throughput.value("status", "") == "ok", expected.throughput_ok) << throughput.dump().substr(0, 1000);
    // The node's DNS plan is the client's own: the same for every kind of node.
    EXPECT_EQ(check_status(sections, "node-connect-dns-diagnostics", "node-connect-dns-state"), "pass");
}

TEST_F(NodeKindsDiagnosed, AHealthyNodePassesWhatItCarries) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in_on("healthy", kHealthyNode));
    ASSERT_NO_FATAL_FAILURE(connect());
    const DiagnosticsRun connected = run("connected");
    expect_through_node(connected, kHealthy, false);
    EXPECT_NE(connected.summary_shown, "fail");
    ASSERT_NO_FATAL_FAILURE(disconnect());
    const DiagnosticsRun from_off = run("from-off");
    expect_through_node(from_off, kHealthy, true);
    EXPECT_NE(from_off.summary_shown, "fail");
    // The echo saw the machine directly and the node's way out through it.
    const auto callers = services->callers(PublicService::Ipv4EchoJson);
    for (const char* address : {"127.0.0.1", kWorldNodeEgress}) {
        EXPECT_NE(std::find(callers.begin(), callers.end(), address), callers.end()) << address;
    }
    const json result = self_test("Pass");
    EXPECT_EQ(result.value("status", ""), "pass") << result.dump().substr(0, 3000);
}

// A dead or a silent node: connected first (the connect does not ask the
// node), then the one-click runs and the self test.
class NodeKindsDiagnosedBroken : public NodeKindsDiagnosed {
protected:
    // What the self test ends with: a dead node's temporary proxy answers
    // every request (refusing each tunnel), so it was up and no site was
    // reached ("limited"); a silent node's answers nothing ("fail").
    struct SelfTestEnd {
        std::string word;    // "Status: <word>" on the screen
        std::string status;  // the result document's
        std::optional<std::string> failure_reason;
        std::string reason;  // "Reason: <text>" on the screen, its start
    };

    void diagnose(const std::string& kind, const std::string& node_name, const std::function<void()>& break_node,
                  const SelfTestEnd& end) {
        ASSERT_NO_FATAL_FAILURE(start_signed_in_on(kind, node_name));
        ASSERT_NO_FATAL_FAILURE(connect());
        break_node();
        const DiagnosticsRun connected = run("connected");
        expect_through_node(connected, kBroken, false);
        EXPECT_NE(connected.summary_shown, "pass");
        ASSERT_NO_FATAL_FAILURE(disconnect());
        const DiagnosticsRun from_off = run("from-off");
        expect_through_node(from_off, kBroken, true);
        EXPECT_NE(from_off.summary_shown, "pass");
        const json result = self_test(end.word);
        EXPECT_EQ(result.value("status", ""), end.status) << result.dump().substr(0, 3000);
        if (end.failure_reason) {
            EXPECT_EQ(result.value("failureReason", ""), *end.failure_reason) << result.dump().substr(0, 3000);
        } else {
            EXPECT_FALSE(result.contains("failureReason")) << result.dump().substr(0, 3000);
        }
        EXPECT_TRUE(shows("[data-section=self-test] [data-field=reason]", "Reason: " + end.reason))
            << "the screen shows: " << text_of("[data-section=self-test]");
    }
};

TEST_F(NodeKindsDiagnosedBroken, ADeadNodeWarnsWhereItShouldCarry) {
    diagnose("dead", kHealthyNode, [&] { node->stop(); },
             {"Limited", "limited", std::nullopt, "No test site could be reached through the node."});
}

TEST_F(NodeKindsDiagnosedBroken, ASilentNodeWarnsWhereItShouldCarry) {
    diagnose("silent", kSilentNode, [] {},
             {"Fail", "fail", "proxy_probe_failed", "The node could not be reached through the temporary proxy."});
    EXPECT_GT(silent.accepted(), 0);

    // Nodes, as a person opens it after the runs: the silent node's server
    // takes the screen's TCP connect at once, and the download through it
    // timed out; it reads as not reachable, never as a delay of 0 ms.
    step("the Nodes screen");
    press(".sidebar a[href='/nodes']");
    const auto latency_of = [](const char* name) {
        return "(Array.from(document.querySelectorAll('.node-row')).find((row) => row.querySelector('.node-name')"
               ".textContent === " + json(name).dump() + ")?.querySelector('.node-latency')?.textContent ?? '')";
    };
    EXPECT_TRUE(wait_for(latency_of(kSilentNode) + " === 'Unreachable'", std::chrono::seconds(30)))
        << "the rows read: " << text_of(".node-list");
    EXPECT_TRUE(wait_for("/ ms$/.test(" + latency_of(kHealthyNode) + ")")) << "the rows read: " << text_of(".node-list");
    shot("nodes");
}

}  // namespace
}  // namespace pyrrox::testing::node_kinds
