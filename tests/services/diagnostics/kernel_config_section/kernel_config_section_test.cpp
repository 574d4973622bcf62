// The kernel configuration section: which checks appear for which kernel,
// mode and inbounds, each check's rows, and the summary of the configuration
// the client writes for a global TUN connection.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "section_fixture.h"
#include "services/diagnostics/evaluation/tun_loop_audit.h"

namespace pyrrox::diagnostic_kernel_config_section {
namespace {

using diagnostic_model::DiagnosticStatus;
using json::Value;
using testing::check_of;
using testing::global_tun_runtime;
using testing::global_tun_summary;
using testing::parsed;
using testing::section_of;
using testing::varied;
using Changes = std::vector<std::pair<std::string, std::string>>;

// Builds the section from a complete global TUN summary and runtime, changing a few JSON paths per
// row, and compares the names, statuses, messages and details of its checks. Each change is a path
// with a JSON text, and "-" takes the value away. A null summary or runtime stands for input that
// was not collected. Most tests are tables in which one row differs from the good configuration in
// one or two places, so a row's result can be put down to its change.
std::vector<std::string> names_of(const diagnostic_model::DiagnosticSection& section) {
    std::vector<std::string> names;
    for (const auto& item : section.items) names.push_back(item.name);
    return names;
}

// The order counts as well as the names: other tests compare this list with the first six items of
// a section, and the loop guard is looked up at index 5.
const std::vector<std::string> kAlways = {"kernel-config-load",       "kernel-outbounds",
                                          "kernel-routing-summary",   "kernel-quic-policy",
                                          "kernel-local-address-proxy-guard", "kernel-tun-loop-guard"};

// Works on a copy, so the shared list stays as it is for the other rows. The extra checks always
// follow the six.
std::vector<std::string> always_and(std::vector<std::string> more) {
    std::vector<std::string> names = kAlways;
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// These need two things together, the mode "global" and a TUN inbound; the kernel does not matter.
const std::vector<std::string> kGlobalTunChecks = {"kernel-global-tun-dns-query-strategy",
                                                   "kernel-global-tun-dns-hijack",
                                                   "kernel-global-tun-dns-bypass-guard"};

TEST(KernelConfigSection, ChecksAppearByKernelModeAndInbounds) {
    struct Case {
        const char* what;
        Value summary;
        Value runtime;
        std::vector<std::string> names;
    };
    // The fullest section: six checks, the hijack scope that goes with sing-box, and three for
    // global TUN, ten in all. The scope check comes before the three.
    std::vector<std::string> sing_box_global = always_and({"kernel-dns-hijack-scope"});
    sing_box_global.insert(sing_box_global.end(), kGlobalTunChecks.begin(), kGlobalTunChecks.end());
    // The hijack scope follows the kernel alone and stays in rule mode or without a TUN inbound.
    // The mode is compared in exact case. An inbound counts as TUN by its tag "tun-in" or by its
    // protocol "tun", and a single object in place of the list is read as a list of one.
    const Case cases[] = {
        {"no summary, no runtime", Value(), Value(), kAlways},
        {"sing-box global TUN", global_tun_summary(), global_tun_runtime(), sing_box_global},
        {"sing-box in rule mode", global_tun_summary(), varied(global_tun_runtime(), {{"/proxyMode", R"("rule")"}}),
         always_and({"kernel-dns-hijack-scope"})},
        {"\"Global\" is not global", global_tun_summary(),
         varied(global_tun_runtime(), {{"/proxyMode", R"("Global")"}}), always_and({"kernel-dns-hijack-scope"})},
        {"global without a TUN inbound", varied(global_tun_summary(), {{"/inbounds", R"([{"tag":"socks-in"}])"}}),
         global_tun_runtime(), always_and({"kernel-dns-hijack-scope"})},
        {"another kernel, protocol tun without the tag",
         varied(global_tun_summary(), {{"/kernel", R"("xray")"}, {"/inbounds", R"([{"protocol":"tun"}])"}}),
         global_tun_runtime(), always_and(kGlobalTunChecks)},
        {"no kernel, a lone tun-in object", varied(global_tun_summary(), {{"/kernel", "-"},
                                                                         {"/inbounds", R"({"tag":"tun-in"})"}}),
         global_tun_runtime(), always_and(kGlobalTunChecks)},
    };
    for (const Case& c : cases) {
        const auto section = section_of(c.summary, c.runtime);
        // Compares whole lists, so a check that is missing, extra or out of place fails the row.
        EXPECT_EQ(names_of(section), c.names) << c.what;
        EXPECT_EQ(section.key, "kernel-config");
        EXPECT_EQ(section.title, "Kernel Config Summary");
    }
}

TEST(KernelConfigSection, AnyShapeOfInputGivesTheSixChecksAtLeast) {
    // Wrong types at the top and further down: a text, a list, a number, a list where an object
    // belongs, and a text where a list belongs. Each is combined with three runtimes, 15 pairs in
    // all, and none may throw or lose a check.
    const char* shapes[] = {R"("ok")", "[]", "42", R"({"routing":[],"outbounds":"selected-proxy"})",
                            R"({"inbounds":{"tag":"tun-in"},"routing":{"ruleCount":-1,"ruleChecks":"yes"}})"};
    for (const char* summary : shapes) {
        for (const char* runtime : {"null", R"({"proxyMode":"global","protectionPlan":[]})", R"(["global"])"}) {
            const auto section = section_of(parsed(summary), parsed(runtime));
            // Has to end the test when it fails, because the first six names are copied below and
            // a shorter list would be read past its end.
            ASSERT_GE(section.items.size(), 6u) << summary << " / " << runtime;
            // Ten is the six fixed checks, the hijack scope and the three for global TUN.
            ASSERT_LE(section.items.size(), 10u) << summary << " / " << runtime;
            const std::vector<std::string> names = names_of(section);
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), kAlways);
        }
    }
}

TEST(KernelConfigSection, TheClientsGlobalTunConfigurationIsGuardedOnBothSides) {
    const auto section = section_of(global_tun_summary(), global_tun_runtime());
    // Given in the order of the section, since the loop compares by index.
    const std::pair<const char*, DiagnosticStatus> expected[] = {
        {"kernel-config-load", DiagnosticStatus::Pass},
        {"kernel-outbounds", DiagnosticStatus::Pass},
        {"kernel-routing-summary", DiagnosticStatus::Pass},
        {"kernel-quic-policy", DiagnosticStatus::Pass},
        {"kernel-local-address-proxy-guard", DiagnosticStatus::Pass},
        {"kernel-tun-loop-guard", DiagnosticStatus::Pass},
        {"kernel-dns-hijack-scope", DiagnosticStatus::Pass},
        {"kernel-global-tun-dns-query-strategy", DiagnosticStatus::Pass},
        {"kernel-global-tun-dns-hijack", DiagnosticStatus::Pass},
        {"kernel-global-tun-dns-bypass-guard", DiagnosticStatus::Pass},
    };
    // Stops here on a difference in length; the loop runs over the section's items and would
    // otherwise index beyond the expected rows.
    ASSERT_EQ(section.items.size(), std::size(expected));
    for (std::size_t i = 0; i < section.items.size(); ++i) {
        EXPECT_EQ(section.items[i].name, expected[i].first);
        EXPECT_EQ(section.items[i].status, expected[i].second) << expected[i].first << ": " << section.items[i].message;
    }
    // The load check carries the whole summary as its details, unchanged.
    EXPECT_EQ(section.items[0].details, global_tun_summary());
    const Value guard = check_of(section, "kernel-local-address-proxy-guard").details;
    EXPECT_EQ(guard["missingProxyGuardCidrs"], Value::array());
    EXPECT_EQ(guard["missingDnsGuardCidrs"], Value::array());
    // For sing-box with a TUN inbound, the DNS side is guarded by the ranges that inbound leaves
    // out of the tunnel, so its own exclusion list comes back here, in its own order.
    EXPECT_EQ(guard["localDnsGuardCidrs"], global_tun_summary()["inbounds"][0]["localRouteExcludeCidrs"]);
    // The route section detects the egress interface: the audit's native
    // check, appended unchanged.
    const auto loop_guard = check_of(section, "kernel-tun-loop-guard");
    EXPECT_EQ(loop_guard.message,
              "sing-box native egress interface binding is configured; this is not a data-plane reachability check");
    EXPECT_EQ(loop_guard.details, parsed(R"({"kernel":"sing-box","tunEnabled":true,
        "nativeRoute":{"autoDetectInterface":true,"unscopedDnsHijackCount":0}})"));
    EXPECT_EQ(section.status, DiagnosticStatus::Pass);
}

TEST(KernelConfigSection, TheTunLoopGuardIsTheAuditsCheckForEitherKernel) {
    const auto input = testing::input_of(global_tun_summary(), global_tun_runtime());
    const struct {
        const char* what;
        Value summary;
        DiagnosticStatus status;
    } cases[] = {
        {"sing-box without egress binding", varied(global_tun_summary(), {{"/routing/nativeRoute", "{}"}}),
         DiagnosticStatus::Limited},
        {"an Xray-form summary without its tun-in guard",
         varied(global_tun_summary(), {{"/kernel", R"("xray")"}}), DiagnosticStatus::Fail},
    };
    // Compares the complete check, message and details included, with a direct call of the audit
    // on the same input, so a change to the audit passes through here without new texts. The
    // separate status keeps both from being wrong in the same way unnoticed.
    for (const auto& c : cases) {
        const auto section = section_of(c.summary, global_tun_runtime());
        const auto check = check_of(section, "kernel-tun-loop-guard");
        EXPECT_EQ(check, diagnostic_evaluation::audit_tun_loop_guard(testing::input_of(c.summary, global_tun_runtime())))
            << c.what;
        EXPECT_EQ(check.status, c.status) << c.what;
        // The position is fixed even when the check fails, so findings are not moved to the front.
        EXPECT_EQ(section.items[5].name, "kernel-tun-loop-guard");
    }
    // The same comparison for the unchanged configuration, with one input object given to both
    // sides.
    EXPECT_EQ(check_of(build_kernel_config_section(input), "kernel-tun-loop-guard"),
              diagnostic_evaluation::audit_tun_loop_guard(input));
}

TEST(KernelConfigSection, LoadOutboundsAndRoutingSummary) {
    struct Case {
        const char* what;
        Value summary;
        Value runtime;
        DiagnosticStatus load, outbounds, routing;
        const char* routing_message;
    };
    // The same runtime in another mode. The routing message takes its mode from the runtime and
    // its count from the summary, which the rows below tell apart by changing one at a time.
    const Value rule_mode = varied(global_tun_runtime(), {{"/proxyMode", R"("rule")"}});
    // Only "ok" in exact case passes the load check; "missing" warns just as an absent summary
    // does, and another text fails. A count that is negative or fractional is read as 0, neither
    // rounded nor cut to 2, and a count of 0 warns. Absent rule checks matter to the routing check
    // only in global TUN.
    const Case cases[] = {
        {"no summary", Value(), Value(), DiagnosticStatus::Warn, DiagnosticStatus::Warn, DiagnosticStatus::Warn,
         "Kernel routing mode unknown, rule count 0"},
        {"\"OK\" fails", varied(global_tun_summary(), {{"/status", R"("OK")"}}), global_tun_runtime(),
         DiagnosticStatus::Fail, DiagnosticStatus::Pass, DiagnosticStatus::Pass,
         "Kernel routing mode global, rule count 6"},
        {"\"missing\" warns", varied(global_tun_summary(), {{"/status", R"("missing")"}}), global_tun_runtime(),
         DiagnosticStatus::Warn, DiagnosticStatus::Pass, DiagnosticStatus::Pass,
         "Kernel routing mode global, rule count 6"},
        {"a negative count reads 0", varied(global_tun_summary(), {{"/routing/ruleCount", "-3"}}), rule_mode,
         DiagnosticStatus::Pass, DiagnosticStatus::Pass, DiagnosticStatus::Warn,
         "Kernel routing mode rule, rule count 0"},
        {"a fractional count reads 0", varied(global_tun_summary(), {{"/routing/ruleCount", "2.5"}}), rule_mode,
         DiagnosticStatus::Pass, DiagnosticStatus::Pass, DiagnosticStatus::Warn,
         "Kernel routing mode rule, rule count 0"},
        {"no rule checks outside global TUN", varied(global_tun_summary(), {{"/routing/ruleChecks", "-"}}),
         rule_mode, DiagnosticStatus::Pass, DiagnosticStatus::Pass, DiagnosticStatus::Pass,
         "Kernel routing mode rule, rule count 6"},
        {"no rule checks in global TUN", varied(global_tun_summary(), {{"/routing/ruleChecks", "-"}}),
         global_tun_runtime(), DiagnosticStatus::Pass, DiagnosticStatus::Pass, DiagnosticStatus::Warn,
         "Kernel routing mode global, rule count 6"},
        {"a lone selected-proxy object",
         varied(global_tun_summary(), {{"/outbounds", R"({"tag":"selected-proxy","sendThrough":"10.0.0.5"})"}}),
         global_tun_runtime(), DiagnosticStatus::Pass, DiagnosticStatus::Warn, DiagnosticStatus::Pass,
         "Kernel routing mode global, rule count 6"},
    };
    for (const Case& c : cases) {
        const auto section = section_of(c.summary, c.runtime);
        EXPECT_EQ(check_of(section, "kernel-config-load").status, c.load) << c.what;
        EXPECT_EQ(check_of(section, "kernel-outbounds").status, c.outbounds) << c.what;
        EXPECT_EQ(check_of(section, "kernel-routing-summary").status, c.routing) << c.what;
        EXPECT_EQ(check_of(section, "kernel-routing-summary").message, c.routing_message) << c.what;
        // Holds for the null summary too: its details are null, not an empty object.
        EXPECT_EQ(check_of(section, "kernel-config-load").details, c.summary) << c.what;
    }

    // Index 7 is the last row, the lone selected-proxy object. A row added before it would shift
    // the index, and the details below would then be compared with another case.
    const auto lone = section_of(cases[7].summary, global_tun_runtime());
    EXPECT_EQ(check_of(lone, "kernel-outbounds").details,
              parsed(R"({"hasSelectedProxy":true,"hasDirectLan":false,"selectedProxySendThrough":"10.0.0.5",
                         "baselineLocalIpv4":"192.168.1.20"})"));
    // Only the first "selected-proxy" outbound is read.
    const auto two = section_of(
        varied(global_tun_summary(),
               {{"/outbounds", R"([{"tag":"selected-proxy"},{"tag":"selected-proxy","sendThrough":"10.0.0.5"}])"}}),
        Value());
    // The first outbound has no sendThrough, so the value is null although the second, with the
    // same tag, has one.
    EXPECT_EQ(check_of(two, "kernel-outbounds").details["selectedProxySendThrough"], Value());
    // The baseline address comes from the runtime, which is null here; with the full runtime it
    // was 192.168.1.20.
    EXPECT_EQ(check_of(two, "kernel-outbounds").details["baselineLocalIpv4"], Value());
    EXPECT_EQ(check_of(two, "kernel-routing-summary").details["ruleCount"], Value(6));
}

// The check weighs what the policy says about UDP/443 against whether a block rule is really
// there, so most policies give a different result with the rule than without it.
TEST(KernelConfigSection, QuicPolicyRows) {
    struct Case {
        const char* policy;  // "-" for none
        bool block_rule;
        DiagnosticStatus status;
        const char* message_start;
        const char* data_path;
    };
    // A declared block needs the rule, and declared support needs its absence; a mismatch warns.
    // An explicit dataPath is kept as given, so "tcp-udp" beside an unsupported server fails.
    // Without one, "tcp-only" is derived from the server-udp-unsupported source. The text "true"
    // is not a boolean and settles nothing, and neither does a policy that is only a text.
    const Case cases[] = {
        {"-", true, DiagnosticStatus::Limited, "QUIC policy could not be verified", "unknown"},
        {R"({"udp443Blocked":true,"supportSource":"server-udp-unsupported"})", true, DiagnosticStatus::Pass,
         "Client data path is TCP-only", "tcp-only"},
        {R"({"udp443Blocked":true,"supportDeclared":true})", true, DiagnosticStatus::Pass,
         "Client UDP/443 is blocked because", "unknown"},
        {R"({"udp443Blocked":true,"supportSource":"server-udp-unsupported"})", false, DiagnosticStatus::Warn,
         "QUIC policy and the effective", "tcp-only"},
        {R"({"serverUdpUnsupported":true,"dataPath":"tcp-udp"})", true, DiagnosticStatus::Fail,
         "Product requires TCP-only", "tcp-udp"},
        {R"({"supportSource":"missing-explicit-node-capability"})", false, DiagnosticStatus::Warn,
         "QUIC policy and the effective", "unknown"},
        {R"({"supportSource":"node-capability","udp443Blocked":"true"})", false, DiagnosticStatus::Limited,
         "QUIC policy could not be verified", "unknown"},
        {R"({"supportDeclared":true})", true, DiagnosticStatus::Warn, "QUIC policy and the effective", "unknown"},
        {R"({"supportDeclared":true})", false, DiagnosticStatus::Pass, "Client UDP/443 is not blocked", "unknown"},
        {R"("blocked")", true, DiagnosticStatus::Limited, "QUIC policy could not be verified", "unknown"},
    };
    for (const Case& c : cases) {
        // The policy and the rule flag are set in every row, so no result rests on the values the
        // base summary has for them.
        Changes changes = {{"/remarks/quicPolicy", c.policy}, {"/routing/ruleChecks/hasQuicUdp443BlockRule",
                                                               c.block_rule ? "true" : "false"}};
        // The runtime is null throughout: this check reads the summary alone.
        const auto check = check_of(section_of(varied(global_tun_summary(), changes), Value()), "kernel-quic-policy");
        EXPECT_EQ(check.status, c.status) << c.policy << " " << c.block_rule;
        EXPECT_TRUE(check.message.starts_with(c.message_start)) << c.policy << ": " << check.message;
        EXPECT_EQ(check.details["dataPath"], c.data_path) << c.policy;
        EXPECT_EQ(check.details["hasQuicUdp443BlockRule"], c.block_rule) << c.policy;
        // The policy is made a string first, because comparing two char pointers would compare
        // addresses and not text. An absent policy must be shown as null, and a malformed one
        // exactly as it came.
        EXPECT_EQ(check.details["quicPolicy"], std::string(c.policy) == "-" ? Value() : parsed(c.policy));
    }
}

// The summary without any of the three local-range coverage flags.
Value without_local_flags(Changes more = {}) {
    // Four paths for three names, since localCidrDirectLanCoverage stands under both ruleChecks
    // and rulesStats. While a flag is there it can vouch for a side by itself and hide what the
    // listed rules cover.
    Changes changes = {{"/routing/ruleChecks/localCidrDirectLanCoverage", "-"},
                       {"/routing/rulesStats/localCidrDirectLanCoverage", "-"},
                       {"/routing/rulesStats/localCidrDnsInCoverage", "-"},
                       {"/routing/rulesStats/localCidrTunExclusionCoverage", "-"}};
    // The caller's changes come after the removals, so a row can put a flag back, as the one with
    // rulesStats true does.
    changes.insert(changes.end(), more.begin(), more.end());
    return varied(global_tun_summary(), changes);
}

// The guard has two sides. The proxy side needs direct-lan rules that together hold all five local
// ranges; the DNS side is met by TUN exclusions for sing-box and by dns-in rules for another
// kernel, and is judged only where it applies.
TEST(KernelConfigSection, LocalAddressGuard) {
    const Value rule_mode = varied(global_tun_runtime(), {{"/proxyMode", R"("rule")"}});
    // The first rule covers the proxy side and the second the DNS side. Tags and network are in
    // upper case on purpose: they are matched in any case, while the port has to be the text "53".
    const char* dns_in_rule = R"([{"outboundTag":"direct-lan","ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16",
        "127.0.0.0/8","169.254.0.0/16"]},{"outboundTag":"DIRECT-DNS","inboundTag":["DNS-IN"],"port":"53",
        "network":"TCP,UDP","ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"]}])";
    struct Case {
        const char* what;
        Value summary;
        Value runtime;
        DiagnosticStatus status;
        const char* proxy_guard;
        const char* missing_dns;
    };
    // Ranges collected from rules are reported in text order, which puts 127 and 169 before 172. A
    // list in the order 10, 172, 192, 127, 169 is the required one, used when a flag vouches
    // without rules. The order in a row therefore tells where its list came from.
    const char* five_sorted = R"(["10.0.0.0/8","127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","192.168.0.0/16"])";
    // Ranges are collected over all direct-lan rules as exact texts: a repeated one counts once,
    // one with a leading blank is lost, and an unrelated /32 is left out. Where the DNS side is
    // not examined, the five ranges are still listed as missing but the status stays Pass. For TUN
    // exclusions the number of entries proves nothing: five with a repeat miss one range, while
    // six may hold them all.
    const Case cases[] = {
        {"\"Direct-LAN\" rules, one range each, a public /32 beside one",
         without_local_flags({{"/routing/rulesPreview", R"([{"outboundTag":"Direct-LAN","ip":["192.168.0.0/16"]},
            {"outboundTag":"DIRECT-LAN","ip":["10.0.0.0/8","203.0.113.9/32"]},{"outboundTag":"direct-lan",
            "ip":["172.16.0.0/12"]},{"outboundTag":"Direct-Lan","ip":["127.0.0.0/8"]},{"outboundTag":"direct-LAN",
            "ip":["169.254.0.0/16"]}])"}}),
         global_tun_runtime(), DiagnosticStatus::Pass, five_sorted, "[]"},
        {"a leading blank is not a range",
         without_local_flags({{"/routing/rulesPreview/1/ip", R"([" 10.0.0.0/8","172.16.0.0/12","192.168.0.0/16",
            "127.0.0.0/8","169.254.0.0/16"])"}}),
         global_tun_runtime(), DiagnosticStatus::Warn,
         R"(["127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","192.168.0.0/16"])", "[]"},
        {"a range twice counts once",
         without_local_flags({{"/routing/rulesPreview", R"([{"outboundTag":"direct-lan","ip":["10.0.0.0/8",
            "172.16.0.0/12"]},{"outboundTag":"direct-lan","ip":["10.0.0.0/8","192.168.0.0/16","127.0.0.0/8",
            "169.254.0.0/16"]}])"}}),
         global_tun_runtime(), DiagnosticStatus::Pass, five_sorted, "[]"},
        {"rulesStats true over ruleChecks false, no direct-lan rule",
         without_local_flags({{"/routing/rulesPreview", "[]"},
                              {"/routing/rulesStats/localCidrDirectLanCoverage", "true"},
                              {"/routing/ruleChecks/localCidrDirectLanCoverage", "false"}}),
         global_tun_runtime(), DiagnosticStatus::Pass,
         R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"])", "[]"},
        {"another kernel in rule mode without dns-in rules", without_local_flags({{"/kernel", R"("xray")"}}),
         rule_mode, DiagnosticStatus::Warn, five_sorted,
         R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"])"},
        {"another kernel with the dns-in rule",
         without_local_flags({{"/kernel", R"("xray")"}, {"/routing/rulesPreview", dns_in_rule}}), rule_mode,
         DiagnosticStatus::Pass, five_sorted, "[]"},
        {"the dns-in rule's port as the number 53",
         without_local_flags({{"/kernel", R"("xray")"}, {"/routing/rulesPreview", dns_in_rule},
                              {"/routing/rulesPreview/1/port", "53"}}),
         rule_mode, DiagnosticStatus::Warn, five_sorted,
         R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"])"},
        {"sing-box without a TUN inbound: DNS side not examined",
         without_local_flags({{"/inbounds", R"([{"tag":"socks-in","protocol":"socks"}])"}}), rule_mode,
         DiagnosticStatus::Pass, five_sorted,
         R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"])"},
        {"an unknown mode: DNS side not examined", without_local_flags({{"/kernel", R"("xray")"}}), Value(),
         DiagnosticStatus::Pass, five_sorted,
         R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"])"},
        // A TUN exclusion list of five entries with a range twice leaves one out.
        {"five TUN exclusions, one range twice",
         without_local_flags({{"/inbounds/0/localRouteExcludeCidrs", R"(["10.0.0.0/8","127.0.0.0/8",
            "172.16.0.0/12","192.168.0.0/16","10.0.0.0/8"])"}}),
         global_tun_runtime(), DiagnosticStatus::Warn, five_sorted, R"(["169.254.0.0/16"])"},
        // Six entries holding all five guard the side.
        {"six TUN exclusions holding the five",
         without_local_flags({{"/inbounds/0/localRouteExcludeCidrs", R"(["192.168.0.0/16","10.0.0.0/8",
            "127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","203.0.113.9/32"])"}}),
         global_tun_runtime(), DiagnosticStatus::Pass, five_sorted, "[]"},
        {"no rules counted", varied(global_tun_summary(), {{"/routing/ruleCount", "0"}}), global_tun_runtime(),
         DiagnosticStatus::Limited, five_sorted, "[]"},
    };
    // The missing DNS ranges are checked in every row, also in those where they do not affect the
    // status.
    for (const Case& c : cases) {
        const auto check = check_of(section_of(c.summary, c.runtime), "kernel-local-address-proxy-guard");
        EXPECT_EQ(check.status, c.status) << c.what << ": " << check.message;
        EXPECT_EQ(check.details["localProxyGuardCidrs"], parsed(c.proxy_guard)) << c.what;
        EXPECT_EQ(check.details["missingDnsGuardCidrs"], parsed(c.missing_dns)) << c.what;
        // Set only with a warning. The Limited row has no error class, because with no rules
        // counted there is no finding of a leak, only a lack of evidence.
        EXPECT_EQ(check.details["errorClass"],
                  c.status == DiagnosticStatus::Warn ? Value("local_cidr_proxy_leak") : Value())
            << c.what;
        // The stage and the required ranges are present whatever the status is.
        EXPECT_EQ(check.details["errorStage"], "kernel-routing-local-cidr");
        EXPECT_EQ(check.details["requiredCidrs"],
                  parsed(R"(["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"])"));
    }
}

TEST(KernelConfigSection, DnsScopeQueryStrategyAndHijack) {
    struct Case {
        const char* what;
        Changes summary;
        Value public_ipv6_before;
        const char* check;
        DiagnosticStatus status;
        const char* message_start;
    };
    // Evidence that the machine had public IPv6 before the connection, which makes an IPv4-only
    // DNS strategy a restriction and no longer a match for the network.
    const Value ipv6_seen = parsed(R"({"status":"ok","ip":"2001:db8::1"})");
    // "ipv4_only", in any case, passes only for sing-box and without IPv6 evidence. Strategies are
    // not trimmed, so a trailing blank turns an accepted one into a warning. For the scope, a
    // count above 0 fails, while an absent or negative count is only Limited, as it says nothing
    // about the rules. Only a kernel other than sing-box needs a dns-out outbound for the hijack.
    const Case cases[] = {
        {"mixed-case ipv4_only justified", {{"/dns/queryStrategy", R"("IPv4_Only")"}}, Value(),
         "kernel-global-tun-dns-query-strategy", DiagnosticStatus::Pass, "Native IPv4-only DNS"},
        {"ipv4_only with IPv6 evidence", {{"/dns/queryStrategy", R"("ipv4_only")"}}, ipv6_seen,
         "kernel-global-tun-dns-query-strategy", DiagnosticStatus::Warn, "Global TUN runtime DNS is coupled"},
        {"ipv4_only on another kernel", {{"/dns/queryStrategy", R"("ipv4_only")"}, {"/kernel", R"("xray")"}},
         Value(), "kernel-global-tun-dns-query-strategy", DiagnosticStatus::Warn, "Global TUN runtime DNS is coupled"},
        {"UseIP", {{"/dns/queryStrategy", R"("UseIP")"}}, Value(), "kernel-global-tun-dns-query-strategy",
         DiagnosticStatus::Pass, "Global TUN runtime DNS keeps dual-stack"},
        {"a trailing blank", {{"/dns/queryStrategy", R"("prefer_ipv4 ")"}}, Value(),
         "kernel-global-tun-dns-query-strategy", DiagnosticStatus::Warn, "Global TUN runtime DNS is coupled"},
        {"no query strategy", {{"/dns", "-"}}, Value(), "kernel-global-tun-dns-query-strategy",
         DiagnosticStatus::Warn, "Global TUN runtime DNS is coupled"},
        {"scope not collected", {{"/routing/nativeRoute", "-"}}, Value(), "kernel-dns-hijack-scope",
         DiagnosticStatus::Limited, "Native DNS hijack match scope"},
        {"a negative count", {{"/routing/nativeRoute/unscopedDnsHijackCount", "-1"}}, Value(),
         "kernel-dns-hijack-scope", DiagnosticStatus::Limited, "Native DNS hijack match scope"},
        {"two unscoped actions", {{"/routing/nativeRoute/unscopedDnsHijackCount", "2"}}, Value(),
         "kernel-dns-hijack-scope", DiagnosticStatus::Fail, "Native DNS hijack action lacks"},
        {"sing-box needs no dns-out", {}, Value(), "kernel-global-tun-dns-hijack", DiagnosticStatus::Pass,
         "Global TUN DNS hijack is configured"},
        {"no rule checks in global TUN", {{"/routing/ruleChecks", "-"}}, Value(), "kernel-global-tun-dns-hijack",
         DiagnosticStatus::Warn, "Global TUN DNS hijack is incomplete"},
        {"another kernel without dns-out", {{"/kernel", R"("xray")"}}, Value(), "kernel-global-tun-dns-hijack",
         DiagnosticStatus::Warn, "Global TUN DNS hijack is incomplete"},
        {"another kernel with dns-out", {{"/kernel", R"("xray")"}, {"/outbounds/3/tag", R"("dns-out")"}}, Value(),
         "kernel-global-tun-dns-hijack", DiagnosticStatus::Pass, "Global TUN DNS hijack is configured"},
    };
    for (const Case& c : cases) {
        // Builds the input by hand because the IPv6 evidence is a field of its own, outside the
        // summary and the runtime.
        auto input = testing::input_of(varied(global_tun_summary(), c.summary), global_tun_runtime());
        input.public_ipv6_before = c.public_ipv6_before;
        const auto check = check_of(build_kernel_config_section(input), c.check);
        EXPECT_EQ(check.status, c.status) << c.what << ": " << check.message;
        EXPECT_TRUE(check.message.starts_with(c.message_start)) << c.what << ": " << check.message;
    }
    // One section serves two detail checks: the scope without its count, and the strategy with an
    // effective value in mixed case.
    const auto section = section_of(varied(global_tun_summary(), {{"/routing/nativeRoute", "-"}}),
                                    varied(global_tun_runtime(), {{"/effectiveIpStrategy", R"("IPv4")"}}));
    // An uncollected count is null and not 0, which would read as no unscoped hijack.
    EXPECT_EQ(check_of(section, "kernel-dns-hijack-scope").details,
              parsed(R"({"unscopedDnsHijackCount":null,"errorStage":"kernel-routing-dns-scope"})"));
    // The strategies are shown as they were given: "IPv4" keeps its capitals beside the lower-case
    // "ipv4".
    EXPECT_EQ(check_of(section, "kernel-global-tun-dns-query-strategy").details,
              parsed(R"({"dnsQueryStrategy":"prefer_ipv4","effectiveIpStrategy":"IPv4","requestedIpStrategy":"ipv4"})"));
}

TEST(KernelConfigSection, GlobalTunDnsBypassGuardRows) {
    // Sends port 53 traffic for one address straight out, past the tunnel. The tag is in mixed
    // case and the address carries /32, so the rule is found only if tags are matched in any case
    // and the prefix length is taken off before comparing.
    const char* fallback_rule = R"({"inboundTag":["tun-in","Local-Fallback-DNS-tun-alias"],"outboundTag":"direct-dns",
        "port":"53","network":"TCP,UDP","ip":["198.51.100.53/32"]})";
    struct Case {
        const char* what;
        Changes summary;
        Changes runtime;
        DiagnosticStatus status;
        const char* message_start;
    };
    // Without a plan nothing says whether DNS routes are pinned, so the result depends on what
    // else the summary shows.
    const Changes no_plan = {{"/protectionPlan", "-"}};
    // With no plan, an empty rule list gives Limited, but a direct-lan rule is enough to warn.
    // With the plan in place, passing needs protectDnsRoutes to be false, a rule order known to be
    // valid, and no remote server that a fallback rule sends direct. The last row has the same
    // fallback rule with the port as a number; it is then not taken for a DNS rule and the overlap
    // disappears.
    const Case cases[] = {
        {"no plan, no local DNS, no direct-lan rule", {{"/routing/rulesPreview", "[]"}}, no_plan,
         DiagnosticStatus::Limited, "Global TUN DNS bypass guard could not"},
        {"no plan, a direct-lan rule", {{"/routing/rulesPreview/1/ip", R"(["192.168.0.0/16"])"}}, no_plan,
         DiagnosticStatus::Warn, "Global TUN DNS bypass guard is incomplete"},
        {"no flag, local DNS servers", {{"/routing/rulesPreview", "[]"}}, {{"/protectionPlan/protectDnsRoutes", "-"}},
         DiagnosticStatus::Warn, "Global TUN DNS bypass guard is incomplete"},
        {"DNS routes pinned", {}, {{"/protectionPlan/protectDnsRoutes", "true"}}, DiagnosticStatus::Warn,
         "Global TUN DNS bypass guard is incomplete"},
        {"sing-box, not pinned, ordered hijack", {}, {}, DiagnosticStatus::Pass, "Native TUN DNS interception"},
        {"another kernel, not pinned, ordered hijack", {{"/kernel", R"("xray")"}}, {}, DiagnosticStatus::Pass,
         "Global TUN local DNS is not pinned"},
        {"hijack order unknown", {{"/routing/ruleChecks/dnsRuleOrderValid", "-"}}, {}, DiagnosticStatus::Warn,
         "Global TUN DNS bypass guard is incomplete"},
        {"a fallback rule sends a remote server direct",
         {{"/routing/rulesPreview/3", fallback_rule}, {"/dns/runtimeRemoteDnsServers", R"(["198.51.100.53"])"}}, {},
         DiagnosticStatus::Warn, "Global TUN DNS bypass guard is incomplete"},
        {"the same rule with the port as a number",
         {{"/routing/rulesPreview/3", fallback_rule}, {"/routing/rulesPreview/3/port", "53"},
          {"/dns/runtimeRemoteDnsServers", R"(["198.51.100.53"])"}},
         {}, DiagnosticStatus::Pass, "Native TUN DNS interception"},
    };
    // The two kinds of Pass have different messages for sing-box and another kernel, so the
    // message start is what tells them apart.
    for (const Case& c : cases) {
        const auto check = check_of(section_of(varied(global_tun_summary(), c.summary),
                                               varied(global_tun_runtime(), c.runtime)),
                                    "kernel-global-tun-dns-bypass-guard");
        EXPECT_EQ(check.status, c.status) << c.what << ": " << check.message;
        EXPECT_TRUE(check.message.starts_with(c.message_start)) << c.what << ": " << check.message;
    }

    // Returns only the details, for the addresses the table above does not look at.
    const auto details = [](Changes summary, Changes runtime) {
        return check_of(section_of(varied(global_tun_summary(), summary), varied(global_tun_runtime(), runtime)),
                        "kernel-global-tun-dns-bypass-guard")
            .details;
    };
    const Value overlap = details({{"/routing/rulesPreview/3", fallback_rule},
                                   {"/dns/runtimeRemoteDnsServers", R"(["https://198.51.100.53/dns-query"])"}},
                                  {});
    EXPECT_EQ(overlap["localFallbackDnsRuleIps"], parsed(R"(["198.51.100.53"])"));
    EXPECT_EQ(overlap["localFallbackRemoteOverlapIps"], parsed(R"(["198.51.100.53"])"));
    EXPECT_EQ(overlap["runtimeRemoteDnsIps"], parsed(R"(["198.51.100.53"])"));
    // Only strings in the plan: the summary's local fallback servers stand in.
    const Value fallback = details({{"/dns/runtimeLocalFallbackDnsServers", R"(["udp://[FE80::1]:53","dns.lan"])"}},
                                   {{"/protectionPlan/dnsServerIps", "[1,null]"}});
    // The number and the null in the plan are skipped, which leaves an empty list and not null.
    EXPECT_EQ(fallback["runtimeDnsServerIps"], Value::array());
    EXPECT_EQ(fallback["runtimeLocalDnsIps"], parsed(R"(["fe80::1"])"));
    // Addresses overlap as texts, not as ranges; the status stays.
    const Value host = details({{"/routing/rulesPreview/1/ip", R"(["192.168.1.1/32"])"}}, {});
    EXPECT_EQ(host["directLanDnsOverlapIps"], parsed(R"(["192.168.1.1"])"));
    // The overlap is still reported, together with the fact that the DNS hijack covers it, so a
    // reader of the details sees both.
    EXPECT_EQ(host["directLanOverlapGuardedByDnsHijack"], true);
    const Value range = details({{"/routing/rulesPreview/1/ip", R"(["192.168.0.0/16"])"}}, {});
    EXPECT_EQ(range["directLanIps"], parsed(R"(["192.168.0.0"])"));
    EXPECT_EQ(range["directLanDnsOverlapIps"], Value::array());
    EXPECT_EQ(range["protectDnsRoutes"], false);
}

}  // namespace
}  // namespace pyrrox::diagnostic_kernel_config_section
