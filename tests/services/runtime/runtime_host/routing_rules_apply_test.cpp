// The runtime state's routing rules: refreshed whatever the settings hold,
// compiled for the state's shape, left alone when the refresh fails.
#include "services/runtime/runtime_host/routing_rules_apply.h"

#include <fstream>

#include <gtest/gtest.h>

#include "services/kernel/routing_rules/compiled_route_rules.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "services/common/settings/settings_store.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host {
namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;

// Creates the missing parent folders first, since opening a stream does not, and truncates, so a
// second write to the same path replaces the text instead of appending to it.
void write(const platform::Path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RoutingRulesApply : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed lies under the base folder that each test hands to the call. Its two rules and
        // the version "seed-1" are what the first test expects to find in the state's bundle.
        write(base_.path() / "binaries" / "routing-rules.json",
              R"({"version":"seed-1","rules":[{"id":"r1","domain":["a.example"],"outboundTag":"direct"},)"
              R"({"id":"r2","domain":["b.example"],"outboundTag":"blocked"}]})");
        // Every variable reads as unset, so nothing in the environment of the machine that runs
        // the tests can reach the refresh through these options.
        options_.environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    }
    platform::Path active() const {
        return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "routing-rules.json";
    }

    testing::TempMachine machine_;
    testing::TempDir base_;
    routing_rules::RefreshOptions options_;
};

TEST_F(RoutingRulesApply, UnreadableSettingsStillRefreshAndCompileForTheStatesShape) {
    // The text stops being JSON at its second token. The refresh must succeed all the same, with
    // the control-plane domains that an empty settings list would give.
    write(settings::settings_file_path().value(), "{ not json");
    PersistedRuntimeState rule;
    rule.proxy_type = ProxyType::Proxy;
    rule.proxy_mode = ProxyMode::Rule;
    ASSERT_TRUE(apply_routing_rules_to_runtime_state(rule, base_.path(), options_));
    PersistedRuntimeState global;
    global.proxy_type = ProxyType::Tun;
    global.proxy_mode = ProxyMode::Global;
    ASSERT_TRUE(apply_routing_rules_to_runtime_state(global, base_.path(), options_));

    EXPECT_EQ(rule.routing_rule_state.control_plane_direct_domains, routing_rules::with_service_api_host_rules({}));
    EXPECT_EQ(rule.routing_rule_state.active_version, "seed-1");
    EXPECT_EQ(rule.routing_rule_bundle.rules.size(), 2u);
    // The bundle is the same for both; only the compilation follows the shape.
    EXPECT_EQ(global.routing_rule_bundle, rule.routing_rule_bundle);
    // The expected counts and summaries come from compiling the same bundle directly: both flags
    // false for the proxy in rule mode, both true for TUN in global mode. The test thus pins the
    // agreement of the two paths and not a fixed number of rules.
    auto rule_compiled = routing_rules::build_kernel_route_rules(false, false, rule.routing_rule_state.control_plane_direct_domains,
                                                                 rule.routing_rule_bundle.rules);
    auto global_compiled = routing_rules::build_kernel_route_rules(true, true, global.routing_rule_state.control_plane_direct_domains,
                                                                   global.routing_rule_bundle.rules);
    EXPECT_EQ(rule.routing_rule_state.compiled_rule_count, rule_compiled.rules.size());
    EXPECT_EQ(rule.routing_rule_state.compiled_rule_summary, rule_compiled.summary);
    EXPECT_EQ(global.routing_rule_state.compiled_rule_count, global_compiled.rules.size());
    EXPECT_EQ(global.routing_rule_state.compiled_rule_summary, global_compiled.summary);
    EXPECT_LT(global.routing_rule_state.compiled_rule_count, rule.routing_rule_state.compiled_rule_count);
}

TEST_F(RoutingRulesApply, FailedRefreshKeepsThePreviousRules) {
    PersistedRuntimeState state;
    ASSERT_TRUE(apply_routing_rules_to_runtime_state(state, base_.path(), options_));
    // A full copy, taken after a refresh that worked, so that the comparison at the end covers
    // every field and not just the bundle.
    const PersistedRuntimeState before = state;
    // The array is opened and then closed by a brace. Counting from the first character, that
    // brace is the twelfth, which gives the column in the expected error.
    write(active(), "{\"rules\": [}");
    auto failed = apply_routing_rules_to_runtime_state(state, base_.path(), options_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "expected value at line 1 column 12");
    EXPECT_EQ(state, before);
}

}  // namespace
}  // namespace pyrrox::runtime_host
