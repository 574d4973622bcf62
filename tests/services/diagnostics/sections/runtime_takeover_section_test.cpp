// The runtime takeover section: its seven checks whatever the input, then one
// table per check in the first-match order of its rows: the session state,
// the baseline's proxy-mode exception and the route enforcement; the DNS
// protection plan; the two IP strategies; the connection timing's ownership
// (each of its tests broken in turn), thresholds and samples; and the slowest
// startup stage.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/diagnostics/sections/connection_timing.h"
#include "services/diagnostics/sections/runtime_takeover_section.h"
#include "services/diagnostics/sections/startup_stages.h"

namespace pyrrox::diagnostic_sections {
namespace runtime_takeover_section_test {

using diagnostic_evaluation::testing::parsed;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using Edit = std::function<void(RunnerInput&)>;

// The order matters as much as the names: the first test compares this whole list with the
// section's items, and it also reads results by position, 0 to 2 and then 5 and 6. Adding,
// removing or moving a check means changing this list and those indexes together.
const std::vector<std::string> kCheckNames{"runtime-state",      "tun-baseline",     "enforcement",
                                           "dns-protection",     "ip-strategy-egress-policy",
                                           "connection-timing",  "startup-stage-slowest"};

// Builds the complete section on every call and returns a copy of the first item with the given
// name, so a test can edit its input and ask again without seeing an earlier result. An unknown
// name records a non-fatal failure and returns a default result, so the caller's own expectations
// still run, against that default.
DiagnosticCheckResult check_of(const RunnerInput& input, const std::string& name) {
    const DiagnosticSection section = build_runtime_takeover_section(input);
    for (const auto& item : section.items) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no check " << name;
    return {};
}

// Details need not be an object: the baseline rows below expect null and even a bare false, so the
// type is tested before the member is looked up. One member stands for the whole annotation; the
// annotated checks further down carry confidence and evidenceSource beside it.
bool annotated(const json::Value& details) {
    return details.is_object() && details.contains("reasonCategory");
}

TEST(RuntimeTakeoverSection, HoldsTheSevenChecksInOrderWhateverTheInput) {
    // The first input stays as constructed. The others hold wrong shapes at different depths: a
    // list or a bare text where the runtime object belongs, then an object whose members have the
    // wrong type, then unusable values in the other captures.
    std::vector<RunnerInput> inputs(5);
    inputs[1].after_runtime = parsed("[1, 2]");
    inputs[2].after_runtime = "connected";
    // The outer object is readable here, so this input gets past a test of the runtime's own type
    // and reaches the reading of each member: a number for a flag, a list for the stage timings, a
    // text for the enforcement object.
    inputs[3].after_runtime = parsed(R"({"sessionActive": 1, "startupTiming": [], "enforcementState": "on"})");
    inputs[4].before_runtime = parsed("[]");
    // A duration written as text, beside a number where the attempt result is elsewhere an object.
    // None of this may remove a check from the section or rename one.
    inputs[4].diagnostic_timeline = parsed(R"({"connectCommandMs": "1500"})");
    inputs[4].connection_attempt_result = 7;
    inputs[4].node_selection_invariant = parsed("[]");
    for (const RunnerInput& input : inputs) {
        const DiagnosticSection section = build_runtime_takeover_section(input);
        EXPECT_EQ(section.key, "runtime");
        EXPECT_EQ(section.title, "TUN / DNS / Takeover");
        std::vector<std::string> names;
        for (const auto& item : section.items) names.push_back(item.name);
        // Comparing whole vectors catches a missing, extra or moved check in one expectation. The
        // runtime is printed to tell the inputs apart, though the first and the last both leave it
        // at its default and so print the same.
        EXPECT_EQ(names, kCheckNames) << json::to_compact(input.after_runtime);
    }
    // Nothing readable: the session and its takeover unknown, nothing claimed.
    const DiagnosticSection section = build_runtime_takeover_section(RunnerInput{});
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Warn);
    EXPECT_EQ(section.items[0].message, "Runtime state unknown / unknown");
    // An absent status or phase reads "unknown" and an absent proxy status or failure reason is
    // null, but an absent session flag is reported as false. A reader of the details therefore
    // can't tell "not active" from "not captured" by that member alone.
    EXPECT_EQ(section.items[0].details, parsed(R"({"runtimeStatus": "unknown", "runtimeUiPhase": "unknown",
      "proxyStatus": null, "sessionActive": false, "failureReason": null, "connectionAttemptResult": null})"));
    // Places 1 and 2 are the baseline and the enforcement. Their details repeat a member of the
    // runtime state, so without that member they are null instead of an object with empty fields.
    for (std::size_t place : {1u, 2u}) {
        EXPECT_EQ(section.items[place].status, DiagnosticStatus::Warn) << place;
        EXPECT_TRUE(section.items[place].details.is_null()) << place;
    }
    // The two timing checks treat missing input differently: with no connection attempted there
    // was nothing to time, which is Skipped, while absent stage timings are evidence that was not
    // captured, which is Limited.
    EXPECT_EQ(section.items[5].status, DiagnosticStatus::Skipped);
    EXPECT_EQ(section.items[6].status, DiagnosticStatus::Limited);
}

struct FrameRow {
    const char* name;
    const char* check;
    const char* after_runtime;
    DiagnosticStatus status;
    const char* message;
    // A null pointer and the text "null" mean different things: the pointer skips the comparison,
    // the text demands that the details are JSON null.
    const char* details;  // null: not compared
};

TEST(RuntimeTakeoverSection, TheSessionBaselineAndEnforcementChecksAreUnannotated) {
    const char* baseline_message = "Session baseline check";
    // For the baseline, a value that is present and not null passes, even {} or false, before the
    // proxy exception is looked at. A null baseline counts as absent. The exception then needs
    // both proxyType "proxy", in exactly that case, and resolver owner "sing-box"; with either one
    // different the result is Warn. For the enforcement, only a boolean true in routesApplied
    // passes, so the text "true" and an applied system proxy both give Warn.
    const FrameRow rows[] = {
        {"active", "runtime-state",
         R"({"sessionActive": true, "runtimeStatus": "connected", "runtimeUiPhase": "ready", "proxyStatus": "on",
             "failureReason": ""})",
         DiagnosticStatus::Pass, "Runtime state connected / ready",
         R"({"runtimeStatus": "connected", "runtimeUiPhase": "ready", "proxyStatus": "on", "sessionActive": true,
             "failureReason": "", "connectionAttemptResult": {"status": "connected"}})"},
        {"a text flag is absent", "runtime-state", R"({"sessionActive": "true", "runtimeStatus": 3})",
         DiagnosticStatus::Warn, "Runtime state unknown / unknown", nullptr},
        {"an empty baseline", "tun-baseline", R"({"sessionBaseline": {}})", DiagnosticStatus::Pass, baseline_message,
         "{}"},
        {"a false baseline", "tun-baseline", R"({"sessionBaseline": false})", DiagnosticStatus::Pass,
         baseline_message, "false"},
        {"kernel-managed proxy", "tun-baseline",
         R"({"proxyType": "proxy", "dnsState": {"resolverOwner": "sing-box"}})", DiagnosticStatus::Limited,
         "Physical network observation is unavailable; ordinary proxy egress is core/OS managed", "null"},
        {"TUN mode", "tun-baseline", R"({"proxyType": "tun", "dnsState": {"resolverOwner": "sing-box"}})",
         DiagnosticStatus::Warn, baseline_message, "null"},
        {"case counts", "tun-baseline", R"({"proxyType": "Proxy", "dnsState": {"resolverOwner": "sing-box"}})",
         DiagnosticStatus::Warn, baseline_message, "null"},
        {"another resolver", "tun-baseline", R"({"proxyType": "proxy", "dnsState": {"resolverOwner": "client"}})",
         DiagnosticStatus::Warn, baseline_message, "null"},
        {"a null baseline", "tun-baseline",
         R"({"sessionBaseline": null, "proxyType": "proxy", "dnsState": {"resolverOwner": "sing-box"}})",
         DiagnosticStatus::Limited, "Physical network observation is unavailable; ordinary proxy egress is core/OS managed",
         "null"},
        {"routes applied", "enforcement", R"({"enforcementState": {"routesApplied": true, "mode": "tun"}})",
         DiagnosticStatus::Pass, "Route and takeover state", R"({"routesApplied": true, "mode": "tun"})"},
        {"routes not applied", "enforcement", R"({"enforcementState": {"routesApplied": false}})",
         DiagnosticStatus::Warn, "Route and takeover state", R"({"routesApplied": false})"},
        {"a text flag", "enforcement", R"({"enforcementState": {"routesApplied": "true"}})", DiagnosticStatus::Warn,
         "Route and takeover state", R"({"routesApplied": "true"})"},
        {"proxy mode without routes", "enforcement", R"({"enforcementState": {"systemProxyApplied": true}})",
         DiagnosticStatus::Warn, "Route and takeover state", R"({"systemProxyApplied": true})"},
    };
    for (const FrameRow& row : rows) {
        RunnerInput input;
        input.after_runtime = parsed(row.after_runtime);
        // Set for all rows because the runtime-state details repeat the attempt result; the
        // "active" row expects it there, and the baseline and enforcement rows show that it does
        // not leak into theirs.
        input.connection_attempt_result = parsed(R"({"status": "connected"})");
        const DiagnosticCheckResult check = check_of(input, row.check);
        EXPECT_EQ(check.status, row.status) << row.name;
        EXPECT_EQ(check.message, row.message) << row.name;
        // The guard also keeps a null pointer from reaching the parser.
        if (row.details != nullptr) {
            EXPECT_EQ(check.details, parsed(row.details)) << row.name;
        }
        // These three checks return their details as captured. An annotation would add members to
        // an object that is meant to mirror the runtime state, and a null or false has no place
        // for one.
        EXPECT_FALSE(annotated(check.details)) << row.name;
    }
}

