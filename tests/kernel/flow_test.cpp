// Synthetic flows: routed like connections (process path only with
// find_process), listed and closed through the control API, closes reported
// on the channel; no channel without the variable.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "kernel/kernel_harness.h"
#include "support/flow_client.h"

namespace pyrrox::testing {
namespace {

struct FlowKernel {
    TempDir dir;
    std::uint16_t socks = free_port();
    std::uint16_t api = free_port();
    std::string socket_path = (dir.path() / "flows.sock").string();
    std::unique_ptr<RunningKernel> kernel;

    explicit FlowKernel(bool find_process, bool with_channel = true) {
        Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}},
                                              {{"tag", "selected-proxy"}, {"type", "direct"}},
                                              {{"tag", "blocked"}, {"type", "block"}}});
        Document rules = Document::array({{{"rule_set", "program-proxy"}, {"outbound", "selected-proxy"}},
                                          {{"domain", "blocked.test"}, {"outbound", "blocked"}},
                                          {{"port", 25}, {"action", "reject"}}});
        Document document = listener_document(dir, socks, free_port(), outbounds, rules, "direct");
        document["route"]["find_process"] = find_process;
        document["route"]["rule_set"] = {
            {{"type", "inline"},
             {"tag", "program-proxy"},
             {"rules", {{{"process_path_regex", {"(?i)^C:\\\\Games\\\\.*\\.exe$"}}}}}}};
        document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}};
        Environment env;
        if (with_channel) env.emplace_back("PYRROX_KERNEL_FLOW_SOCKET", socket_path);
        kernel = std::make_unique<RunningKernel>(dir, document, api, env);
    }

    nlohmann::json connections() const {
        httplib::Client client("127.0.0.1", api);
        return nlohmann::json::parse(client.Get("/connections")->body)["connections"];
    }
};

TEST(KernelFlows, ProcessPathCountsOnlyWithFindProcess) {
    for (bool find_process : {true, false}) {
        SCOPED_TRACE(find_process);
        FlowKernel k(find_process);
        FlowClient flows(k.socket_path);
        auto opened = flows.open("socks-in", "tcp", "172.19.0.1:50000", "game.example:443", "C:\\Games\\shooter.exe");
        ASSERT_EQ(opened["outcome"], "route") << opened.dump();
        EXPECT_EQ(opened["outbound"], find_process ? "selected-proxy" : "direct");
        auto listed = k.connections();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["id"], opened["id"]);
        EXPECT_EQ(listed[0]["metadata"]["processPath"], find_process ? "C:\\Games\\shooter.exe" : "");
        EXPECT_EQ(listed[0]["metadata"]["host"], "game.example");
        EXPECT_EQ(listed[0]["metadata"]["sourceIP"], "172.19.0.1");
        EXPECT_EQ(listed[0]["chains"], nlohmann::json({find_process ? "selected-proxy" : "direct"}));
        EXPECT_EQ(listed[0]["rule"], find_process ? "rule_set=program-proxy => route(selected-proxy)" : "final");
        EXPECT_EQ(k.kernel->stop(), 0);
        bool found_line = k.kernel->log().find("router: found process path: C:\\Games\\shooter.exe") != std::string::npos;
        EXPECT_EQ(found_line, find_process) << k.kernel->log();
    }
}

TEST(KernelFlows, OutcomesCountsAndCloses) {
    FlowKernel k(true);
    FlowClient flows(k.socket_path);
    EXPECT_EQ(flows.open("socks-in", "tcp", "172.19.0.1:50001", "blocked.test:80")["outcome"], "block");
    EXPECT_EQ(flows.open("socks-in", "udp", "172.19.0.1:50002", "198.51.100.9:25")["outcome"], "reject");
    EXPECT_EQ(flows.open("nowhere-in", "tcp", "172.19.0.1:50003", "a.test:80").contains("error"), true);
    EXPECT_TRUE(k.connections().empty());

    auto first = flows.open("socks-in", "udp", "172.19.0.1:50004", "198.51.100.9:443");
    auto second = flows.open("socks-in", "tcp", "172.19.0.1:50005", "b.test:443");
    ASSERT_EQ(first["outcome"], "route");
    EXPECT_EQ(flows.request({{"op", "bytes"}, {"id", first["id"]}, {"upload", 100}, {"download", 2500}})["ok"], true);
    auto listed = k.connections();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& entry : listed) {
        if (entry["id"] != first["id"]) continue;
        EXPECT_EQ(entry["upload"], 100);
        EXPECT_EQ(entry["download"], 2500);
        EXPECT_EQ(entry["metadata"]["network"], "udp");
        EXPECT_EQ(entry["metadata"]["destinationIP"], "198.51.100.9");
    }

    httplib::Client api("127.0.0.1", k.api);
    EXPECT_EQ(api.Delete("/connections/" + first["id"].get<std::string>())->status, 204);
    EXPECT_TRUE(flows.wait_closed(first["id"]));
    EXPECT_EQ(flows.request({{"op", "close"}, {"id", second["id"]}})["ok"], true);
    EXPECT_TRUE(flows.wait_closed(second["id"]));
    EXPECT_TRUE(k.connections().empty());
    EXPECT_TRUE(flows.request({{"op", "close"}, {"id", second["id"]}}).contains("error"));

    EXPECT_EQ(k.kernel->stop(), 0);
    std::vector<std::string> lines = normalized_lines(k.kernel->log());
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("INFO [ID AGE] inbound/socks[socks-in]: inbound packet connection to 198.51.100.9:443"));
    EXPECT_TRUE(has("INFO [ID AGE] outbound/direct[direct]: outbound packet connection to 198.51.100.9:443"));
    EXPECT_TRUE(has("INFO [ID AGE] outbound/block[blocked]: blocked connection to blocked.test:80"));
    EXPECT_TRUE(has("DEBUG [ID AGE] router: match[2] port=25 => reject"));
}

TEST(KernelFlows, ChannelIsPrivateAndOnlyThereWhenAskedFor) {
    {
        FlowKernel k(true);
        struct stat info {};
        ASSERT_EQ(::stat(k.socket_path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    FlowKernel without(true, false);
    EXPECT_FALSE(std::filesystem::exists(without.socket_path));
}

}  // namespace
}  // namespace pyrrox::testing
