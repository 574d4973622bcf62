// Summaries of the documents the real kernel configuration builder writes, as
// the stand-in kernel accepts them: golden summaries (in their serialised key
// order), the checks the report sections lean on, and no secret of the
// document anywhere in the summary.
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"
#include "services/diagnostics/config_summary/kernel_config_summary.h"
#include "services/kernel/kernel_process/kernel_check.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "summary_fixture.h"
#include "support/build_paths.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using pyrrox::testing::TempDir;
using pyrrox::testing::TempMachine;
using testing::expect_members;
using testing::parsed;

// The three values reach the builder by different ways: the secret through the inputs, the uuid
// through the node's url, the bearer text through the program rule source. The search at the end
// of the test looks for them literally, so they must stay distinctive enough not to turn up in a
// summary by chance.
constexpr const char* kSecret = "5a4e464eac738e4ed7c9c283bce053e3a53dbeb1cb54989cbc3cac134dcb57d8";
constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
constexpr const char* kBearer = "Bearer 6e5d4c3b2a1908f7e6d5c4b3a2918070";

// A node whose UDP support is `udp`: without declared support the builder
// blocks QUIC.
runtime_state::ProxyNode node(const std::string& host, const std::string& query, std::optional<bool> udp) {
    runtime_state::ProxyNode n;
    n.id = "n";
    n.name = "Node";
    // An empty query adds no question mark. The port is fixed at 443, so nodes differ only in
    // host, query and declared UDP support.
    n.url = std::string("vless://") + kUuid + "@" + host + ":443" + (query.empty() ? "" : "?" + query);
    n.udp_supported = udp;
    return n;
}

// Returns a fresh value on each call, so the test can add a program rule source to one copy
// without changing the inputs of the other documents.
kernel_config::KernelConfigInputs inputs() {
    kernel_config::KernelConfigInputs in;
    in.control_api_secret = kSecret;
    in.shipped_rule_sets = {"geoip-cn", "geosite-cn", "geosite-geolocation-!cn", "geosite-geolocation-cn",
                            "geosite-tld-cn"};
    in.control_plane_direct_domains = {"cp.example"};
    return in;
}