// The kernel resolves the node's domain as the generated configuration says.
RunnerInput consistent_plan_input() {
    // Builds the agreeing case that each row of the DNS test then disturbs in one respect. The
    // runtime and the configuration summary have to tell the same story: sing-box owns the
    // resolution, the selected outbound holds the same domain, and its strategy matches the
    // effective one.
    RunnerInput input;
    // The owner is named twice, for the node's own domain and for DNS in general. The rows below
    // change only the first, and that alone is enough to end the agreement.
    input.after_runtime = parsed(R"({"effectiveIpStrategy": "ipv4",
      "nodeConnectState": {"domain": "node.example.net", "resolutionOwner": "sing-box"},
      "dnsState": {"resolverOwner": "sing-box"}})");
    // The strategies are spelled differently on the two sides: "ipv4" in the runtime corresponds
    // to "ipv4_only" in the outbound. A near value such as "prefer_ipv4" does not correspond, as
    // the last row of the DNS test shows.
    input.sing_box_config_summary_after = parsed(R"({"outbounds": [{"tag": "selected-proxy",
      "selectedServer": {"addressKind": "domain", "domainResolver": "dns-local", "domainStrategy": "ipv4_only"}}]})");
    // The summary identifies the server by a hash and not by its domain. Computing it with the
    // lookup's own function keeps the fixture matching if the hash format changes; a literal would
    // turn every row that expects agreement into a mismatch.
    input.sing_box_config_summary_after["outbounds"][0]["selectedServer"]["addressHash"] =
        diagnostic_lookups::hash_endpoint_address("node.example.net");
    return input;
}

