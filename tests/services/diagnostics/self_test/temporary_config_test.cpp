// The temporary configuration: the rewrite onto the loopback ports and the
// self-test log, and the file written beside sing-box-config.json, owned by
// one guard that deletes it.
#include "services/diagnostics/self_test/temporary_config.h"

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/diagnostics/self_test/test_node.h"
#include "support/temp_machine.h"

namespace pyrrox::proxy_self_test {
namespace {

namespace fs = std::filesystem;

const LoopbackPorts kPorts{41001, 41002, 41003};

TEST(SelfTestConfig, TheRewriteOntoTheLoopbackPorts) {
    struct Case {
        const char* name;
        json::Value document;
        json::Value expected;  // null: "sing-box config has no inbounds"
    };
    const json::Value controller{{"clash_api", {{"external_controller", "127.0.0.1:41003"}}}};
    const Case cases[] = {
        {"both inbounds, another one left alone, the secret kept",
         {{"inbounds",
           {{{"tag", "socks-in"}, {"listen", "0.0.0.0"}, {"listen_port", 22108}},
            {{"tag", "http-in"}},
            {{"tag", "mixed-in"}, {"listen", "::"}, {"listen_port", 7}},
            {{"tag", 5}},
            "not an object"}},
          {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:22110"}, {"secret", "s"}}}}}},
         {{"inbounds",
           {{{"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"listen_port", 41001}},
            {{"tag", "http-in"}, {"listen", "127.0.0.1"}, {"listen_port", 41002}},
            {{"tag", "mixed-in"}, {"listen", "::"}, {"listen_port", 7}},
            {{"tag", 5}},
            "not an object"}},
          {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:41003"}, {"secret", "s"}}}}}}},
        {"no experimental object", {{"inbounds", json::Value::array()}},
         {{"inbounds", json::Value::array()}, {"experimental", controller}}},
        {"experimental of another kind", {{"inbounds", json::Value::array()}, {"experimental", 3}},
         {{"inbounds", json::Value::array()}, {"experimental", controller}}},
        {"no inbounds", {{"outbounds", json::Value::array()}}, nullptr},
        {"inbounds not an array", {{"inbounds", json::Value::object()}}, nullptr},
        {"not an object", json::Value::array(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value document = c.document;
        const auto bound = bind_config_to_loopback_ports(document, kPorts);
        if (c.expected.is_null()) {
            ASSERT_FALSE(bound);
            EXPECT_EQ(bound.error(), kConfigHasNoInbounds);
            continue;
        }
        ASSERT_TRUE(bound) << bound.error();
        EXPECT_EQ(document, c.expected);
    }
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("proxy-only-selftest-", 0) == 0) found.push_back(entry.path());
    return found;
}

TEST(SelfTestConfig, TheFileBesideTheKernelConfigAndItsOwner) {
    testing::TempMachine machine;
    runtime_state::RuntimeView view;
    view.routing_rule_state.control_plane_direct_domains = {"api.pyrrox.test"};
    view.effective_ip_strategy = runtime_state::IpStrategy::Ipv4;
    const platform::Path log = machine.root() / "self-test.log";
    const fs::path folder = kernel_process::kernel_config_paths().value().parent_path();

    fs::path written;
    {
        auto config = build_temporary_config(testing_support::tls_node(), view, kPorts, log);
        ASSERT_TRUE(config) << config.error();
        written = config->file.path();
        EXPECT_EQ(written.parent_path(), folder);
        const std::string name = written.filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("proxy-only-selftest-" +
                                                      std::to_string(platform::current_process_id()) +
                                                      R"(-\d{8}-\d{6}\.\d{3}\.json)")))
            << name;
        const std::string text = platform::read_file(written).value();
        EXPECT_EQ(text.substr(0, 4), "{\n  ");  // the two-space layout
        const json::Value doc = json::Value::parse(text);
        EXPECT_EQ(doc["log"], (json::Value{{"level", "debug"}, {"output", log.string()}, {"timestamp", true}}));
        EXPECT_EQ(doc["experimental"]["clash_api"]["external_controller"], "127.0.0.1:41003");
        EXPECT_EQ(doc["experimental"]["clash_api"]["secret"], config->control_api_secret);
        EXPECT_EQ(config->control_api_secret.size(), 64u);
        int bound = 0;
        for (const auto& inbound : doc["inbounds"]) {
            EXPECT_NE(inbound.value("type", ""), "tun") << inbound;  // TUN off
            if (inbound["tag"] == "socks-in" || inbound["tag"] == "http-in") {
                ++bound;
                EXPECT_EQ(inbound["listen"], "127.0.0.1");
                EXPECT_EQ(inbound["listen_port"], inbound["tag"] == "socks-in" ? 41001 : 41002);
            }
        }
        EXPECT_EQ(bound, 2) << doc["inbounds"];
        EXPECT_EQ(text.find("22108"), std::string::npos);
        EXPECT_EQ(text.find("22110"), std::string::npos);
        EXPECT_NE(text.find("api.pyrrox.test"), std::string::npos);  // the view's control-plane domain

        // A second file of the same process gets a name of its own only from a later millisecond;
        // the owner deletes the first when it goes.
        EXPECT_EQ(temporary_files(folder).size(), 1u);
    }
    EXPECT_FALSE(fs::exists(written));
    EXPECT_TRUE(temporary_files(folder).empty());
}

TEST(SelfTestConfig, AFailureAfterTheWriteLeavesNoFile) {
    testing::TempMachine machine;
    const fs::path folder = kernel_process::kernel_config_paths().value().parent_path();
    const auto later_step = [&]() -> Result<void> {
        auto config = build_temporary_config(testing_support::tls_node(), {}, kPorts, machine.root() / "self-test.log");
        if (!config) return config.failure();
        EXPECT_EQ(temporary_files(folder).size(), 1u);
        return fail("injected failure after the write");
    };
    EXPECT_EQ(later_step().error(), "injected failure after the write");
    EXPECT_TRUE(temporary_files(folder).empty());

    try {
        auto config = build_temporary_config(testing_support::tls_node(), {}, kPorts, machine.root() / "self-test.log");
        ASSERT_TRUE(config) << config.error();
        throw std::runtime_error("thrown after the write");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(temporary_files(folder).empty());
}

TEST(SelfTestConfig, AnInvalidNodeWritesNothing) {
    testing::TempMachine machine;
    runtime_state::ProxyNode invalid = testing_support::tls_node();
    invalid.url.reset();
    const auto config = build_temporary_config(invalid, {}, kPorts, machine.root() / "self-test.log");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "invalid node URL: missing URL");
    EXPECT_TRUE(temporary_files(kernel_process::kernel_config_paths().value().parent_path()).empty());
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
