// The whole kernel configuration: golden documents for the main shapes, the
// control API secret, the saved bytes and their read-back.
#include "services/program_routing/kernel_config/kernel_config.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::kernel_config {
namespace {

// Checks the document that build_kernel_config makes from a node, the TUN and global switches and
// a set of inputs, and then what happens to it: written as text, saved, read back for its
// authorization header and masked for reports. node() and inputs() return fresh values, so a
// change made in one test does not reach another. Main shapes are compared whole with stored texts
// through expect_golden, while the other tests look at single members or exact failure texts. The
// secret test depends on its order, since its later contents are written over the path the save
// returned.
constexpr const char* kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";

// The question mark is left out with an empty query, so the plain link ends at its port. An unset
// udp means the node declares nothing, which is not the same as false.
runtime_state::ProxyNode node(const std::string& host, const std::string& query, std::optional<bool> udp) {
    runtime_state::ProxyNode n;
    n.id = "n";
    n.name = "Node";
    n.url = std::string("vless://") + kUuid + "@" + host + ":443" + (query.empty() ? "" : "?" + query);
    n.udp_supported = udp;
    return n;
}

// All five rule sets are shipped here, so the built-in groups lose nothing and expect_golden can
// demand an empty drop list. A test that wants a drop erases a set from its own copy.
KernelConfigInputs inputs() {
    KernelConfigInputs in;
    in.control_api_secret = kSecret;
    in.shipped_rule_sets = {"geoip-cn", "geosite-cn", "geosite-geolocation-!cn", "geosite-geolocation-cn",
                            "geosite-tld-cn"};
    in.control_plane_direct_domains = {"cp.example"};
    runtime_state::KernelRoutingRule rule;
    rule.id = "ads";
    rule.domain = {"keyword:ads", "regexp:^track\\."};
    rule.port = "443";
    rule.outbound_tag = runtime_state::RuleOutbound::Blocked;
    in.routing_rules.rules = {rule};
    return in;
}

// A golden file that cannot be opened reads as empty text, so the comparison fails and prints the
// actual document.
std::string golden(const std::string& name) {
    std::ifstream file(testing::source_dir() / "tests/services/program_routing/kernel_config/golden" / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A failed ASSERT returns from this helper alone; a test that continues after the call still runs
// its later steps.
void expect_golden(const Result<KernelConfig>& built, const std::string& name) {
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE(built->drops.empty());
    std::string text = kernel_config_text(built->document);
    EXPECT_EQ(text, golden(name)) << "actual " << name << ":\n" << text;
}

TEST(KernelConfigDocument, ProxyGlobal) {
    expect_golden(build_kernel_config(node("node.example", "security=tls&sni=node.example", true), false, true,
                                      inputs()),
                  "proxy_global.json");
}

TEST(KernelConfigDocument, TunRuleWithRemoteProgramEntries) {
    auto in = inputs();
    in.ip_strategy = runtime_state::IpStrategy::Auto;
    // The blank entry stands for an empty line in the user's list and must not reach the document
    // as an address.
    in.local_network_exclusions = {"192.168.1.0/24", " "};
    in.program_rule_source = ProgramRuleSourceEndpoint{"A1B2C3D4-E5F6-4789-9ABC-DEF012345678", "cred", 49152, true};
    expect_golden(build_kernel_config(node("203.0.113.7", "type=ws&path=%2Fws", std::nullopt), true, false, in),
                  "tun_rule_remote.json");
}

TEST(KernelConfigDocument, TunWithoutRuleSourceWritesInlineProgramSets) {
    auto in = inputs();
    in.program_routing = program_routing::ProgramRoutingSettings{true, program_routing::ProgramRuleAction::Proxy, {}};
    // Program routing is on by the settings, and the node carries no UDP.
    expect_golden(build_kernel_config(node("[2001:DB8::1]", "", false), true, true, in), "tun_global_inline.json");
    // Switching program routing off changes the default mode but does not empty the inline sets:
    // with Proxy as the default action and no rules, program-proxy still matches all of tcp, udp
    // and icmp.
    in.program_routing->enabled = false;
    auto off = build_kernel_config(node("node.example", "", true), true, true, in);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->document["experimental"]["clash_api"]["default_mode"], "program_off");
    EXPECT_EQ(off->document["route"]["rule_set"][1].dump(),
              R"({"rules":[{"network":["tcp","udp","icmp"]}],"tag":"program-proxy","type":"inline"})");
}

TEST(KernelConfigDocument, InlineProgramSetsHoldTheValidatedRules) {
    auto in = inputs();
    program_routing::ProgramRule rule;
    rule.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    rule.enabled = true;
    rule.match_value = "c:/Tools//a.exe";  // compiled in its normalised form
    rule.action = program_routing::ProgramRuleAction::Proxy;
    in.program_routing =
        program_routing::ProgramRoutingSettings{true, program_routing::ProgramRuleAction::Direct, {rule}};
    auto out = build_kernel_config(node("node.example", "", true), true, true, in);
    ASSERT_TRUE(out) << out.error();
    // The forward and doubled slashes become single backslashes, then the path is escaped for a
    // case-insensitive regex anchored at both ends. The backslashes are doubled once more by the
    // JSON dump. With Direct as the default action the proxy set holds this one rule and no
    // catch-all.
    EXPECT_EQ(out->document["route"]["rule_set"][1]["rules"].dump(),
              R"([{"process_path_regex":["(?i)^c:\\\\Tools\\\\a\\.exe$"]}])");
    // A path that does not validate fails the whole build with its code; the rule is not silently
    // left out.
    in.program_routing->rules[0].match_value = "C:";
    auto refused = build_kernel_config(node("node.example", "", true), true, true, in);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "program_rules_invalid_path");
}

TEST(KernelConfigDocument, TunExcludesTheNodesOwnAddressInCanonicalForm) {
    // A node's IPv6 address is always bracketed (its link and serverHost allow
    // no other form); the brackets do not hide it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"203.0.113.7", "203.0.113.7/32"},
        {"[2001:DB8::1]", "2001:db8::1/128"},
        {"[2001:db8:0:0::1]", "2001:db8::1/128"},
        {"node.example", std::nullopt},
        {"198.51.100.010", std::nullopt},
    };
    for (const auto& [server, entry] : cases) {
        // The link names a domain, so an address in the exclusions can come only from the server
        // host set next.
        auto n = node("node.example", "", true);
        n.server_host = server;
        auto built = build_kernel_config(n, true, false, inputs());
        ASSERT_TRUE(built) << server << ": " << built.error();
        const auto& list = built->document["inbounds"][2]["route_exclude_address"];
        EXPECT_EQ(list.size(), entry ? 6u : 5u) << server;
        if (entry) {
            EXPECT_NE(std::find(list.begin(), list.end(), *entry), list.end()) << server;
        }
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

TEST(KernelConfigDocument, FailuresAndTheDropsThatComeBackBesideTheDocument) {
    auto in = inputs();
    // Without a secret no document is built at all, so a configuration with an open control API
    // cannot come out of this call.
    in.control_api_secret.clear();
    auto no_secret = build_kernel_config(node("node.example", "", true), false, true, in);
    ASSERT_FALSE(no_secret);
    EXPECT_EQ(no_secret.error(), "kernel control API secret missing");

    auto bad_node = node("node.example", "", true);
    bad_node.url = " ";
    auto unparsed = build_kernel_config(bad_node, false, true, inputs());
    ASSERT_FALSE(unparsed);
    EXPECT_EQ(unparsed.error(), "invalid node URL: missing URL");

    in = inputs();
    // The group that names geoip:cn has another condition left, so it is narrowed and gives one
    // drop, without a second one for the whole rule. The build still succeeds.
    in.shipped_rule_sets.erase("geoip-cn");
    auto narrowed = build_kernel_config(node("node.example", "", true), false, false, in);
    ASSERT_TRUE(narrowed);
    ASSERT_EQ(narrowed->drops.size(), 1u);
    EXPECT_EQ(narrowed->drops[0].describe(), R"(compiled rule 6: "geoip:cn": rule set not shipped)");
    // A set that is not shipped must not be declared either, or the document would name a rule set
    // that is not there.
    for (const auto& set : narrowed->document["route"]["rule_set"]) EXPECT_NE(set["tag"], "geoip-cn");
}

TEST(ControlApiSecret, FreshPerLaunchSavedAndReadBackAsABearerHeader) {
    auto a = generate_control_api_secret();
    auto b = generate_control_api_secret();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);

    // Staged before the save, which is given no directory to write to.
    testing::TempMachine machine;
    auto in = inputs();
    in.control_api_secret = *a;
    auto built = build_kernel_config(node("node.example", "", true), true, false, in);
    ASSERT_TRUE(built);
    auto path = save_kernel_config(built->document);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->filename(), "sing-box-config.json");
    auto saved = platform::read_file(*path);
    ASSERT_TRUE(saved);
    // The file holds the exact text the golden tests compare, ending at the closing brace with no
    // newline after it.
    EXPECT_EQ(*saved, kernel_config_text(built->document));
    EXPECT_EQ(saved->back(), '}');
    auto header = read_control_api_authorization(*path);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(*header, "Bearer " + *a);