// Two independent grounds lead to Pass: a consistent kernel plan, or a non-empty list of protected
// addresses. The consistent column follows the first ground alone, so a row can pass with it
// false.
TEST(RuntimeTakeoverSection, DnsProtectionPassesOnTheKernelsPlanOrProtectedAddresses) {
    struct Row {
        const char* name;
        Edit edit;
        DiagnosticStatus status;
        bool consistent;
    };
    // Returns an edit instead of applying one, so that rows can combine it with another. The
    // captured pointer refers to a string literal, which outlives the rows.
    auto plan = [](const char* text) {
        return [text](RunnerInput& i) { i.after_runtime["protectionPlan"] = parsed(text); };
    };
    // Takes the first ground for Pass away, so what a row then does with protectedIps decides the
    // result on its own.
    auto unplanned = [](RunnerInput& i) { i.after_runtime["nodeConnectState"]["resolutionOwner"] = "client"; };
    // Only the shape and the length of protectedIps count, not its content: a list holding one
    // empty object passes, while an address given as plain text instead of a list does not. The
    // comma expressions apply the ownership change first and the plan second; the two touch
    // different members, so neither undoes the other.
    const Row rows[] = {
        {"the kernel's plan, no protection plan", [](RunnerInput&) {}, DiagnosticStatus::Pass, true},
        {"another owner, one protected address",
         [&](RunnerInput& i) { unplanned(i), plan(R"({"protectedIps": ["203.0.113.9"]})")(i); },
         DiagnosticStatus::Pass, false},
        {"another owner, no protected address",
         [&](RunnerInput& i) { unplanned(i), plan(R"({"protectedIps": []})")(i); }, DiagnosticStatus::Warn, false},
        {"another owner, the addresses as text",
         [&](RunnerInput& i) { unplanned(i), plan(R"({"protectedIps": "203.0.113.9"})")(i); },
         DiagnosticStatus::Warn, false},
        {"another owner, a list of one object",
         [&](RunnerInput& i) { unplanned(i), plan(R"({"protectedIps": [{}]})")(i); }, DiagnosticStatus::Pass, false},
        {"another owner, no plan", unplanned, DiagnosticStatus::Warn, false},
        {"the plan's outbound on another strategy",
         [](RunnerInput& i) {
             // Everything else still agrees, so this row shows that the outbound's strategy is
             // compared with the effective one and not merely required to be present.
             i.sing_box_config_summary_after["outbounds"][0]["selectedServer"]["domainStrategy"] = "prefer_ipv4";
         },
         DiagnosticStatus::Warn, false},
    };
    for (const Row& row : rows) {
        // A new input for each row keeps one row's edit from reaching the next.
        RunnerInput input = consistent_plan_input();
        // The same capture goes into each row, so a difference in status comes from the row's
        // edit. It is here to be found again in the details.
        input.dns_debug_after = parsed(R"({"servers": ["172.19.0.2"]})");
        row.edit(input);
        const DiagnosticCheckResult check = check_of(input, "dns-protection");
        EXPECT_EQ(check.status, row.status) << row.name;
        EXPECT_EQ(check.message, "DNS protection plan");
        json::Value expected = json::Value::object();
        expected["dnsState"] = input.after_runtime["dnsState"];
        // Reads with a default because some rows have no plan: the expected member is then null
        // and still present. The details keep a fixed set of members whether or not a plan was
        // captured.
        expected["protectionPlan"] = input.after_runtime.value("protectionPlan", json::Value());
        expected["dnsDebug"] = input.dns_debug_after;
        // Compared separately from the status, since protected addresses can turn the status to
        // Pass without the kernel's resolver being configured.
        expected["kernelDomainResolverConfigured"] = row.consistent;
        expected["scope"] = "resolver_configuration; not_a_dns_reachability_probe";
        EXPECT_EQ(check.details, expected) << row.name;
    }
}

