// pyrrox-kernel-config run as a child: the printed document is the saved
// bytes, the stand-in kernel's check accepts it, and failures are reported.
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/kernel/routing_rules/compiled_route_rules.h"
#include "services/kernel/routing_rules/kernel_entries.h"
#include "support/processes.h"
#include "support/build_paths.h"

namespace pyrrox {
namespace {

constexpr const char* kSecret = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const std::string kLink = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@203.0.113.7:443?security=tls&sni=node.example";

testing::ProcessResult tool(const std::vector<std::string>& args) {
    return testing::run_process((testing::build_dir() / "pyrrox-kernel-config").string(), args, {});
}

testing::ProcessResult kernel_check(const platform::Path& config) {
    return testing::run_process(
        "/bin/sh",
        {"-c", std::string("cd '") + (testing::build_dir() / "binaries").string() + "' && ./sing-box.exe check -c '" + config.string() + "'"},
        {{"PATH", "/usr/bin:/bin"}});
}

TEST(KernelConfigTool, TunDocumentWithTheGivenSecretIsWhatTheKernelAccepts) {
    testing::TempDir dir;
    auto out = tool({"--link", kLink, "--tun", "--mode", "rule", "--secret", kSecret, "--routing-rules",
                     (testing::build_dir() / "binaries").string() + "/routing-rules.json", "--rule-source",
                     "40000,A1B2C3D4-E5F6-4789-9ABC-DEF012345678,cred,on", "--dns", "https://1.1.1.1/dns-query"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    ASSERT_FALSE(out.out.empty());
    EXPECT_EQ(out.out.back(), '}');
    auto document = json::parse(out.out);
    ASSERT_TRUE(document) << document.failure().text();
    EXPECT_EQ((*document)["experimental"]["clash_api"]["secret"], kSecret);
    EXPECT_EQ((*document)["inbounds"][2]["type"], "tun");

    platform::Path config = dir.path() / "sing-box-config.json";
    std::ofstream(config, std::ios::binary) << out.out;
    auto check = kernel_check(config);
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST(KernelConfigTool, DropsOnStandardErrorFailuresExitOne) {
    testing::TempDir dir;
    platform::Path rules = dir.path() / "rules.json";
    std::ofstream(rules) << R"({"rules":[{"id":"bad","domain":["regexp:(x"],"port":"443","outboundTag":"blocked"}]})";
    auto dropped = tool({"--link", kLink, "--routing-rules", rules.string(), "--binaries", dir.path().string()});
    ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
    EXPECT_NE(dropped.err.find(R"(dropped: rule "bad": "regexp:(x": regular expression does not compile)"),
              std::string::npos)
        << dropped.err;
    // With no rule sets shipped in that folder, the built-in groups are narrowed too.
    EXPECT_NE(dropped.err.find("rule set not shipped"), std::string::npos);
    auto document = json::parse(dropped.out);
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["route"]["rule_set"].size(), 0u);
    EXPECT_EQ((*document)["experimental"]["clash_api"]["secret"].get<std::string>().size(), 64u);

    auto bad_link = tool({"--link", "vless://nobody@:443"});
    EXPECT_EQ(bad_link.exit_code, 1);
    EXPECT_EQ(bad_link.out, "");
    EXPECT_EQ(bad_link.err, "invalid node URL: empty host\n");

    auto bad_source = tool({"--link", kLink, "--rule-source", "0,t,c,on"});
    EXPECT_EQ(bad_source.exit_code, 1);
    EXPECT_NE(bad_source.err.find("--rule-source takes"), std::string::npos);
}

// A routing document full of entries the kernel would refuse or that give
// nothing: what reaches the kernel is only what its check accepts.
TEST(KernelConfigTool, HostileRoutingDocumentNeverReachesTheKernelsRefusal) {
    testing::TempDir dir;
    platform::Path rules = dir.path() / "rules.json";
    std::ofstream(rules) << R"json({"rules":[
 {"id":"a","domain":["regexp:(x","regexp:a{2,1}","regexp:(?P<n>x)","regexp:\\pL+","full:ok.example"],"outboundTag":"blocked"},
 {"id":"b","ip":["1.2.3.4/33","fe80::1%eth0","::ffff:1.2.3.4/104","1.2.3.4","geoip:","geoip: private","GEOIP:cn"],"outboundTag":"direct"},
 {"id":"c","domain":["x.example"],"port":"1:2:3,:,65536,+80,0080,0080:0090,:100,7:,1:x","outboundTag":"blocked"},
 {"id":"d","domain":["geosite:nosuch","ext:geosite:cn","geosite:CN","keyword:"],"network":"icmp,tcp","outboundTag":"selected-proxy"},
 {"id":"e","domain":["\u00e9xample.\u4e2d\u56fd","domain:a b","full:\"quoted\""],"outboundTag":"direct"},
 {"id":"f","domain":["full:"],"ip":["300.0.0.0/8"],"outboundTag":"direct"}
]})json";
    auto out = tool({"--link", kLink, "--tun", "--mode", "rule", "--routing-rules", rules.string()});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    for (const char* expected : {R"(rule "a": "regexp:(x")", R"(rule "b": "fe80::1%eth0")", R"(rule "c": "1:2:3")",
                                 R"(rule "f": no usable destination condition)", R"("geosite:nosuch": rule set not shipped)"}) {
        EXPECT_NE(out.err.find(expected), std::string::npos) << expected << "\n" << out.err;
    }
    platform::Path config = dir.path() / "sing-box-config.json";
    std::ofstream(config, std::ios::binary) << out.out;
    auto check = kernel_check(config);
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST(ResourceFolderCopy, ShipsEveryRuleSetTheBuiltInGroupsName) {
    auto shipped = resource_folder::list_shipped_rule_sets(testing::build_dir() / "binaries");
    std::vector<std::string> entries = routing_rules::domestic_set_domains();
    for (const auto& e : routing_rules::foreign_set_domains()) entries.push_back(e);
    std::size_t sets = 0;
    for (const auto& entry : entries) {
        auto verdict = routing_rules::convert_domain_entry(entry, &shipped);
        EXPECT_TRUE(verdict.entry) << entry << ": " << verdict.refusal;
        ++sets;
    }
    for (const auto& entry : routing_rules::domestic_address_sets()) {
        auto verdict = routing_rules::convert_ip_entry(entry, &shipped);
        EXPECT_TRUE(verdict.entry) << entry << ": " << verdict.refusal;
        ++sets;
    }
    EXPECT_EQ(sets, 6u);
    EXPECT_EQ(shipped.size(), 5u);
}

}  // namespace
}  // namespace pyrrox
