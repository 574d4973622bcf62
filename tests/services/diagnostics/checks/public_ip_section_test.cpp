// The public IP section over one clean TUN-global run (a differing address
// through the proxy and over the system routes, IPv6 on the physical adapter
// changing too) varied one fact per row: each check's status, message,
// `errorClass` and annotation, in the first-match order of its table; the
// DNS path check's branches; the baseline that was never obtained; the probe
// limited by what the build lacks.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/public_ip_facts.h"
#include "services/diagnostics/checks/public_ip_section.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"

namespace pyrrox::diagnostic_checks {
namespace public_ip_section_test {

using diagnostic_evaluation::testing::clean_after_snapshot;
using diagnostic_evaluation::testing::parsed;
using diagnostic_evaluation::testing::varied;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using Variation = std::function<void(RunnerInput&)>;
using Probe = json::Value RunnerInput::*;

constexpr const char* kLocalProxy = "public-ip-via-local-proxy";
constexpr const char* kIpv6 = "public-ipv6-via-system-route";
constexpr const char* kSystemRoute = "public-ip-via-system-route";
constexpr const char* kDnsPath = "system-route-dns-path";
constexpr const char* kEchoUnavailable = "IPv4 address echo services are not available in this build";
const std::string kDohLine = "ERROR app/dns: exchange doh//1.1.1.1: failed to retrieve response: context deadline";

RunnerInput clean_public_ip_input() {
    RunnerInput input;
    input.after_runtime = parsed(R"({"sessionActive": true, "runtimeStatus": "connected", "proxyType": "tun",
      "proxyMode": "global", "effectiveIpStrategy": "prefer-ipv4",
      "enforcementState": {"ipv6RouteApplied": true},
      "protectionPlan": {"dnsServerIps": ["192.168.1.1", 53, "2001:db8:1::53"]}})");
    input.connection_attempt_result = parsed(R"({"status": "connected"})");
    input.public_ip_before = parsed(R"({"status": "ok", "ip": "198.51.100.20"})");
    input.public_ip_after_direct = parsed(R"({"status": "ok", "ip": "203.0.113.7"})");
    input.public_ip_after_local_proxy = parsed(R"({"status": "ok", "ip": "203.0.113.7"})");
    input.public_ip_final = parsed(R"({"status": "ok", "ip": "198.51.100.20"})");
    input.public_ipv6_before = parsed(R"({"status": "ok", "ip": "2001:db8:1::10"})");
    input.public_ipv6_after_direct = parsed(R"({"status": "ok", "ip": "2001:db8:ffff::7"})");
    input.system_snapshot_after = clean_after_snapshot();
    return input;
}

Variation set(Probe member, const char* text) {
    return [=](RunnerInput& input) { input.*member = parsed(text); };
}
Variation runtime(const std::string& pointer, const std::string& value) {
    return [=](RunnerInput& input) { input.after_runtime = varied(input.after_runtime, pointer, value); };
}
Variation after_snapshot(const std::string& pointer, const std::string& value) {
    return [=](RunnerInput& input) {
        input.system_snapshot_after = varied(input.system_snapshot_after, pointer, value);
    };
}
Variation temporary() {
    return [](RunnerInput& input) { input.temporary_connection_used = true; };
}
Variation all_of(std::vector<Variation> list) {
    return [list](RunnerInput& input) {
        for (const Variation& v : list) v(input);
    };
}
const Variation kReused = set(&RunnerInput::connection_attempt_result, R"({"status": "Reused-Existing-Session"})");

RunnerInput varied_input(const Variation& variation) {
    RunnerInput input = clean_public_ip_input();
    if (variation) variation(input);
    return input;
}

DiagnosticCheckResult item_of(const DiagnosticSection& section, const std::string& name) {
    for (const DiagnosticCheckResult& item : section.items) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no item " << name;
    return {};
}

// What one check of a row must say: status, message, `errorClass` (nullptr
// for null; not looked at for the IPv6 check) and the reason category.
struct Expect {
    DiagnosticStatus status;
    std::string message;
    const char* error_class;
    const char* category;
};

void expect_item(const DiagnosticSection& section, const char* name, const Expect& expected, const char* what) {
    const DiagnosticCheckResult item = item_of(section, name);
    EXPECT_EQ(item.status, expected.status) << what << " " << name << ": " << item.message;
    EXPECT_EQ(item.message, expected.message) << what << " " << name;
    if (std::string(name) != kIpv6) {
        EXPECT_EQ(item.details.at("errorClass"),
                  expected.error_class ? json::Value(expected.error_class) : json::Value(nullptr))
            << what << " " << name;
        EXPECT_EQ(item.details.at("confidence"), "high") << what << " " << name;
        EXPECT_EQ(item.details.at("evidenceSource"), "publicIpProbe") << what << " " << name;
    }
    EXPECT_EQ(item.details.at("reasonCategory"), expected.category) << what << " " << name;
}

// Messages of the local proxy (P), IPv6 (V) and system-route (S) tables.
const std::string P_skip = "Runtime is not connected; proxy public IP check skipped";
const std::string P_budget = "Public IP probe was limited by the diagnostic collection budget";
const std::string P_targets =
    "Public IP services did not return a usable IP, but independent proxy targets were reachable";
const std::string P_none = "Local proxy public IP check did not return a usable IP";
const std::string P_uncompared =
    "Pre-connection direct public IP was not obtained; local proxy public IP cannot be compared";
const std::string P_same = "Local proxy public IP is the same as the pre-connection direct public IP";
const std::string P_differs = "Local proxy public IP differs from the pre-connection direct public IP";
const std::string P_reused =
    "Existing connected session was reused; pre-connection direct public IP baseline is unavailable";
const std::string V_skip = "Runtime is not connected; IPv6 public IP check skipped";
const std::string V_mode = "IPv6 system-route bypass check only applies to global TUN mode";
const std::string V_before =
    "No usable pre-connection IPv6 public IP was detected; IPv6 leak comparison skipped";
const std::string V_after =
    "No usable post-connection IPv6 public IP was detected; IPv6 leak comparison skipped";
const std::string V_route =
    "No non-TUN IPv6 default route was observed after connection; IPv6 system-route bypass is not indicated";
const std::string V_same =
    "IPv6 system-route public IP is still the same as before connection; browser traffic may bypass IPv4 TUN "
    "takeover";
const std::string V_differs = "IPv6 system-route public IP differs from the pre-connection IPv6 public IP";
const std::string S_skip = "Runtime is not connected; system-route public IP check skipped";
const std::string S_budget = "System-route public IP probe was limited by the diagnostic collection budget";
const std::string S_reused =
    "Existing connected session was reused; system-route public IP comparison baseline is unavailable";
const std::string S_uncompared =
    "Pre-connection direct public IP was not obtained; system-route public IP cannot be compared";
const std::string S_differs = "System-route public IP differs from the pre-connection direct public IP";
const std::string S_same = "System-route public IP is still the same as before connection; check TUN route takeover";
const std::string S_none = "System-route public IP check did not return a usable IP";

constexpr DiagnosticStatus Pass = DiagnosticStatus::Pass, Limited = DiagnosticStatus::Limited,
                           Warn = DiagnosticStatus::Warn, Fail = DiagnosticStatus::Fail,
                           Skipped = DiagnosticStatus::Skipped;

struct Row {
    const char* what;
    Variation variation;
    Expect proxy;
    Expect ipv6;
    Expect direct;
};

TEST(PublicIpSection, EachIpv4AndIpv6CheckTakesTheFirstRowOfItsTableThatMatches) {
    const char* F = "functional";
    const char* O = "observability";
    const char* E = "environment";
    const Expect proxy_pass{Pass, P_differs, nullptr, F};
    const Expect ipv6_pass{Pass, V_differs, nullptr, F};
    const Expect direct_pass{Pass, S_differs, nullptr, F};
    const std::vector<Row> rows = {
        {"clean", nullptr, proxy_pass, ipv6_pass, direct_pass},
        {"not connected", runtime("/sessionActive", "false"), {Skipped, P_skip, nullptr, E}, {Skipped, V_skip, nullptr, E},
         {Skipped, S_skip, nullptr, E}},
        {"sessionActive the text true", runtime("/sessionActive", R"("true")"), {Skipped, P_skip, nullptr, E},
         {Skipped, V_skip, nullptr, E}, {Skipped, S_skip, nullptr, E}},
        {"reused session", kReused, {Limited, P_reused, nullptr, F}, ipv6_pass, {Limited, S_reused, nullptr, F}},
        {"reused session, temporary connection", all_of({kReused, temporary()}), proxy_pass, ipv6_pass, direct_pass},
        {"reused session, not connected", all_of({kReused, runtime("/sessionActive", "false")}),
         {Skipped, P_skip, nullptr, E}, {Skipped, V_skip, nullptr, E}, {Skipped, S_skip, nullptr, E}},
        {"before OK with blanks equals both", set(&RunnerInput::public_ip_before, R"({"status":"OK","ip":" 203.0.113.7 "})"),
         {Fail, P_same, nullptr, F}, ipv6_pass, {Warn, S_same, nullptr, F}},
        {"reused session, same addresses",
         all_of({kReused, set(&RunnerInput::public_ip_before, R"({"status":"ok","ip":"203.0.113.7"})")}),
         {Limited, P_reused, nullptr, F}, ipv6_pass, {Limited, S_reused, nullptr, F}},
        {"proxy probe limited by the budget",
         set(&RunnerInput::public_ip_after_local_proxy, R"({"status":"LIMITED","reason":"diagnostic_budget_exhausted"})"),
         {Limited, P_budget, "observability_limited", O}, ipv6_pass, direct_pass},
        {"proxy probe limited, reachable targets",
         all_of({set(&RunnerInput::public_ip_after_local_proxy, R"({"status":"limited","reason":null})"),
                 set(&RunnerInput::proxy_diagnostics_after, R"({"localProxy":{"targets":[{"reachable":true}]}})")}),
         {Limited, P_budget, "observability_limited", O}, ipv6_pass, direct_pass},
        {"proxy probe failed, a target reached",
         all_of({set(&RunnerInput::public_ip_after_local_proxy, R"({"status":"error","errors":["timeout"]})"),
                 set(&RunnerInput::proxy_diagnostics_after,
                     R"({"localProxy":{"targets":[{"reachable":false},{"reachable":true}]}})")}),
         {Limited, P_targets, "public_ip_probe_failed", O}, ipv6_pass, direct_pass},
        {"proxy probe failed, no target reached",
         all_of({set(&RunnerInput::public_ip_after_local_proxy, R"({"status":"error","errors":[]})"),
                 set(&RunnerInput::proxy_diagnostics_after, R"({"localProxy":{"targets":[{"reachable":false}]}})")}),
         {Warn, P_none, "proxy_public_ip_probe_failed", O}, ipv6_pass, direct_pass},
        {"proxy probe no object", set(&RunnerInput::public_ip_after_local_proxy, R"("limited")"),
         {Warn, P_none, "proxy_public_ip_probe_failed", O}, ipv6_pass, direct_pass},
        {"proxy probe status with a blank", set(&RunnerInput::public_ip_after_local_proxy, R"({"status":"ok ","ip":"203.0.113.7"})"),
         {Warn, P_none, "proxy_public_ip_probe_failed", O}, ipv6_pass, direct_pass},
        {"direct probe limited", set(&RunnerInput::public_ip_after_direct, R"({"status":"Limited"})"), proxy_pass,
         ipv6_pass, {Limited, S_budget, "observability_limited", O}},
        {"direct probe failed in DNS",
         set(&RunnerInput::public_ip_after_direct, R"({"status":"error","errors":["x: DNS Error: os error 11001"]})"),
         proxy_pass, ipv6_pass, {Warn, S_none, "dns_system_path_failed", O}},
        {"direct probe failed in TLS", set(&RunnerInput::public_ip_after_direct, R"({"status":"error","errors":["tls"]})"),
         proxy_pass, ipv6_pass, {Warn, S_none, "tls_or_http_failure", O}},
        {"reused session, direct probe failed",
         all_of({kReused, set(&RunnerInput::public_ip_after_direct, R"({"status":"error"})")}),
         {Limited, P_reused, nullptr, F}, ipv6_pass, {Warn, S_none, "tls_or_http_failure", O}},
        {"proxy mode", runtime("/proxyType", R"("proxy")"), proxy_pass, {Skipped, V_mode, nullptr, E}, direct_pass},
        {"rule mode", runtime("/proxyMode", R"("rule")"), proxy_pass, {Skipped, V_mode, nullptr, E}, direct_pass},
        {"TUN and GLOBAL in capitals", all_of({runtime("/proxyType", R"("TUN")"), runtime("/proxyMode", R"("GLOBAL")")}),
         proxy_pass, ipv6_pass, direct_pass},
        {"no IPv6 before", set(&RunnerInput::public_ipv6_before, R"({"status":"error"})"), proxy_pass,
         {Skipped, V_before, nullptr, E}, direct_pass},
        {"no IPv6 after", set(&RunnerInput::public_ipv6_after_direct, "null"), proxy_pass,
         {Skipped, V_after, nullptr, E}, direct_pass},
        {"IPv6 same, spelled out in capitals",
         set(&RunnerInput::public_ipv6_after_direct, R"({"status":"ok","ip":"2001:DB8:1:0:0:0:0:10"})"), proxy_pass,
         {Fail, V_same, nullptr, F}, direct_pass},
        {"IPv6 same, every IPv6 default route on the TUN",
         all_of({set(&RunnerInput::public_ipv6_after_direct, R"({"status":"ok","ip":"2001:db8:1::10"})"),
                 after_snapshot("/defaultRoutesV6", R"([{"interfaceIndex":30,"routeMetric":0,"interfaceMetric":5}])")}),
         proxy_pass, {Skipped, V_route, nullptr, E}, direct_pass},
        {"IPv6 same, no IPv6 default route", all_of({set(&RunnerInput::public_ipv6_after_direct, R"({"status":"ok","ip":"2001:db8:1::10"})"),
                                                     after_snapshot("/defaultRoutesV6", "-")}),
         proxy_pass, {Skipped, V_route, nullptr, E}, direct_pass},
    };
    for (const Row& row : rows) {
        const DiagnosticSection section = build_public_ip_section(varied_input(row.variation));
        expect_item(section, kLocalProxy, row.proxy, row.what);
        expect_item(section, kIpv6, row.ipv6, row.what);
        expect_item(section, kSystemRoute, row.direct, row.what);
    }
}

TEST(PublicIpSection, TheChecksComeInOrderWithTheDnsPathOnlyUnderGlobalTun) {
    const std::pair<Variation, std::vector<std::string>> cases[] = {
        {nullptr, {kLocalProxy, kIpv6, kSystemRoute, kDnsPath}},
        {all_of({runtime("/proxyType", R"("TUN")"), runtime("/proxyMode", R"("GLOBAL")")}),
         {kLocalProxy, kIpv6, kSystemRoute, kDnsPath}},
        {runtime("/proxyType", R"("proxy")"), {kLocalProxy, kIpv6, kSystemRoute}},
        {runtime("/proxyMode", "-"), {kLocalProxy, kIpv6, kSystemRoute}},
        {runtime("/sessionActive", "false"), {kLocalProxy, kIpv6, kSystemRoute}},
    };
    for (const auto& [variation, names] : cases) {
        const DiagnosticSection section = build_public_ip_section(varied_input(variation));
        std::vector<std::string> got;
        for (const auto& item : section.items) got.push_back(item.name);
        EXPECT_EQ(got, names);
        EXPECT_EQ(section.key, "public-ip");
        EXPECT_EQ(section.title, "Public IP Verification");
    }
    const DiagnosticSection empty = build_public_ip_section(RunnerInput{});
    ASSERT_EQ(empty.items.size(), 3u);
    EXPECT_EQ(empty.status, Skipped);
}

TEST(PublicIpSection, TheIpv6AnnotationFollowsTheSnapshotAndTheAddressesItHas) {
    const Variation not_native = after_snapshot("/source", R"("powershell")");
    const std::tuple<Variation, const char*, const char*> cases[] = {
        {nullptr, "high", "nativeWindowsApi"},
        {set(&RunnerInput::public_ipv6_before, "null"), "high", "nativeWindowsApi"},
        {not_native, "medium", "publicIpProbe"},
        {all_of({not_native, set(&RunnerInput::public_ipv6_before, "null")}), "low", "publicIpProbe"},
        {all_of({not_native, set(&RunnerInput::public_ipv6_after_direct, R"({"status":"limited"})")}), "low",
         "publicIpProbe"},
        {all_of({after_snapshot("/source", R"("NATIVEWINDOWSAPI")"), set(&RunnerInput::public_ipv6_before, "null")}),
         "high", "nativeWindowsApi"},
    };
    for (const auto& [variation, confidence, source] : cases) {
        const DiagnosticCheckResult item = item_of(build_public_ip_section(varied_input(variation)), kIpv6);
        EXPECT_EQ(item.details.at("confidence"), confidence) << item.message;
        EXPECT_EQ(item.details.at("evidenceSource"), source) << item.message;
    }
}

TEST(PublicIpSection, TheIpv6DetailsTakeTheRuntimeDefaultsAndTheFailureReasonOfEitherRecord) {
    const std::tuple<Variation, json::Value> reasons[] = {
        {nullptr, nullptr},
        {runtime("/startupTiming", R"({"ipv6RouteFailureReason":"adapter busy"})"), "adapter busy"},
        {all_of({runtime("/startupTiming", R"({"ipv6RouteFailureReason":"adapter busy"})"),
                 runtime("/enforcementState/ipv6RouteFailureReason", R"("no gateway")")}),
         "no gateway"},
        {all_of({runtime("/startupTiming", R"({"ipv6RouteFailureReason":"adapter busy"})"),
                 runtime("/enforcementState/ipv6RouteFailureReason", "7")}),
         "adapter busy"},
    };
    for (const auto& [variation, reason] : reasons) {
        const DiagnosticCheckResult item = item_of(build_public_ip_section(varied_input(variation)), kIpv6);
        EXPECT_EQ(item.details.at("ipv6RouteFailureReason"), reason);
    }
    const DiagnosticCheckResult clean = item_of(build_public_ip_section(clean_public_ip_input()), kIpv6);
    EXPECT_EQ(clean.details.at("effectiveDefaultRouteV6"), clean_after_snapshot().at("defaultRoutesV6").at(0));
    EXPECT_EQ(clean.details.at("effectiveIpStrategy"), "prefer-ipv4");
    EXPECT_EQ(clean.details.at("ipv6RouteApplied"), true);
    EXPECT_EQ(clean.details.at("hasNonTunIpv6DefaultRoute"), true);
    EXPECT_EQ(clean.details.at("finalIpv6Direct"), nullptr);

    RunnerInput bare;
    bare.after_runtime = parsed(R"({"sessionActive":true,"proxyType":5,"enforcementState":[]})");
    const DiagnosticCheckResult defaults = item_of(build_public_ip_section(bare), kIpv6);
    EXPECT_EQ(defaults.details.at("proxyType"), "unknown");
    EXPECT_EQ(defaults.details.at("proxyMode"), "unknown");
    EXPECT_EQ(defaults.details.at("effectiveIpStrategy"), "ipv4");
    EXPECT_EQ(defaults.details.at("ipv6RouteApplied"), false);
    EXPECT_EQ(defaults.details.at("effectiveDefaultRouteV6"), nullptr);
    EXPECT_EQ(defaults.details.at("sameAsBefore"), false);
}

// A run whose system-route probe failed in its DNS lookup while the proxy path worked.
RunnerInput dns_failed_input() {
    return varied_input(all_of({
        set(&RunnerInput::public_ip_after_direct, R"({"status":"error","errors":["https://a: os error 11001"]})"),
        [](RunnerInput& input) {
            json::Value tail = json::Value::array({kDohLine, "INFO app/dns: doh//1.1.1.1 ok", kDohLine + " again"});
            input.sing_box_diagnostic_logs = parsed(R"({"logs":{"error":{}}})");
            input.sing_box_diagnostic_logs["logs"]["error"]["tail"] = std::move(tail);
        },
    }));
}

TEST(PublicIpSection, TheDnsPathTellsTheDohFailuresFromTheSystemPath) {
    const Variation doh = set(&RunnerInput::sing_box_config_summary_after,
                              R"({"dns":{"runtimeRemoteDohServers":[],"runtimeRemoteDnsServers":["https://1.1.1.1/dns-query"]}})");
    const Variation plain_dns = set(&RunnerInput::sing_box_config_summary_after,
                                    R"({"dns":{"runtimeRemoteDnsServers":["udp://8.8.8.8"]}})");
    const std::string avoid =
        "In global TUN mode, avoid protecting local DNS servers with physical /32 routes; system DNS should enter TUN "
        "DNS hijack instead.";
    const std::string confirm =
        "Confirm TUN DNS hijack and system DNS capture path; local proxy path is already healthy.";
    const std::string none = "No additional recommendation.";
    const std::string unclassified = "System-route DNS path could not be classified from the current evidence";
    const std::string lookup_failed =
        "Local proxy path is reachable, but system-route public IP probe failed during DNS lookup";
    struct DnsRow {
        const char* what;
        Variation variation;
        DiagnosticStatus status;
        std::string message;
        json::Value error_class;
        std::uint64_t failures;
        std::string recommendation;
        const char* category;
        const char* confidence;
    };
    const std::vector<DnsRow> rows = {
        {"DoH failures", doh, Warn,
         "System-route DNS resolution failed while captured Kernel logs show remote DoH retrieval failures",
         "dns_remote_doh_failed", 2,
         "Remote DoH retrieval is failing through the selected proxy; keep bounded DNS timeouts and verify the proxy "
         "path before increasing fallback scope.",
         "functional", "high"},
        {"no HTTPS server: no lines collected", plain_dns, Warn, lookup_failed, "dns_system_path_failed", 0, avoid,
         "functional", "high"},
        {"protectDnsRoutes false", all_of({plain_dns, runtime("/protectionPlan/protectDnsRoutes", "false")}), Warn,
         lookup_failed, "dns_system_path_failed", 0, confirm, "functional", "high"},
        {"protectDnsRoutes not a boolean", all_of({plain_dns, runtime("/protectionPlan/protectDnsRoutes", "0")}), Warn,
         lookup_failed, "dns_system_path_failed", 0, avoid, "functional", "high"},
        {"no proxy address", all_of({doh, set(&RunnerInput::public_ip_after_local_proxy, R"({"status":"error"})")}),
         Limited, unclassified, nullptr, 2, none, "observability", "medium"},
        {"system path failed outside DNS",
         all_of({doh, set(&RunnerInput::public_ip_after_direct, R"({"status":"error","errors":["tls"]})")}), Limited,
         unclassified, nullptr, 2, none, "observability", "high"},
        {"both resolved", [](RunnerInput&) {}, Pass, "Local proxy and system-route public IP probes both resolved successfully",
         nullptr, 0, none, "observability", "high"},
    };
    for (const DnsRow& row : rows) {
        RunnerInput input = dns_failed_input();
        if (std::string(row.what) == "both resolved") input = clean_public_ip_input();
        row.variation(input);
        const DiagnosticCheckResult item = item_of(build_public_ip_section(input), kDnsPath);
        EXPECT_EQ(item.status, row.status) << row.what << ": " << item.message;
        EXPECT_EQ(item.message, row.message) << row.what;
        EXPECT_EQ(item.details.at("errorClass"), row.error_class) << row.what;
        EXPECT_EQ(item.details.at("remoteDohFailureCount"), row.failures) << row.what;
        EXPECT_EQ(item.details.at("recommendation"), row.recommendation) << row.what;
        EXPECT_EQ(item.details.at("reasonCategory"), row.category) << row.what;
        EXPECT_EQ(item.details.at("confidence"), row.confidence) << row.what;
        EXPECT_EQ(item.details.at("evidenceSource"), "publicIpProbe") << row.what;
    }
    const DiagnosticCheckResult plain = item_of(build_public_ip_section(dns_failed_input()), kDnsPath);
    EXPECT_EQ(plain.details.at("protectDnsRoutes"), true);
    EXPECT_EQ(plain.details.at("remoteDohConfigured"), false);
    EXPECT_EQ(plain.details.at("systemRouteDnsFailed"), true);
    EXPECT_EQ(plain.details.at("dnsServerIps"), parsed(R"(["192.168.1.1","2001:db8:1::53"])"));
}

TEST(PublicIpSection, ATrustedBaselineThatWasNeverObtainedIsNoPass) {
    const RunnerInput uncompared = varied_input(set(&RunnerInput::public_ip_before, R"({"status":"error","errors":[]})"));
    const DiagnosticSection section = build_public_ip_section(uncompared);
    expect_item(section, kLocalProxy, {Limited, P_uncompared, nullptr, "observability"}, "no before address");
    expect_item(section, kSystemRoute, {Limited, S_uncompared, nullptr, "observability"}, "no before address");
    for (const char* name : {kLocalProxy, kSystemRoute}) {
        EXPECT_EQ(item_of(section, name).details.at("sameAsBefore"), false) << name;
        EXPECT_EQ(item_of(section, name).details.at("trustedBeforeBaseline"), true) << name;
    }
    // With a differing before address both compare and pass, as in the clean run.
    const DiagnosticSection compared = build_public_ip_section(clean_public_ip_input());
    EXPECT_EQ(item_of(compared, kLocalProxy).status, Pass);
    EXPECT_EQ(item_of(compared, kSystemRoute).status, Pass);
}

TEST(PublicIpSection, AProbeLimitedByWhatTheBuildLacksSaysSoAndNeverBlamesTheBudget) {
    const std::string limited = std::string(R"({"status":"limited","reason":")") + kEchoUnavailable + R"("})";
    const DiagnosticSection section = build_public_ip_section(
        varied_input(all_of({set(&RunnerInput::public_ip_after_local_proxy, limited.c_str()),
                             set(&RunnerInput::public_ip_after_direct, limited.c_str())})));
    expect_item(section, kLocalProxy, {Limited, kEchoUnavailable, "observability_limited", "observability"}, "echo");
    expect_item(section, kSystemRoute, {Limited, kEchoUnavailable, "observability_limited", "observability"}, "echo");
    const std::pair<const char*, std::optional<std::string>> reasons[] = {
        {R"({"status":"LIMITED","reason":"no echo service"})", "no echo service"},
        {R"({"status":"limited","reason":"diagnostic_budget_exhausted"})", std::nullopt},
        {R"({"status":"limited","reason":""})", std::nullopt},
        {R"({"status":"limited","reason":5})", std::nullopt},
        {R"({"status":"error","reason":"no echo service"})", std::nullopt},
    };
    for (const auto& [probe, reason] : reasons) EXPECT_EQ(probe_limit_reason(parsed(probe)), reason) << probe;
}

std::set<std::string> keys_of(const json::Value& details) {
    std::set<std::string> keys;
    for (const auto& [key, value] : details.items()) keys.insert(key);
    return keys;
}

TEST(PublicIpSection, EveryCheckCarriesAllItsDetailsKeysInEveryStatus) {
    const std::set<std::string> annotation = {"reasonCategory", "confidence", "evidenceSource"};
    auto with_annotation = [&](std::set<std::string> keys) {
        keys.insert(annotation.begin(), annotation.end());
        return keys;
    };
    const std::map<std::string, std::set<std::string>> expected = {
        {kLocalProxy, with_annotation({"beforeDirect", "afterLocalProxy", "sameAsBefore", "proxyTargetReachable",
                                       "trustedBeforeBaseline", "connectionAttemptResult", "errorClass", "errorStage"})},
        {kIpv6, with_annotation({"beforeIpv6Direct", "afterIpv6Direct", "finalIpv6Direct", "sameAsBefore", "proxyType",
                                 "proxyMode", "effectiveIpStrategy", "ipv6RouteApplied", "ipv6RouteFailureReason",
                                 "effectiveDefaultRouteV6", "hasNonTunIpv6DefaultRoute"})},
        {kSystemRoute, with_annotation({"beforeDirect", "afterDirect", "afterFinal", "sameAsBefore",
                                        "trustedBeforeBaseline", "connectionAttemptResult", "errorClass", "errorStage"})},
        {kDnsPath, with_annotation({"localProxyPublicIpOk", "systemRoutePublicIpOk", "systemRouteDnsFailed",
                                    "protectDnsRoutes", "dnsServerIps", "afterDirect", "afterLocalProxy",
                                    "remoteDohConfigured", "remoteDohFailureCount", "errorClass", "errorStage",
                                    "recommendation"})},
    };
    for (const RunnerInput& input : {RunnerInput{}, clean_public_ip_input(), dns_failed_input(),
                                     varied_input(set(&RunnerInput::public_ip_after_local_proxy, "[]"))}) {
        for (const DiagnosticCheckResult& item : build_public_ip_section(input).items) {
            EXPECT_EQ(keys_of(item.details), expected.at(item.name)) << item.name << " " << item.message;
        }
    }
    const DiagnosticSection clean = build_public_ip_section(clean_public_ip_input());
    EXPECT_EQ(item_of(clean, kLocalProxy).details.at("errorStage"), "public-ip-local-proxy");
    EXPECT_EQ(item_of(clean, kSystemRoute).details.at("errorStage"), "public-ip-system-route");
    EXPECT_EQ(item_of(clean, kDnsPath).details.at("errorStage"), "system-route-dns");
    EXPECT_EQ(item_of(clean, kSystemRoute).details.at("afterFinal"), clean_public_ip_input().public_ip_final);
}

}  // namespace public_ip_section_test
}  // namespace pyrrox::diagnostic_checks