TEST(RuntimeTakeoverSection, TheIpStrategyStatusRestsOnTheTwoStrategiesAlone) {
    const char* ipv6_message = "Node outbound policy requests IPv6; actual reachability is reported separately";
    // The advice follows the requested strategy, with one exception: a request for "auto" gets the
    // confirmation advice when IPv4 was the outcome and the independent one when the outcome
    // stayed "auto". A request that is not recognised is advised as IPv4.
    const char* keep_ipv4 =
        "Keep Kernel outbound on IPv4, but still require local IPv6 route takeover in global TUN when the machine "
        "has IPv6.";
    const char* confirm_ipv6 =
        "Confirm local IPv6 egress before expecting Auto to use IPv6; IPv4 fallback is expected when IPv6 is "
        "unavailable.";
    const char* independent = "Keep local IPv4/IPv6 takeover independent from node outbound IP strategy.";
    struct Row {
        const char* requested;
        const char* effective;
        DiagnosticStatus status;
        const char* message;
        const char* recommendation;
    };
    // The order of the cases shows in the overlaps. A request for ipv6 with any other outcome here
    // fails first, so " IPv6 " with "auto" is a failure and not the automatic-selection message;
    // that row also shows that spaces and case in the request are ignored. An effective ipv6 comes
    // next and passes even for a request of ipv4. Only "auto" ending on ipv4 is called a fallback,
    // and unknown words end in the plain IPv4 message.
    const Row rows[] = {
        {"ipv6", "ipv6", DiagnosticStatus::Pass, ipv6_message, independent},
        {"ipv6", "ipv4", DiagnosticStatus::Fail, "Forced IPv6 was requested but the runtime did not use IPv6 egress",
         independent},
        {" IPv6 ", "auto", DiagnosticStatus::Fail, "Forced IPv6 was requested but the runtime did not use IPv6 egress",
         independent},
        {"auto", "ipv4", DiagnosticStatus::Pass,
         "Auto IP strategy fell back to IPv4 because IPv6 egress was not confirmed", confirm_ipv6},
        {"ipv4", "ipv6", DiagnosticStatus::Pass, ipv6_message, keep_ipv4},
        {"auto", "auto", DiagnosticStatus::Pass, "Node outbound strategy allows IPv4/IPv6 automatic selection",
         independent},
        {"ipv4", "auto", DiagnosticStatus::Pass, "Node outbound strategy allows IPv4/IPv6 automatic selection",
         keep_ipv4},
        {"ipv4", "ipv4", DiagnosticStatus::Pass,
         "Node outbound strategy is IPv4; local IPv6 takeover is evaluated separately", keep_ipv4},
        {"anything", "something", DiagnosticStatus::Pass,
         "Node outbound strategy is IPv4; local IPv6 takeover is evaluated separately", keep_ipv4},
    };
    for (const Row& row : rows) {
        RunnerInput input;
        input.after_runtime["requestedIpStrategy"] = row.requested;
        input.after_runtime["effectiveIpStrategy"] = row.effective;
        // Neither the egress evidence nor the fallback reason moves the status.
        input.after_runtime["ipv6EgressState"]["available"] = false;
        input.after_runtime["ipStrategyFallbackReason"] = "ipv6_unavailable";
        const DiagnosticCheckResult check = check_of(input, "ip-strategy-egress-policy");
        const std::string name = std::string(row.requested) + " / " + row.effective;
        EXPECT_EQ(check.status, row.status) << name;
        EXPECT_EQ(check.message, row.message) << name;
        EXPECT_EQ(check.details["recommendation"], row.recommendation) << name;
        EXPECT_EQ(check.details["ipv6EgressAvailable"], false) << name;
    }
    // Without any runtime strategy both values default to "ipv4". The outbounds are a single
    // object here and not a list, and the target strategy is still found in it by its tag.
    RunnerInput input;
    input.sing_box_config_summary_after = parsed(R"({"outbounds": {"tag": "selected-proxy", "targetStrategy": "UseIPv4"}})");
    // The complete comparison fixes the set of members too: the target strategy comes with its
    // source and scope, and evidence that was not captured is null instead of being left out.
    EXPECT_EQ(check_of(input, "ip-strategy-egress-policy").details, parsed(R"({"requestedIpStrategy": "ipv4",
      "effectiveIpStrategy": "ipv4", "xrayTargetStrategy": "UseIPv4",
      "targetStrategySource": "captured_selected_proxy_config",
      "targetStrategyScope": "proxied_destination_dns; not_node_endpoint_ip_selection",
      "ipv6EgressAvailable": null, "ipStrategyFallbackReason": null,
      "recommendation": "Keep Kernel outbound on IPv4, but still require local IPv6 route takeover in global TUN when the machine has IPv6.",
      "reasonCategory": "functional", "confidence": "high", "evidenceSource": "runtimeState"})"));
    // Availability is reported only from a boolean inside an object. Other shapes give null,
    // meaning not known, which must stay distinct from false, meaning known to be unavailable; the
    // rows above expect that false.
    for (const char* state : {R"({"available": "true"})", R"("available")", "[true]"}) {
        input.after_runtime["ipv6EgressState"] = parsed(state);
        EXPECT_TRUE(check_of(input, "ip-strategy-egress-policy").details["ipv6EgressAvailable"].is_null()) << state;
    }
}

// The result is second minus first, or nothing when either time is absent or unreadable.
// Truncation toward zero makes the two directions mirror each other.
TEST(RuntimeTakeoverSection, ElapsedMillisecondsAreSignedAndTruncatedTowardZero) {
    struct Row {
        std::optional<std::string_view> first, second;
        std::optional<std::int64_t> elapsed;
    };
    // From 0 s to 1.9999 s is 1999.9 ms, giving 1999, and the reverse gives -1999 where rounding
    // down would give -2000. A difference of -0.4 ms becomes 0. Offsets are applied, so 05:00 at
    // +02:00 equals 03:00 UTC. A lower-case t or z and a space between date and time are accepted;
    // a missing offset or a leading space is not.
    const Row rows[] = {
        {"2026-01-02T03:00:00+00:00", "2026-01-02T03:00:01.9999+00:00", 1999},
        {"2026-01-02T03:00:01.9999+00:00", "2026-01-02T03:00:00+00:00", -1999},
        {"2026-01-02T03:00:00.0004Z", "2026-01-02T03:00:00Z", 0},
        {"2026-01-02T05:00:00+02:00", "2026-01-02t03:00:00.250z", 250},
        {"2026-01-02 03:00:00Z", "2026-01-02T03:00:00Z", 0},
        {"2026-01-02T03:00:00Z", "2026-01-02T03:00:00", std::nullopt},
        {" 2026-01-02T03:00:00Z", "2026-01-02T03:00:00Z", std::nullopt},
        {std::nullopt, "2026-01-02T03:00:00Z", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(elapsed_ms_between(row.first, row.second), row.elapsed)
            << row.first.value_or("(none)") << " to " << row.second.value_or("(none)");
    }
    // Two empty texts are equal but carry no identity, so they do not count as the same. The
    // timing row with both node ids empty relies on the same rule.
    EXPECT_FALSE(same_non_empty_text("", ""));
    EXPECT_FALSE(same_non_empty_text("a", std::nullopt));
    EXPECT_FALSE(same_non_empty_text("a", "A"));
    EXPECT_TRUE(same_non_empty_text("a", "a"));
}

// A run that connected through its own intent revision 7 to node "node-a",
// the connection starting ten seconds after the run.
RunnerInput owned_input() {
    // The pieces agree on revision 7 and on "node-a", and a row breaks one of them to show that it
    // is needed. The command's 1500 ms and the wait's 3000 ms add up to the 4500 ms that the owned
    // rows expect.
    RunnerInput input;
    // A connection may not start before this moment. The comparison uses whole milliseconds
    // truncated toward zero: a start 0.4 ms earlier becomes 0 and is accepted, a start 1 ms
    // earlier becomes -1 and is refused.
    input.diagnostic_started_at = "2026-01-02T03:00:00+00:00";
    // The intent revision and the applied one are equal, which marks the connection as settled.
    // The baseline is taken 1.5 s before the connection starts, which gives the 1500 ms expected
    // as baselineToConnectedMs.
    input.after_runtime = parsed(R"({"sessionActive": true, "runtimeStatus": "connected", "intentRevision": 7,
      "appliedIntentRevision": 7, "activeNodeId": "node-a", "connectionStartedAt": "2026-01-02T03:00:10+00:00",
      "sessionBaseline": {"capturedAt": "2026-01-02T03:00:08.500+00:00"}})");
    input.before_runtime = parsed(R"({"sessionActive": false, "runtimeStatus": "off"})");
    input.connection_attempt_result = parsed(R"({"status": "connected", "diagnosticOwnedIntentRevision": 7})");
    // The owned revision is stored here as well as in the attempt result. This one wins when both
    // exist, so the attempt's may be 6 without harm, but an 8 here no longer matches the runtime.
    // The attempt's copy is used when this one is absent.
    input.node_selection_invariant = parsed(R"({"diagnosticOwnedIntentRevision": 7, "selectedNodeIdDuring": "node-a"})");
    input.diagnostic_timeline = parsed(R"({"connectCommandMs": 1500, "waitForConnectedMs": 3000,
      "preConnectionDiagnosticsMs": 800, "totalUntilAfterSnapshotMs": 6000, "waitForConnectedTrace": [{"s": 1}]})");
    return input;
}