// A file that cannot be opened gives an empty string here, not an error. The comparison still
// fails then, because the text it is compared with ends in a newline and so is never empty.
std::string golden(const std::string& name) {
    std::ifstream file(pyrrox::testing::source_dir() / "tests/services/diagnostics/config_summary/golden" / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rows below fill this by position, so the order of the fields is part of how they are
// written; a field moved here needs every row changed.
struct Built {
    std::string name;
    runtime_state::ProxyNode node;
    bool tun = false;
    bool global = false;
    kernel_config::KernelConfigInputs in = inputs();
    // Written without the outer braces, because the loop joins it to the members common to all
    // documents before parsing. Names that start with a slash are paths into the summary.
    std::string expected;  // members the sections read
    std::vector<std::string> secrets;
};

TEST(BuiltConfigSummary, TheBuildersDocumentsSummariseAsTheGoldenSummariesWithoutTheirSecrets) {
    TempMachine machine;
    TempDir dir;
    auto tun_in = inputs();
    tun_in.program_rule_source = kernel_config::ProgramRuleSourceEndpoint{"A1B2C3D4-E5F6-4789-9ABC-DEF012345678", kBearer, 49152, true};
    const std::string common = R"("/routing/ruleChecks/hasControlPlaneDirect": true, "kernel": "sing-box")";
    // The fragment ends in a comma and a space so that a row can put it straight before its own
    // members. It looks for the same fact in three places of the summary, which must agree.
    const std::string quic_blocked = R"("/routing/ruleChecks/hasQuicUdp443BlockRule": true,
      "/routing/rulesStats/hasQuicUdp443BlockRule": true, "/remarks/quicPolicy/udp443Blocked": true, )";
    // The rows cover the four combinations of tun and global. Only the first node declares UDP
    // support, so only there is the QUIC block expected to be absent; undeclared and false both
    // lead to it.
    const std::vector<Built> documents = {
        {"proxy_global.json", node("node.example", "security=tls&sni=node.example", true), false, true, inputs(),
         R"("/routing/ruleChecks/hasQuicUdp443BlockRule": false, "/remarks/quicPolicy/dataPath": "conditional-udp",
            "/routing/ruleChecks/hasDnsHijackRule": false, "/routing/rulesStats/localCidrTunExclusionCoverage": false,
            "/routing/programRouting/preinstalled": false, "/routing/ruleChecks/hasProxyFallback": true)",
         {}},
        {"proxy_rule.json", node("node.example", "security=tls&sni=node.example", std::nullopt), false, false, inputs(),
         quic_blocked + R"("/routing/ruleChecks/hasDnsHijackRule": false, "/routing/rulesStats/localCidrTunExclusionCoverage": false,
            "/routing/ruleChecks/hasGeoipCnDirect": true, "/routing/ruleChecks/hasOverseaProxy": true)",
         {}},
        {"tun_rule_remote.json", node("203.0.113.7", "type=ws&path=%2Fws", std::nullopt), true, false, tun_in,
         quic_blocked + R"("/routing/ruleChecks/hasDnsHijackRule": true, "/routing/ruleChecks/dnsHijackIndex": 2,
            "/routing/ruleChecks/dnsRuleOrderValid": true, "/routing/nativeRoute/unscopedDnsHijackCount": 0,
            "/routing/rulesStats/localCidrTunExclusionCoverage": true, "/routing/programRouting/preinstalled": true,
            "/outbounds/0/selectedServer/addressKind": "literal-ip")",
         {"203.0.113.7", kBearer, "6e5d4c3b2a1908f7e6d5c4b3a2918070", "A1B2C3D4"}},
        {"tun_global_ws_tls.json", node("node.example", "security=tls&sni=sni.example&type=ws&path=%2Fedge&host=cdn.example", false),
         true, true, inputs(),
         quic_blocked + R"("/routing/ruleChecks/hasDnsHijackRule": true, "/routing/rulesStats/localCidrTunExclusionCoverage": true,
            "/outbounds/0/streamSettings/tlsServerNamePresent": true, "/outbounds/0/streamSettings/wsHostPresent": true,
            "/outbounds/0/streamSettings/wsPathPresent": true, "/outbounds/0/selectedServer/addressKind": "domain")",
         {"sni.example", "cdn.example", "/edge"}},
    };
    for (const Built& built : documents) {
        auto config = kernel_config::build_kernel_config(built.node, built.tun, built.global, built.in);
        ASSERT_TRUE(config) << built.name << ": " << config.error();
        const platform::Path path = dir.path() / built.name;
        // The file has to exist before the next two steps, since both the validation and the
        // summary take a path and not the document in memory.
        ASSERT_TRUE(write_file_atomically(path, kernel_config::kernel_config_text(config->document)));
        auto accepted = kernel_process::validate_kernel_config(path, pyrrox::testing::build_dir());
        ASSERT_TRUE(accepted) << built.name << ": " << accepted.error();

        json::Value summary = summarize_kernel_config_file(path);
        EXPECT_EQ(summary["path"], path.string()) << built.name;
        // The temporary folder differs from run to run, so the path is checked first and then
        // replaced by a fixed name that the golden text can hold.
        summary["path"] = "sing-box-config.json";
        const std::string text = summary.dump(2);
        // Text is compared and not parsed values, so a change in key order or indentation fails
        // too.
        EXPECT_EQ(text + "\n", golden(built.name)) << built.name << ":\n" << text;
        expect_members(summary, parsed("{" + common + ", " + built.expected + "}"), built.name);

        std::vector<std::string> secrets = built.secrets;
        // Searched for in every document, on top of the row's own list, and in the text taken
        // after the path was replaced.
        for (const char* always : {kUuid, kSecret, "Bearer", "node.example"}) secrets.push_back(always);
        for (const std::string& secret : secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos) << built.name << " shows " << secret;
        }
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_config_summary
