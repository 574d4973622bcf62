// Node quality as the page asks for it: local listeners on 127.0.0.1 stand for
// the nodes' servers, the settings and the startup status are the test's.
#include "commands/settings/node_quality_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/runtime/runtime_command_fixture.h"
#include "network_command_fixture.h"
#include "platform/files.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/common/node_quality/quality_store.h"
#include "services/common/settings/settings_store.h"
#include "support/local_servers.h"

namespace pyrrox::commands::settings {
namespace {

using namespace testing_support;
using commands::runtime::testing_support::vless_node;
using nlohmann::json;

std::optional<std::string> store_text() {
    auto path = node_quality::node_quality_store_path();
    EXPECT_TRUE(path) << path.error();
    std::ifstream in(path->string(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void store_settings(pyrrox::settings::SettingsPatch patch) {
    auto stored = pyrrox::settings::load_app_settings();
    ASSERT_TRUE(stored) << stored.error();
    auto saved = pyrrox::settings::save_settings_snapshot(stored->revision, std::move(patch));
    ASSERT_TRUE(saved) << saved.error();
}

class NodeQualityCommand : public CommandDispatch {
protected:
    NodeQualityCommand() {
        allow_network_requests();
        (*shared->lock())->nodes = {vless_node("a", server_a.port()), vless_node("b", server_b.port())};
    }

    json node_json(const std::string& id, std::uint16_t port) {
        return json::parse(vless_node(id, port).serialize());
    }
    std::string probe(json request) { return call("probe_node_quality", json{{"request", std::move(request)}}); }

    pyrrox::testing::LocalHttpServer server_a{[](httplib::Server&) {}};
    pyrrox::testing::LocalHttpServer server_b{[](httplib::Server&) {}};
};

TEST_F(NodeQualityCommand, RecentlyMeasuredNodesAreSkippedUnlessForced) {
    const json first = ok_json("probe_node_quality", json{{"request", json{{"nodes", json::array()}}}});
    EXPECT_EQ(first["enabled"], true);
    EXPECT_EQ(first["profile"], "stable");
    ASSERT_EQ(first["samples"].size(), 2u) << first;
    EXPECT_EQ(first["samples"][0]["nodeId"], "a");
    EXPECT_TRUE(first["samples"][0]["rttMs"].is_number()) << first;
    EXPECT_TRUE(first["samples"][0]["errorClass"].is_null()) << first;
    EXPECT_EQ(first["summaries"].size(), 2u);
    EXPECT_TRUE(first["skippedReason"].is_null());

    const json again = ok_json("probe_node_quality", json{{"request", json{{"nodes", json::array()}}}});
    EXPECT_EQ(again["samples"], json::array());
    EXPECT_EQ(again["summaries"][0]["sampleCount"], 1);

    const json forced = ok_json("probe_node_quality",
                                json{{"request", json::array({json::array(), "throughput", true})}});
    EXPECT_EQ(forced["profile"], "throughput");
    EXPECT_EQ(forced["samples"].size(), 2u);

    const std::string raw = call("probe_node_quality", json{{"request", json{{"nodes", json::array()}}}});
    EXPECT_EQ(keys_in_order(raw.substr(4)),
              (std::vector<std::string>{"enabled", "profile", "samples", "summaries", "skippedReason"}));
}

TEST_F(NodeQualityCommand, ABlankUrlIsMeasuredAsTheViewsNodeOfTheSameId) {
    json blank_a = node_json("a", 1);
    blank_a["url"] = "   ";
    json blank_c = node_json("c", 1);
    blank_c["url"] = nullptr;
    const json outcome = ok_json("probe_node_quality", json{{"request", json{{"nodes", json::array({blank_a, blank_c})}}}});
    ASSERT_EQ(outcome["samples"].size(), 2u) << outcome;
    EXPECT_EQ(outcome["samples"][0]["nodeId"], "a");
    EXPECT_TRUE(outcome["samples"][0]["rttMs"].is_number()) << "measured through the view's link: " << outcome;
    EXPECT_EQ(outcome["samples"][1]["nodeId"], "c");
    EXPECT_TRUE(outcome["samples"][1]["errorClass"].is_string()) << "no twin: measured as it came: " << outcome;
}

TEST_F(NodeQualityCommand, SamplingSwitchedOffMeasuresAndStoresNothing) {
    pyrrox::settings::SettingsPatch patch;
    patch.node_quality_sampling_enabled = false;
    store_settings(patch);
    const auto before = store_text();
    const json outcome = ok_json("probe_node_quality", json{{"request", json{{"nodes", json::array()}, {"force", true}}}});
    EXPECT_EQ(outcome["enabled"], false);
    EXPECT_EQ(outcome["samples"], json::array());
    EXPECT_EQ(outcome["skippedReason"], "node_quality_sampling_disabled");
    EXPECT_EQ(store_text(), before);
}

TEST_F(NodeQualityCommand, RequestsAreReadStrictly) {
    const std::string prefix = "failed: invalid args `request` for command `probe_node_quality`: ";
    struct Case {
        json request;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {json::array({json::array(), "throughput", true, 1}), "invalid length 4, expected fewer elements in array"},
        {json::array(), "invalid length 0, expected struct NodeQualityProbeRequest with 3 elements"},
        {json{{"force", true}}, "missing field `nodes`"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe(c.request), prefix + c.reason) << c.request;
    for (const json& bad : {json{{"nodes", json::array()}, {"force", nullptr}},
                            json{{"nodes", json::array()}, {"force", "yes"}},
                            json{{"nodes", json::array()}, {"networkProfile", "fast"}}}) {
        EXPECT_TRUE(probe(bad).starts_with(prefix)) << bad;
    }
    // null is no profile; other keys are ignored.
    const json outcome = ok_json("probe_node_quality",
                                 json{{"request", json{{"nodes", json::array()}, {"networkProfile", nullptr},
                                                       {"extra", 1}}}});
    EXPECT_EQ(outcome["profile"], "stable");
}

TEST_F(NodeQualityCommand, TheClosedStartupGateMeasuresNothing) {
    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    EXPECT_EQ(probe(json{{"nodes", json::array()}, {"force", true}}), "failed: local_startup_not_ready");
    EXPECT_EQ(store_text(), std::nullopt);
}

TEST_F(NodeQualityCommand, ListingUsesTheArgumentElseTheSettingsProfile) {
    ok_json("probe_node_quality", json{{"request", json{{"nodes", json::array()}}}});
    pyrrox::settings::SettingsPatch patch;
    patch.network_profile = pyrrox::settings::NetworkProfile::Throughput;
    store_settings(patch);
    const json by_settings = ok_json("list_node_quality", json{{"networkProfile", nullptr}});
    EXPECT_EQ(ok_json("list_node_quality"), by_settings);
    ASSERT_EQ(by_settings.size(), 2u);
    EXPECT_EQ(keys_in_order(by_settings[0].dump()).size(), 10u);  // the nine members of the summary and currentErrorClass
    const json stable = ok_json("list_node_quality", json{{"networkProfile", "stable"}});
    ASSERT_EQ(stable.size(), 2u);
    EXPECT_TRUE(call("list_node_quality", json{{"networkProfile", "fast"}})
                    .starts_with("failed: invalid args `networkProfile` for command `list_node_quality`: "));
}

}  // namespace
}  // namespace pyrrox::commands::settings