// An existing session the run found connected and left as it was.
RunnerInput reused_input() {
    // Starts from the owned run and then removes what would make it one: the connect and wait
    // durations, the "connected" attempt and the disconnected state before the run.
    RunnerInput input = owned_input();
    // Leaving connectCommandMs out is essential: a reused session with a connect command
    // contradicts itself, and the row that adds one loses both the verification and the historical
    // basis.
    input.diagnostic_timeline = parsed(R"({"preConnectionDiagnosticsMs": 800})");
    input.connection_attempt_result = parsed(R"({"status": "reused-existing-session"})");
    // Copies the runtime so that both sides hold the same revision, node and status. A later edit
    // to one side then creates exactly one difference, for example revision 7.0 against 7, which
    // is equal as a number but of another JSON kind and is refused.
    input.before_runtime = input.after_runtime;
    // An hour before the run starts, which is what separates an existing session from one made by
    // the run. The start time has to be the same on both sides, so the next line repeats it for
    // the state before.
    input.after_runtime["connectionStartedAt"] = "2026-01-02T02:00:00+00:00";
    input.before_runtime["connectionStartedAt"] = "2026-01-02T02:00:00+00:00";
    return input;
}

// Ownership and the sample are judged separately. An owned connection with an unusable duration
// stays verified but yields no time, and a reused session can be verified while offering only its
// historical phases, never a setup time for this run.
TEST(RuntimeTakeoverSection, ConnectionTimingCountsOnlyASettledConnectionTheRunOwns) {
    const char* kOwned = "owned-request-command-plus-wait";
    const char* kUnavailable = "unavailable";
    const char* kSlow = "Connection setup took longer than the expected 12s target";
    const char* kNoSample = "No session-owned connection timing sample was available";
    // Replaces the whole timeline, so a row using it holds no durations other than the ones it
    // names.
    auto timeline = [](const char* text) {
        return [text](RunnerInput& i) { i.diagnostic_timeline = parsed(text); };
    };
    // The value is captured by copy because the edit runs later, after the call that made it has
    // ended.
    auto after = [](const char* key, json::Value value) {
        return [key, value](RunnerInput& i) { i.after_runtime[key] = value; };
    };
    struct Row {
        const char* name;
        // A function and not a ready input, so that each row starts from a new one. The two
        // fixtures and the small lambdas further down fit the same slot.
        std::function<RunnerInput()> base;
        Edit edit;
        DiagnosticStatus status;
        const char* message;
        const char* basis;
        // Expected in two members of the details, and empty means both are null. A missing sample
        // is never written as 0, which would look like an instant connection.
        std::optional<std::uint64_t> observed;
        bool verified;
    };
    const auto none = [](RunnerInput&) {};
    // The limits are inclusive: 1500 + 10500 = 12000 warns and 1500 + 43500 = 45000 fails, while
    // one millisecond less stays in the milder class. A sum of 86400000 is no longer a sample. The
    // largest 64-bit value plus 1 would wrap to 0 in unsigned arithmetic and look like a very fast
    // connection; it has to give no sample. Durations must be non-negative integers, so 1500.0 and
    // -5 are refused.
    const Row rows[] = {
        {"owned", owned_input, none, DiagnosticStatus::Pass, "Connection setup timing is within the expected range",
         kOwned, 4500, true},
        {"just below the warning", owned_input, timeline(R"({"connectCommandMs": 1500, "waitForConnectedMs": 10499})"),
         DiagnosticStatus::Pass, "Connection setup timing is within the expected range", kOwned, 11999, true},
        {"at the warning", owned_input, timeline(R"({"connectCommandMs": 1500, "waitForConnectedMs": 10500})"),
         DiagnosticStatus::Warn, kSlow, kOwned, 12000, true},
        {"just below the failure", owned_input, timeline(R"({"connectCommandMs": 1500, "waitForConnectedMs": 43499})"),
         DiagnosticStatus::Warn, kSlow, kOwned, 44999, true},
        {"at the failure", owned_input, timeline(R"({"connectCommandMs": 1500, "waitForConnectedMs": 43500})"),
         DiagnosticStatus::Fail, kSlow, kOwned, 45000, true},
        {"just below a day", owned_input,
         timeline(R"({"connectCommandMs": 1500, "waitForConnectedMs": 86398499})"), DiagnosticStatus::Fail, kSlow,
         kOwned, 86399999, true},
        {"a day", owned_input, timeline(R"({"connectCommandMs": 1500, "waitForConnectedMs": 86398500})"),
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, true},
        {"past 2^64 - 1", owned_input,
         timeline(R"({"connectCommandMs": 18446744073709551615, "waitForConnectedMs": 1})"), DiagnosticStatus::Limited,
         kNoSample, kUnavailable, std::nullopt, true},
        {"a fraction", owned_input, timeline(R"({"connectCommandMs": 1500.0, "waitForConnectedMs": 3000})"),
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, true},
        {"a negative", owned_input, timeline(R"({"connectCommandMs": -5, "waitForConnectedMs": 3000})"),
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, true},
        {"the attempt failed", owned_input,
         [](RunnerInput& i) { i.connection_attempt_result["status"] = "failed"; }, DiagnosticStatus::Fail,
         "The diagnostic connection attempt failed; no successful setup timing is claimed", kUnavailable,
         std::nullopt, false},
        {"another attempt status", owned_input,
         [](RunnerInput& i) { i.connection_attempt_result["status"] = "Connected"; }, DiagnosticStatus::Limited,
         kNoSample, kUnavailable, std::nullopt, false},
        {"the invariant names revision 8", owned_input,
         [](RunnerInput& i) { i.node_selection_invariant["diagnosticOwnedIntentRevision"] = 8; },
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"the attempt's revision stands in", owned_input,
         [](RunnerInput& i) { i.node_selection_invariant.erase("diagnosticOwnedIntentRevision"); },
         DiagnosticStatus::Pass, "Connection setup timing is within the expected range", kOwned, 4500, true},
        {"the invariant's revision wins", owned_input,
         [](RunnerInput& i) { i.connection_attempt_result["diagnosticOwnedIntentRevision"] = 6; },
         DiagnosticStatus::Pass, "Connection setup timing is within the expected range", kOwned, 4500, true},
        {"no owned revision", owned_input,
         [](RunnerInput& i) {
             // Both copies have to go, because either one alone can establish the owned revision.
             i.node_selection_invariant.erase("diagnosticOwnedIntentRevision");
             i.connection_attempt_result.erase("diagnosticOwnedIntentRevision");
         },
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"another node", owned_input, [](RunnerInput& i) { i.node_selection_invariant["selectedNodeIdDuring"] = "node-b"; },
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"both node ids empty", owned_input,
         [](RunnerInput& i) {
             // Both sides are changed to the same empty text, so a plain comparison would report a
             // match. The row shows that an empty id identifies no node.
             i.node_selection_invariant["selectedNodeIdDuring"] = "";
             i.after_runtime["activeNodeId"] = "";
         },
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"started 0.4 ms before the run", owned_input, after("connectionStartedAt", "2026-01-02T02:59:59.9996+00:00"),
         DiagnosticStatus::Pass, "Connection setup timing is within the expected range", kOwned, 4500, true},
        {"started 1 ms before the run", owned_input, after("connectionStartedAt", "2026-01-02T02:59:59.999+00:00"),
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"no run start", owned_input, [](RunnerInput& i) { i.diagnostic_started_at = ""; }, DiagnosticStatus::Limited,
         kNoSample, kUnavailable, std::nullopt, false},
        {"switching", owned_input, after("runtimeStatus", "switching"), DiagnosticStatus::Limited, kNoSample,
         kUnavailable, std::nullopt, false},
        {"not yet applied", owned_input, after("appliedIntentRevision", 6), DiagnosticStatus::Limited, kNoSample,
         kUnavailable, std::nullopt, false},
        {"degraded", owned_input, after("runtimeStatus", "degraded"), DiagnosticStatus::Pass,
         "Connection setup timing is within the expected range", kOwned, 4500, true},
        {"only the temporary connection",
         [] {
             // Nothing else is set, so the temporary connection alone lifts the result from
             // Skipped to Limited: a connection did take place, but it gives no timing of the
             // session.
             RunnerInput i;
             i.temporary_connection_used = true;
             return i;
         },
         none, DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"nothing attempted", [] { return RunnerInput{}; }, none, DiagnosticStatus::Skipped,
         "No connection was attempted; diagnostic collection time is not connection setup time", kUnavailable,
         std::nullopt, false},
        {"a reused session", reused_input, none, DiagnosticStatus::Limited, kNoSample, "historical-phase-only",
         std::nullopt, true},
        {"a reused session with a connect command", reused_input, timeline(R"({"connectCommandMs": 1500})"),
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"a reused session whose revision changed kind", reused_input, after("intentRevision", 7.0),
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"a reused session without a node before", reused_input,
         [](RunnerInput& i) { i.before_runtime["activeNodeId"] = nullptr; }, DiagnosticStatus::Limited, kNoSample,
         kUnavailable, std::nullopt, false},
        {"a reused session on another node", reused_input,
         [](RunnerInput& i) { i.after_runtime["activeNodeId"] = "node-b"; }, DiagnosticStatus::Limited, kNoSample,
         kUnavailable, std::nullopt, false},
        {"a reused session off before", reused_input, [](RunnerInput& i) { i.before_runtime["runtimeStatus"] = "off"; },
         DiagnosticStatus::Limited, kNoSample, kUnavailable, std::nullopt, false},
        {"a reused session not settled after", reused_input, after("runtimeStatus", "switching"),
         DiagnosticStatus::Limited, kNoSample, "historical-phase-only", std::nullopt, false},
    };
    for (const Row& row : rows) {
        // The base is built first and the edit applied to it, which lets an edit erase or
        // overwrite members that the base has set.
        RunnerInput input = row.base();
        row.edit(input);
        const DiagnosticCheckResult check = check_of(input, "connection-timing");
        EXPECT_EQ(check.status, row.status) << row.name;
        EXPECT_EQ(check.message, row.message) << row.name;
        EXPECT_EQ(check.details["timingBasis"], row.basis) << row.name;
        // Both branches are wrapped in a JSON value because the conditional needs one common type;
        // the empty branch then compares as null.
        EXPECT_EQ(check.details["observedConnectionMs"], (row.observed ? json::Value(*row.observed) : json::Value())) << row.name;
        // The two members are one measurement under two names and must not drift apart.
        EXPECT_EQ(check.details["requestToConnectedMs"], check.details["observedConnectionMs"]) << row.name;
        EXPECT_EQ(check.details["sampleOwnershipVerified"], row.verified) << row.name;
        // A measured time and a failed attempt both count as runtime evidence with high
        // confidence; the remaining outcomes only say that something could not be observed. The
        // failed attempt has no time, so it is recognised by its row name, and renaming that row
        // requires the same change here. The conversion to a string makes this a comparison of
        // text and not of pointers.
        const bool runtime = row.observed || std::string(row.name) == "the attempt failed";
        EXPECT_EQ(check.details["reasonCategory"], runtime ? "runtime" : "observability") << row.name;
        EXPECT_EQ(check.details["confidence"], runtime ? "high" : "medium") << row.name;
        EXPECT_EQ(check.details["evidenceSource"], "runtimeSession+diagnosticTimeline") << row.name;
    }
}