    // Apart from the text that does not parse, these all count as a missing secret. The JSON
    // escapes in the third become a real carriage return and line feed, which would split the
    // header if the value were passed on.
    const std::vector<std::pair<std::string, std::string>> hostile{
        {"not json", "kernel configuration unreadable: expected ident at line 1 column 2"},
        {R"({"experimental":{"clash_api":{"secret":""}}})", "kernel control API secret missing"},
        {R"({"experimental":{"clash_api":{"secret":"x\r\nInjected: 1"}}})", "kernel control API secret missing"},
        {R"({"experimental":[]})", "kernel control API secret missing"},
    };
    for (const auto& [text, failure] : hostile) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the read.
        std::ofstream(*path, std::ios::trunc) << text;
        auto read = read_control_api_authorization(*path);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), failure);
    }
    // One byte more than 16 MiB, 16777217 bytes in all.
    std::ofstream(*path, std::ios::trunc) << std::string(16 * 1024 * 1024 + 1, ' ');
    EXPECT_FALSE(read_control_api_authorization(*path));
}

TEST(ControlApiSecret, ReportsMaskTheSecretAndTheRuleSourceCredential) {
    auto in = inputs();
    in.program_rule_source = ProgramRuleSourceEndpoint{"token", "bearer-cred", 1, false};
    auto built = build_kernel_config(node("node.example", "", true), true, false, in);
    ASSERT_TRUE(built);
    std::string masked = mask_kernel_config_secrets(built->document).dump();
    EXPECT_EQ(masked.find(kSecret), std::string::npos);
    EXPECT_EQ(masked.find("bearer-cred"), std::string::npos);
    EXPECT_NE(masked.find("\"secret\":\"<redacted>\""), std::string::npos);
    // Masking leaves its argument alone: the document still carries the credential, which the
    // kernel needs.
    EXPECT_NE(built->document.dump().find("bearer-cred"), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::kernel_config
