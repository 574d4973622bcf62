// Saved program rules applied to a running TUN connection without a
// reconnect, end to end on a simulated machine: the GUI stand-in saves and
// freezes the rules through the page's save command and connects, the built
// host runs the stand-in kernel (its synthetic-flow channel in the
// environment) with Debian's v2ray as the node, and its program-rule
// publisher takes what the commands write to the kernel pass by pass. The
// waits poll what the host's and the kernel's own one-second passes bring
// about, each bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/flow_client.h"

#include "hot_end_to_end_fixture.h"
#include "program_rule_settings.h"

namespace pyrrox::program_routing_hot {
namespace {

using end_to_end::HotEndToEnd;
namespace pr = pyrrox::program_routing;
using runtime_host::end_to_end::kFlowLimit;
using runtime_state::RuntimeStatus;
using testing_support::content_settings;
using namespace std::chrono_literals;

constexpr const char* kAlpha = "C:\\Apps\\alpha.exe";
constexpr const char* kBeta = "C:\\Apps\\beta.exe";
constexpr const char* kGamma = "C:\\Apps\\gamma.exe";

TEST_F(HotEndToEnd, RuleChangesAndTheSwitchReachTheRunningKernelWithoutAReconnect) {
    // Saved, frozen rules before the connect: the launch carries them.
    ASSERT_EQ(save(content_settings({{kAlpha, pr::ProgramRuleAction::Proxy}}), true), "ok");
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();

    ASSERT_TRUE(wait_for_journal([](const pr::Journal& j) { return j.applied.has_value(); }))
        << journal_text();
    const pr::Journal launched = *journal();
    EXPECT_EQ(launched.applied->target, launched.launch_target);
    EXPECT_EQ(launched.launch_target.source_saved_revision, 1u);
    EXPECT_FALSE(launched.source_error) << *launched.source_error;

    ASSERT_TRUE(testing::wait_until([&] { return program_routing().value("phase", "") == "applied"; }, kFlowLimit))
        << program_routing().dump();
    const nlohmann::json status = program_routing();
    EXPECT_EQ(status.size(), 23u) << status.dump();
    EXPECT_EQ(status["status"], "confirmed") << status.dump();
    EXPECT_EQ(status["intentRevision"], r);
    EXPECT_EQ(status["acceptedSavedRevision"], 1);
    EXPECT_EQ(status["lastWholeSavedRevision"], 1);
    EXPECT_EQ(status["contentReady"], true);
    EXPECT_TRUE(status["error"].is_null()) << status.dump();

    // Two flows each of three programs; then beta gets a rule of its own.
    testing::FlowClient flows(socket_);
    std::map<std::string, std::vector<std::string>> ids;
    int port = 43000;
    for (const char* program : {kAlpha, kBeta, kGamma}) {
        for (int i = 0; i < 2; ++i) {
            auto flow = flows.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(port++), "example.test:443", program);
            ASSERT_TRUE(flow.contains("id")) << flow.dump();
            ids[program].push_back(flow["id"]);
        }
    }
    ASSERT_EQ(save(content_settings({{kAlpha, pr::ProgramRuleAction::Proxy}, {kBeta, pr::ProgramRuleAction::Proxy}}),
                   false),
              "ok");
    std::size_t most_stages = 0;
    ASSERT_TRUE(wait_for_journal([&](const pr::Journal& j) {
        if (j.active) most_stages = std::max(most_stages, j.active->stages.size());
        return j.applied && j.applied->target.source_saved_revision == 2 && !j.active;
    })) << journal_text();
    EXPECT_EQ(most_stages, 3u) << "the change is published in three staged rule sets";
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = program_routing();
            return s["ruleRebuild"].is_object() && s["ruleRebuild"]["phase"] == "complete";
        },
        kFlowLimit))
        << program_routing().dump();
    for (const auto& id : ids[kBeta]) EXPECT_TRUE(flows.wait_closed(id)) << "beta's flow " << id;
    for (const char* kept : {kAlpha, kGamma}) {
        for (const auto& id : ids[kept]) EXPECT_FALSE(flows.wait_closed(id, 100ms)) << kept << "'s flow " << id;
    }
    EXPECT_EQ(program_routing()["ruleRebuild"]["closed"], 2) << program_routing().dump();

    // Switched off: the kernel's mode follows and the old flows end.
    ASSERT_EQ(command("program-routing off " + std::to_string(r)), "ok");
    ASSERT_TRUE(wait_for_journal([](const pr::Journal& j) {
        return j.confirmed_enabled == false && j.confirmed_mode_revision == j.mode_revision && j.cleanup.attempted;
    })) << journal_text();
    for (const char* kept : {kAlpha, kGamma}) {
        for (const auto& id : ids[kept]) EXPECT_TRUE(flows.wait_closed(id)) << kept << "'s flow " << id;
    }
    ASSERT_TRUE(testing::wait_until([&] { return program_routing().value("phase", "") == "readyOff"; }, kFlowLimit))
        << program_routing().dump();
    EXPECT_EQ(program_routing()["confirmedEnabled"], false);

    // To proxy: the publisher ends and its rule source closes.
    ASSERT_TRUE(journal()) << "the journal is gone";
    const std::uint16_t source_port = journal()->port;
    ASSERT_TRUE(testing::port_accepts(source_port));
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r + 1)) << snapshot_text();
    EXPECT_TRUE(testing::wait_until([&] { return !testing::port_accepts(source_port); }, kFlowLimit))
        << "the rule source still listens on " << source_port;

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 2)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