// The steps build on each other: the input is edited in place, so each expectation also sees the
// changes made before it.
TEST(RuntimeTakeoverSection, ConnectionTimingDetailsCarryTheTimelineAndTheRuntimesTimes) {
    RunnerInput input = owned_input();
    // The durations appear on their own and again inside the repeated timeline. The trace of
    // waiting for the disconnected state was never captured in this run, so it is present as null.
    EXPECT_EQ(check_of(input, "connection-timing").details, parsed(R"({"baselineToConnectedMs": 1500,
      "observedConnectionMs": 4500, "requestToConnectedMs": 4500, "sampleOwnershipVerified": true,
      "timingBasis": "owned-request-command-plus-wait", "connectionAttempted": true,
      "connectionAttemptResult": {"status": "connected", "diagnosticOwnedIntentRevision": 7},
      "preConnectionDiagnosticsMs": 800, "connectCommandMs": 1500, "waitForConnectedMs": 3000,
      "totalUntilAfterSnapshotMs": 6000,
      "timeline": {"connectCommandMs": 1500, "waitForConnectedMs": 3000, "preConnectionDiagnosticsMs": 800,
                   "totalUntilAfterSnapshotMs": 6000, "waitForConnectedTrace": [{"s": 1}]},
      "waitForConnectedTrace": [{"s": 1}], "waitForOffTrace": null,
      "sessionBaselineCapturedAt": "2026-01-02T03:00:08.500+00:00", "connectionStartedAt": "2026-01-02T03:00:10+00:00",
      "reasonCategory": "runtime", "confidence": "high", "evidenceSource": "runtimeSession+diagnosticTimeline"})"));
    // The connection started before its baseline was taken: a negative span.
    input.after_runtime["sessionBaseline"]["capturedAt"] = "2026-01-02T03:00:10.0019+00:00";
    // From 10.0019 s back to 10 s is -1.9 ms, which truncates to -1. The sign is kept, so the
    // order of the two events stays visible.
    EXPECT_EQ(check_of(input, "connection-timing").details["baselineToConnectedMs"], -1);
    // A readable time in the wrong place: the baseline is now a text and not an object holding
    // capturedAt, so neither the time nor the span may be taken from it.
    input.after_runtime["sessionBaseline"] = "2026-01-02T03:00:08Z";
    input.diagnostic_timeline = parsed("[1]");
    const json::Value details = check_of(input, "connection-timing").details;
    for (const char* key : {"baselineToConnectedMs", "sessionBaselineCapturedAt", "connectCommandMs",
                            "waitForConnectedMs", "waitForConnectedTrace", "waitForOffTrace"}) {
        EXPECT_TRUE(details[key].is_null()) << key;
    }
    // The timeline is repeated as captured even when no duration can be read from it, which keeps
    // the evidence for the nulls above.
    EXPECT_EQ(details["timeline"], parsed("[1]"));
    // Stays true with an unreadable timeline, so the mark of an attempt does not depend on finding
    // a connect command there.
    EXPECT_EQ(details["connectionAttempted"], true);
}

