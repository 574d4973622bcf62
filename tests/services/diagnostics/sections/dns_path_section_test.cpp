// The DNS path section, each check over a table of inputs in the first-match
// order of its rows: the policy's hints over the rule checks and the five
// TUN-global conditions, the bootstrap observations counted by key, the DoH
// health whose failures are the activity lines' subset, and the resolution
// matrix's codes (rows 3 before 4, local proxy rules 1 to 5).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/sections/dns_path_section.h"

namespace pyrrox::diagnostic_sections {
namespace dns_path_section_test {

using diagnostic_evaluation::testing::parsed;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

const std::string kFailureLine =
    "ERROR app/dns: exchange doh//1.1.1.1 dns-query: failed to retrieve response: context deadline exceeded";
const std::string kActivityLine = "DEBUG app/dns: exchange https://1.1.1.1/dns-query ok";

const DiagnosticCheckResult& item(const DiagnosticSection& section, std::size_t place) {
    static const DiagnosticCheckResult none;
    if (section.items.size() != 4) {
        ADD_FAILURE() << "the section has " << section.items.size() << " checks";
        return none;
    }
    return section.items[place];
}

json::Value logs_with(const std::vector<std::string>& lines, bool captured) {
    json::Value tail = json::Value::array();
    for (const auto& line : lines) tail.push_back(line);
    json::Value logs = json::Value::object();
    logs["captured"] = captured;
    logs["logs"]["error"]["tail"] = std::move(tail);
    return logs;
}

TEST(DnsPathSection, AnInputOfNullsGivesTheFourChecksInOrder) {
    const DiagnosticSection section = build_dns_path_section(RunnerInput{});
    EXPECT_EQ(section.key, "dns-path");
    EXPECT_EQ(section.title, "DNS Path");
    const std::vector<std::pair<std::string, DiagnosticStatus>> expected{
        {"dns-policy-state", DiagnosticStatus::Pass},
        {"dns-bootstrap-health", DiagnosticStatus::Limited},
        {"dns-runtime-doh-health", DiagnosticStatus::Skipped},
        {"dns-resolution-matrix", DiagnosticStatus::Limited}};
    ASSERT_EQ(section.items.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(section.items[i].name, expected[i].first);
        EXPECT_EQ(section.items[i].status, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(section.status, DiagnosticStatus::Limited);
}

// A TUN-global sing-box run whose summary satisfies every condition.
RunnerInput consistent_policy_input() {
    RunnerInput input;
    input.after_runtime = parsed(R"({"proxyType": "TUN", "proxyMode": "Global", "runtimeDnsPolicy": {"mode": "x"}})");
    input.sing_box_config_summary_after = parsed(R"({"kernel": "sing-box",
      "dns": {"decisionHints": {"hasDnsHijackRule": true}, "hasLocalFallbackDnsServer": true},
      "routing": {"ruleChecks": {"dnsRuleOrderValid": true, "localCidrDirectLanCoverage": true,
                                 "localCidrDnsInCoverage": true}}})");
    return input;
}

TEST(DnsPathSection, ThePolicyStateWarnsOnlyInTunGlobalModeWhenAConditionFails) {
    using Edit = std::function<void(json::Value& summary, json::Value& runtime)>;
    struct Case {
        const char* name;
        Edit edit;
        bool consistent;
    };
    const Case cases[] = {
        {"all five hold", [](json::Value&, json::Value&) {}, true},
        {"proxy mode ignores the hints", [](json::Value& s, json::Value& r) {
             r["proxyType"] = "proxy";
             s = nullptr;
         }, true},
        {"TUN rule mode too", [](json::Value& s, json::Value& r) {
             r["proxyMode"] = "rule";
             s = nullptr;
         }, true},
        {"no hijack rule", [](json::Value& s, json::Value&) { s["dns"]["decisionHints"].erase("hasDnsHijackRule"); }, false},
        {"hint false beats rule check true", [](json::Value& s, json::Value&) {
             s["dns"]["decisionHints"]["hasDnsHijackRule"] = false;
             s["routing"]["ruleChecks"]["hasDnsHijackRule"] = true;
         }, false},
        {"hint as text falls back to the rule check", [](json::Value& s, json::Value&) {
             s["dns"]["decisionHints"]["hasDnsHijackRule"] = "true";
             s["routing"]["ruleChecks"]["hasDnsHijackRule"] = true;
         }, true},
        {"hijack only in rulesStats", [](json::Value& s, json::Value&) {
             s["dns"].erase("decisionHints");
             s["routing"]["rulesStats"]["hasDnsHijackRule"] = true;
         }, false},
        {"rule order missing", [](json::Value& s, json::Value&) { s["routing"]["ruleChecks"].erase("dnsRuleOrderValid"); }, false},
        {"no direct LAN coverage", [](json::Value& s, json::Value&) {
             s["routing"]["ruleChecks"]["localCidrDirectLanCoverage"] = false;
         }, false},
        {"TUN exclusion stands in for DNS-in with sing-box", [](json::Value& s, json::Value&) {
             s["routing"]["ruleChecks"]["localCidrDnsInCoverage"] = false;
             s["routing"]["ruleChecks"]["localCidrTunExclusionCoverage"] = true;
         }, true},
        {"a local CIDR flag read from rulesStats", [](json::Value& s, json::Value&) {
             s["routing"]["ruleChecks"].erase("localCidrDnsInCoverage");
             s["routing"]["rulesStats"]["localCidrDnsInCoverage"] = true;
         }, true},
        {"another kernel needs a fallback rule", [](json::Value& s, json::Value&) { s["kernel"] = "xray"; }, false},
        {"another kernel: order and exclusion play no part", [](json::Value& s, json::Value&) {
             s["kernel"] = "xray";
             s["dns"]["decisionHints"]["hasLocalFallbackDnsRule"] = true;
             s["routing"]["ruleChecks"].erase("dnsRuleOrderValid");
         }, true},
        {"kernel in another case is not sing-box", [](json::Value& s, json::Value&) { s["kernel"] = "Sing-Box"; }, false},
    };
    for (const Case& c : cases) {
        RunnerInput input = consistent_policy_input();
        c.edit(input.sing_box_config_summary_after, input.after_runtime);
        const DiagnosticCheckResult check = item(build_dns_path_section(input), 0);
        EXPECT_EQ(check.status, c.consistent ? DiagnosticStatus::Pass : DiagnosticStatus::Warn) << c.name;
        EXPECT_EQ(check.details.at("errorClass"),
                  c.consistent ? json::Value(nullptr) : json::Value("local_cidr_proxy_leak")) << c.name;
        EXPECT_EQ(check.details.at("confidence"), "high") << c.name;
    }
    // The reported, not the value, of the TUN exclusion flag.
    RunnerInput input = consistent_policy_input();
    input.sing_box_config_summary_after["routing"]["ruleChecks"]["localCidrTunExclusionCoverage"] = false;
    const DiagnosticCheckResult check = item(build_dns_path_section(input), 0);
    EXPECT_EQ(check.details.at("nativeTunExclusionCoverage"), true);
    EXPECT_EQ(check.details.at("runtimeDnsPolicy"), parsed(R"({"mode": "x"})"));
    EXPECT_EQ(check.message, "Runtime DNS policy and Kernel DNS/routing hints are consistent");
}

TEST(DnsPathSection, TheBootstrapCountsObservationsByKeyAndSkipsOnlyAKernelOwnedCleanResolution) {
    struct Case {
        const char* name;
        const char* after;
        const char* debug;
        const char* kernel;
        DiagnosticStatus status;
        const char* error_class;  // "" for null
    };
    const Case cases[] = {
        {"kernel owned and clean", R"({"dnsState": {"resolverOwner": "sing-box"}})", "null", "sing-box",
         DiagnosticStatus::Skipped, ""},
        {"kernel owned with a failure", R"({"dnsState": {"resolverOwner": "sing-box", "failureReason": "timeout"}})",
         "null", "sing-box", DiagnosticStatus::Warn, "dns_runtime_or_proxy_path_failed"},
        {"no-failure words", R"({"dnsState": {"failureReason": " OK ", "error": null, "failed": false}})", "null",
         "sing-box", DiagnosticStatus::Pass, ""},
        {"a null key is present", R"({"dnsState": null})", "null", "", DiagnosticStatus::Pass, ""},
        {"only the DNS debug snapshot", "null", R"({"servers": []})", "", DiagnosticStatus::Pass, ""},
        {"nothing captured", R"({"proxyType": "tun"})", "null", "sing-box", DiagnosticStatus::Limited,
         "observability_limited"},
        {"sing-box owner under another kernel", R"({"dnsState": {"resolverOwner": "sing-box"}})", "null", "xray",
         DiagnosticStatus::Pass, ""},
        {"a plan failure", R"({"protectionPlan": {"policyFailureReason": "routes"}})", "null", "",
         DiagnosticStatus::Warn, "dns_runtime_or_proxy_path_failed"},
    };
    for (const Case& c : cases) {
        RunnerInput input;
        input.after_runtime = parsed(c.after);
        input.dns_debug_after = parsed(c.debug);
        if (*c.kernel != '\0') input.sing_box_config_summary_after["kernel"] = c.kernel;
        const DiagnosticCheckResult check = item(build_dns_path_section(input), 1);
        EXPECT_EQ(check.status, c.status) << c.name;
        EXPECT_EQ(check.details.at("errorClass"),
                  *c.error_class == '\0' ? json::Value(nullptr) : json::Value(c.error_class)) << c.name;
        // Kernel-owned whether skipped or not.
        const bool owned = std::string(c.after).find(R"("resolverOwner": "sing-box")") != std::string::npos &&
                           std::string(c.kernel) == "sing-box";
        EXPECT_EQ(check.details.at("resolverOwner"), owned ? json::Value("sing-box") : json::Value(nullptr))
            << c.name;
        EXPECT_EQ(check.details.at("clientResolutionAttempted"), owned ? json::Value(false) : json::Value(nullptr))
            << c.name;
        const bool missing = c.status == DiagnosticStatus::Limited;
        EXPECT_EQ(check.details.at("reasonCategory"), missing ? "observability" : "functional") << c.name;
        EXPECT_EQ(check.details.at("observations").size(), 4u) << c.name;
    }
}

TEST(DnsPathSection, RemoteDohHealthFromTheCapturedLines) {
    const char* doh = R"({"dns": {"runtimeRemoteDohServers": ["https://1.1.1.1/dns-query"]}})";
    struct Case {
        const char* name;
        const char* summary;
        std::vector<std::string> lines;
        bool captured;
        DiagnosticStatus status;
        const char* error_class;
        std::uint64_t failures;
    };
    const std::vector<std::string> five(5, kFailureLine);
    const Case cases[] = {
        {"not configured", "null", {kFailureLine}, true, DiagnosticStatus::Skipped, "", 0},
        {"not captured", doh, {kFailureLine}, false, DiagnosticStatus::Limited, "dns_remote_doh_failed", 1},
        {"no DoH line", doh, {"INFO router: started"}, true, DiagnosticStatus::Limited, "observability_limited", 0},
        {"activity only", doh, {kActivityLine}, true, DiagnosticStatus::Pass, "", 0},
        {"five failures", doh, five, true, DiagnosticStatus::Warn, "dns_remote_doh_failed", 5},
    };
    for (const Case& c : cases) {
        RunnerInput input;
        input.sing_box_config_summary_after = parsed(c.summary);
        input.sing_box_diagnostic_logs = logs_with(c.lines, c.captured);
        const DiagnosticCheckResult check = item(build_dns_path_section(input), 2);
        EXPECT_EQ(check.status, c.status) << c.name;
        EXPECT_EQ(check.details.at("remoteDohFailureCount"), c.failures) << c.name;
        EXPECT_EQ(check.details.at("samples").size(), std::min<std::uint64_t>(c.failures, 3)) << c.name;
        if (std::string(c.name) == "not captured") {
            // Failures still collected, but no activity without a capture: limited, never warn.
            EXPECT_EQ(check.details.at("errorClass"), "observability_limited");
            EXPECT_EQ(check.message,
                      "Remote DoH runtime health could not be verified because Kernel logs were not captured");
            continue;
        }
        EXPECT_EQ(check.details.at("errorClass"),
                  *c.error_class == '\0' ? json::Value(nullptr) : json::Value(c.error_class)) << c.name;
    }
    RunnerInput input;
    input.sing_box_config_summary_after = parsed(doh);
    input.sing_box_diagnostic_logs = logs_with({kActivityLine}, true);
    input.sing_box_diagnostic_logs["captured"] = "true";
    EXPECT_EQ(item(build_dns_path_section(input), 2).details.at("captured"), false);
}

TEST(DnsPathSection, TheResolutionMatrixNamesThePathThatFailed) {
    const char* ok4 = R"({"status": "ok", "ip": "203.0.113.7"})";
    const char* ok6 = R"({"status": "ok", "ip": "2001:db8::7"})";
    const char* dns_error = R"({"status": "error", "error": "connect: os error 11001"})";
    const char* errored = R"({"status": "error", "error": "connection reset"})";
    const char* reachable = R"({"localProxy": {"targets": [{"reachable": true}]}})";
    const char* unreachable = R"({"localProxy": {"targets": [{"reachable": false}]}})";
    struct Case {
        const char* name;
        const char* direct4;
        const char* direct6;
        const char* proxy;
        const char* diagnostics;
        bool doh_failures;
        DiagnosticStatus status;
        const char* error_class;
    };
    const Case cases[] = {
        {"DoH failed", dns_error, "null", ok4, "null", true, DiagnosticStatus::Warn, "dns_remote_doh_failed"},
        {"system DNS failed", dns_error, "null", ok4, "null", false, DiagnosticStatus::Warn, "dns_system_path_failed"},
        {"proxy healthy by its targets", dns_error, "null", "null", reachable, false, DiagnosticStatus::Warn,
         "dns_system_path_failed"},
        {"row 3 before row 4", errored, ok6, ok4, "null", false, DiagnosticStatus::Warn,
         "system_route_public_ip_probe_failed"},
        {"proxy failed", ok4, "null", errored, "null", false, DiagnosticStatus::Warn,
         "dns_runtime_or_proxy_path_failed"},
        {"row 4 before row 5", dns_error, ok6, errored, "null", false, DiagnosticStatus::Warn,
         "dns_runtime_or_proxy_path_failed"},
        {"both failed", errored, "null", errored, "null", false, DiagnosticStatus::Warn,
         "dns_or_network_global_failure"},
        {"unreachable targets fail the proxy", ok4, "null", "null", unreachable, false, DiagnosticStatus::Warn,
         "dns_runtime_or_proxy_path_failed"},
        {"an ERROR status is no failure", ok4, "null", R"({"status": "ERROR"})", "null", false,
         DiagnosticStatus::Pass, ""},
        {"an entry without targets is undecided", ok4, "null", "null", R"({"localProxy": {}})", false,
         DiagnosticStatus::Limited, "observability_limited"},
        {"nothing observed", "null", "null", "null", "null", false, DiagnosticStatus::Limited,
         "observability_limited"},
        {"both healthy", ok4, "null", ok4, "null", false, DiagnosticStatus::Pass, ""},
    };
    for (const Case& c : cases) {
        RunnerInput input;
        input.public_ip_after_direct = parsed(c.direct4);
        input.public_ipv6_after_direct = parsed(c.direct6);
        input.public_ip_after_local_proxy = parsed(c.proxy);
        input.proxy_diagnostics_after = parsed(c.diagnostics);
        input.sing_box_config_summary_after = parsed(R"({"dns": {"runtimeRemoteDnsServers": ["https://dns.example/q"]}})");
        input.sing_box_diagnostic_logs = logs_with(c.doh_failures ? std::vector<std::string>{kFailureLine}
                                                                  : std::vector<std::string>{},
                                                   true);
        const DiagnosticCheckResult check = item(build_dns_path_section(input), 3);
        EXPECT_EQ(check.status, c.status) << c.name;
        EXPECT_EQ(check.details.at("errorClass"),
                  *c.error_class == '\0' ? json::Value(nullptr) : json::Value(c.error_class)) << c.name;
        const bool coded = c.status == DiagnosticStatus::Warn;
        EXPECT_EQ(check.details.at("reasonCategory"), coded ? "functional" : "observability") << c.name;
        EXPECT_EQ(check.details.at("localProxyDiagnostics"),
                  input.proxy_diagnostics_after.is_object() ? input.proxy_diagnostics_after.at("localProxy")
                                                            : json::Value(nullptr)) << c.name;
    }
}

}  // namespace dns_path_section_test
}  // namespace pyrrox::diagnostic_sections