// Stages come out in the order of their names and not as written, which later decides ties. The
// name loses every trailing "Ms", so "aMsMs" becomes "a" and a bare "Ms" becomes an empty name
// that still counts.
TEST(RuntimeTakeoverSection, StartupStagesAreWholeMillisecondMembersEndingInMs) {
    struct Row {
        const char* timing;
        std::vector<StartupStage> stages;
    };
    // Only integers from 0 to below 86400000 qualify: 86399999 stays, while 86400000, -1, 12.5,
    // 7.0, a text and a flag are dropped. "dnsPlan" is a number but lacks the suffix. A timing
    // that is null or a list has no members to read and gives no stages.
    const Row rows[] = {
        {R"({"routeSyncMs": 40, "Ms": 1, "aMsMs": 2, "ipv6RouteFailureReason": "x", "dnsPlan": 5, "M": 3,
             "fracMs": 12.5, "wholeFloatMs": 7.0, "negativeMs": -1, "dayMs": 86400000, "lastMs": 86399999,
             "textMs": "10", "flagMs": true})",
         {{"", 1}, {"a", 2}, {"last", 86399999}, {"routeSync", 40}}},
        {"null", {}},
        {"[{\"tunReadyMs\": 5}]", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(startup_stage_durations(parsed(row.timing)), row.stages) << row.timing;
}

TEST(RuntimeTakeoverSection, TheSlowestStageLeavesTheTotalsAsideWhileAnotherStageExists) {
    struct Row {
        const char* name;
        const char* timing;  // null: no startupTiming member
        DiagnosticStatus status;
        const char* message;
        const char* slowest;  // null: none
        // The total comes from totalConnectMs when that is a valid duration and otherwise from
        // totalMs. With 86400000 in the first and 900 in the second it is therefore 900.
        std::optional<std::uint64_t> slowest_ms, total_connect;
        // Counts every valid stage, totals included, although a total is normally not a candidate
        // for the slowest: the row with totalConnectMs and two ordinary stages expects 3.
        std::uint64_t count;
    };
    const char* kPass = "Runtime startup stage timing is within the expected range";
    const char* kWarn = "A runtime startup stage exceeded the 12s warning threshold";
    const char* kFail = "A runtime startup stage exceeded the 45s failure threshold";
    const char* kMissing = "Runtime startupTiming was not captured for this diagnostic run";
    // A total covers the other stages and would nearly always win, so it is a candidate only when
    // nothing else exists: 50000 beside an 11000 ms stage passes, and alone it fails. Among equals
    // the last in name order is chosen, so portsReady beats dnsPlan at 3000, and total beats
    // totalConnect at 700. The thresholds include their own value, 12000 for the warning and 45000
    // for the failure.
    const Row rows[] = {
        {"missing", nullptr, DiagnosticStatus::Limited, kMissing, nullptr, std::nullopt, std::nullopt, 0},
        {"no stage", R"({"ipv6RouteFailureReason": "none", "dnsPlan": 10})", DiagnosticStatus::Limited, kMissing,
         nullptr, std::nullopt, std::nullopt, 0},
        {"just below the warning", R"({"tunReadyMs": 11999, "portsReadyMs": 300})", DiagnosticStatus::Pass, kPass,
         "tunReady", 11999, std::nullopt, 2},
        {"at the warning", R"({"tunReadyMs": 12000, "portsReadyMs": 300})", DiagnosticStatus::Warn, kWarn,
         "tunReady", 12000, std::nullopt, 2},
        {"just below the failure", R"({"tunReadyMs": 44999})", DiagnosticStatus::Warn, kWarn, "tunReady", 44999,
         std::nullopt, 1},
        {"at the failure", R"({"tunReadyMs": 45000})", DiagnosticStatus::Fail, kFail, "tunReady", 45000,
         std::nullopt, 1},
        {"a slow total aside", R"({"totalConnectMs": 50000, "kernelSpawnMs": 900, "routeSyncMs": 11000})",
         DiagnosticStatus::Pass, kPass, "routeSync", 11000, 50000, 3},
        {"only the total", R"({"totalConnectMs": 50000})", DiagnosticStatus::Fail, kFail, "totalConnect", 50000,
         50000, 1},
        {"the later of two totals", R"({"totalConnectMs": 700, "totalMs": 700})", DiagnosticStatus::Pass, kPass,
         "total", 700, 700, 2},
        {"the later of equals", R"({"portsReadyMs": 3000, "dnsPlanMs": 3000, "baseNetworkMs": 100})",
         DiagnosticStatus::Pass, kPass, "portsReady", 3000, std::nullopt, 3},
        {"the plain total", R"({"totalMs": 7000, "dnsPlanMs": 200})", DiagnosticStatus::Pass, kPass, "dnsPlan", 200,
         7000, 2},
        {"a day-long total is none", R"({"totalConnectMs": 86400000, "totalMs": 900, "dnsPlanMs": 20})",
         DiagnosticStatus::Pass, kPass, "dnsPlan", 20, 900, 2},
        {"no day-long stage", R"({"tunReadyMs": 86400000, "dnsPlanMs": 20})", DiagnosticStatus::Pass, kPass,
         "dnsPlan", 20, std::nullopt, 1},
    };
    for (const Row& row : rows) {
        RunnerInput input;
        // Makes the runtime a readable object, so the "missing" row differs only by the absent
        // member and does not also test an unreadable runtime.
        input.after_runtime = json::Value::object();
        if (row.timing != nullptr) input.after_runtime["startupTiming"] = parsed(row.timing);
        const DiagnosticCheckResult check = check_of(input, "startup-stage-slowest");
        EXPECT_EQ(check.status, row.status) << row.name;
        EXPECT_EQ(check.message, row.message) << row.name;
        const json::Value slowest = row.slowest == nullptr ? json::Value() : json::Value(row.slowest);
        EXPECT_EQ(check.details["slowestStage"], slowest) << row.name;
        // errorStage repeats the slowest stage whatever the status, so a value there does not mean
        // that an error occurred.
        EXPECT_EQ(check.details["errorStage"], slowest) << row.name;
        EXPECT_EQ(check.details["slowestStageMs"], row.slowest_ms ? json::Value(*row.slowest_ms) : json::Value())
            << row.name;
        EXPECT_EQ(check.details["totalConnectMs"],
                  row.total_connect ? json::Value(*row.total_connect) : json::Value())
            << row.name;
        EXPECT_EQ(check.details["stageCount"], row.count) << row.name;
        EXPECT_EQ(check.details["startupTiming"], row.timing == nullptr ? json::Value() : parsed(row.timing))
            << row.name;
        // The error class describes missing evidence and not slowness: it is set only when no
        // stage was found, and a stage past the failure threshold still leaves it null.
        EXPECT_EQ(check.details["errorClass"],
                  row.slowest == nullptr ? json::Value("observability_limited") : json::Value())
            << row.name;
        // The annotation depends on whether a stage was found and not on the status, so Pass, Warn
        // and Fail share the same category and confidence.
        EXPECT_EQ(check.details["reasonCategory"], row.slowest == nullptr ? "observability" : "performance")
            << row.name;
        EXPECT_EQ(check.details["confidence"], row.slowest == nullptr ? "medium" : "high") << row.name;
        EXPECT_EQ(check.details["evidenceSource"], "runtimeState") << row.name;
    }
}

}  // namespace runtime_takeover_section_test
}  // namespace pyrrox::diagnostic_sections
