// The readers of the runtime records from parsed JSON values (the legacy state
// migration, the attempt-trace history, nested parts of other records): for
// each record, a table of documents and the record or the exact failure.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "record_forms.h"
#include "runtime_state/intent_snapshot.h"

namespace pyrrox::runtime_state {
namespace {

using U128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Table machinery

template <class T>
std::string show(const T& record) {
    return record.serialize();
}
template <class T>
std::string show(const std::vector<T>& list) {
    return testing_forms::list_text(list);
}
std::string show(RuleOutbound v) { return std::string(json::enum_name(v)); }
std::string show(ProgramRuleAction v) { return std::string(json::enum_name(v)); }

// One document and what reading it gives: the result, or the failure text.
template <class T>
struct Case {
    std::string document;
    std::variant<T, std::string> expected;
};

template <class T, class Reader>
void check(const std::vector<Case<T>>& cases, Reader read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        auto value = json::parse(c.document);
        ASSERT_TRUE(value) << value.failure().text();
        auto got = read(*value);
        if (const auto* want = std::get_if<T>(&c.expected)) {
            if (!got) {
                ADD_FAILURE() << "failed: " << got.error();
                continue;
            }
            EXPECT_TRUE(*got == *want) << "read:     " << show(*got) << "\nexpected: " << show(*want);
        } else {
            if (got) {
                ADD_FAILURE() << "read " << show(*got) << ", expected the failure " << std::get<std::string>(c.expected);
                continue;
            }
            EXPECT_EQ(got.error(), std::get<std::string>(c.expected));
        }
    }
}

template <class R>
void check_records(const std::vector<Case<R>>& cases) {
    check(cases, [](const json::Value& v) { return R::from_value(v); });
}

template <class R>
void check_lists(const std::vector<Case<std::vector<R>>>& cases) {
    check(cases, [](const json::Value& v) { return R::from_value_list(v); });
}

template <class E>
void check_enumeration(const std::vector<Case<E>>& cases) {
    check(cases, [](const json::Value& v) { return json::kind::Enum<E>::from_value(v); });
}

// The default record with `edit` applied.
template <class R, class F>
R with(F edit) {
    R r{};
    edit(r);
    return r;
}

// An array text of the first `n` of `elements` (element texts), followed by
// `extra` nulls.
std::string array_of(const std::vector<std::string>& elements, std::size_t n, std::size_t extra = 0) {
    std::string out = "[";
    for (std::size_t i = 0; i < n + extra; ++i) {
        if (i > 0) out += ",";
        out += i < n ? elements.at(i) : "null";
    }
    return out + "]";
}

// `base` (an object text) with the members of `set` (an object text) put in
// and the keys of `erase` taken out.
std::string edited(std::string_view base, std::string_view set, std::initializer_list<const char*> erase = {}) {
    json::Value v = json::parse(base).value();
    const json::Value members = json::parse(set).value();
    for (const auto& [key, member] : members.items()) v[key] = member;
    for (const char* key : erase) v.erase(key);
    return json::to_compact(v);
}

std::string invalid_length(std::size_t k, std::string_view name, std::size_t n) {
    return "invalid length " + std::to_string(k) + ", expected struct " + std::string(name) + " with " + std::to_string(n) +
           " elements";
}
std::string too_long(std::size_t m) { return "invalid length " + std::to_string(m) + ", expected fewer elements in array"; }

// ---------------------------------------------------------------------------
// Key tables: every key, in declared order (the order of the array form).

template <class R>
void expect_keys(std::initializer_list<std::string_view> keys) {
    std::vector<std::string_view> actual;
    for (const auto& f : R::schema().fields()) actual.push_back(f.key);
    EXPECT_EQ(actual, std::vector<std::string_view>(keys)) << R::schema().name();
    std::size_t i = 0;
    for (auto key : keys) EXPECT_EQ(R::identify_field(key), i++) << key;
}

TEST(ValueReaders, KeyTablesInDeclaredOrder) {
    expect_keys<Ipv6EgressState>({"available", "checkedAt", "networkSignature", "publicIp", "failureReason"});
    expect_keys<DnsState>({"resolverOwner", "protectedDomains", "resolutions", "directResolutions", "bootstrapResolutions",
                           "lastRefreshedAt", "lastRefreshAttemptAt", "minTtlSeconds", "recommendedRefreshAfterSeconds",
                           "nextRefreshAt", "usingStaleResults", "failureReason", "policyFailureReason"});
    expect_keys<DnsResolutionResult>({"domain", "server", "transport", "recordType", "answers", "ttlSeconds", "source",
                                      "latencyMs", "resolvedAt", "samples"});
    expect_keys<DnsResolutionAttemptSample>({"domain", "server", "transport", "recordType", "answers", "ttlSeconds", "source",
                                             "latencyMs", "resolvedAt", "error", "attemptIndex"});
    expect_keys<NodeConnectState>({"resolutionOwner", "nodeId", "nodeName", "domain", "domainSource", "resolvedIps",
                                   "allResolvedIps", "pinnedEndpointIp", "pinnedEndpointSource", "dnsServer", "transport",
                                   "recordType", "ttlSeconds", "resolvedAt", "confidence", "dnsResultDiverged",
                                   "perServerResults", "cleanupBeforeDnsPlan", "cleanupCompletedAt",
                                   "baseNetworkCapturedAfterCleanup", "refreshCandidateIps", "refreshContainsPinnedEndpoint",
                                   "refreshChangedPinnedEndpoint", "routeProtectionKeptPinnedIp", "requiresControlledReconnect",
                                   "usingStaleResults", "failureReason"});
    expect_keys<RuntimeDnsPolicy>(
        {"directDnsServers", "bootstrapDnsServers", "protectDomains", "dnsServerDomains", "ipStrategy", "resolvedAt"});
    expect_keys<ProtectionPlan>({"protectedDomains", "protectedIps", "dnsServerIps", "protectDnsRoutes", "refreshedAt"});
    expect_keys<EnforcementState>({"routesApplied", "wfpEnabled", "ipv6RouteApplied", "ipv6RouteFailureReason",
                                   "lastRefreshFingerprint", "lastUpdatedAt", "failureReason"});
    expect_keys<CoreDialObservation>({"domain", "ip", "outboundTag", "observedAt", "source"});
    expect_keys<RoutingRuleBundle>({"version", "updatedAt", "rules"});
    expect_keys<KernelRoutingRule>({"id", "enabled", "domain", "ip", "port", "network", "outboundTag"});
    expect_keys<RoutingRuleState>({"activeSource", "activeVersion", "activeFilePath", "seedFilePath", "remoteUrl",
                                   "remoteApplied", "lastSyncedAt", "lastError", "controlPlaneDirectDomains", "geodataVersion",
                                   "compiledRuleCount", "compiledRuleSummary"});
    expect_keys<ProgramPolicyTarget>({"policyRef", "policyHash", "payloadHash", "sourceSavedRevision", "operationId"});
    expect_keys<ProgramPolicyReceipt>({"target", "intentRevision", "corePid", "coreCreationTime", "coreImageHash",
                                       "coreBinaryHash", "launchConfigDigest", "loadedAt", "evidenceKind", "enabled",
                                       "enabledRuleCount", "unmatchedAction"});
    expect_keys<ProbeTargetStatus>({"key", "url", "reachable", "statusCode", "latencyMs", "error"});
    expect_keys<ProbeResult>({"localProxyReady", "domesticReachable", "globalReachable", "googleReachable", "targets",
                              "lastProbeAt", "failureReason"});
    expect_keys<BaseNetworkSnapshot>({"interfaceIndex", "interfaceAlias", "localIpv4", "prefixLength", "localNetworkCidr",
                                      "nextHop", "dnsServers", "ipv6InterfaceIndex", "ipv6InterfaceAlias", "localIpv6",
                                      "ipv6PrefixLength", "ipv6NextHop", "ipv6Checked", "networkSignature", "capturedAt"});
    expect_keys<RuntimeAttemptTrace>({"attemptId", "operationId", "owner", "startedAt", "finishedAt", "finalStatus",
                                      "finalError", "nodeFingerprint", "startCause", "operationKind", "intentRevision",
                                      "appliedIntentRevision", "uiTransitionSurfaced", "sessionPreservedDuringRecovery",
                                      "events"});
    expect_keys<RuntimeAttemptEvent>({"at", "stage", "status", "message", "details"});
    expect_keys<StartupTiming>({"baselineCheckMs", "preDnsCleanupMs", "baseNetworkMs", "dnsPlanMs", "routingRulesMs",
                                "prelaunchCleanupMs", "kernelSpawnMs", "configCheckMs", "stdioPrepareMs", "portsReadyMs",
                                "tunReadyMs", "routeSyncMs", "ipv6RouteFailureReason", "totalConnectMs"});
    expect_keys<RuntimeSnapshotV2>(
        {"schemaVersion", "appliedIntentRevision", "programPolicyReceipt", "programPolicyObservationError", "actualProxyType",
         "sessionActive", "startedAt", "connectionStartedAt", "startupTiming", "runtimeAttemptTrace", "updatedAt",
         "runtimeStatus", "failureReason", "stateError", "probeResult", "baseNetwork", "sessionBaseline", "ipv6EgressState",
         "effectiveIpStrategy", "ipStrategyFallbackReason", "dnsState", "nodeConnectState", "runtimeDnsPolicy",
         "protectionPlan", "enforcementState", "coreDialState", "lastTransitionAt", "lastTransitionReason",
         "networkChangeReason", "routingRuleBundle", "routingRuleState"});
    // Exact bytes: another letter case or spelling is no key of the record.
    EXPECT_EQ(DnsState::identify_field("ProtectedDomains"), std::nullopt);
    EXPECT_EQ(NodeConnectState::identify_field("nodeID"), std::nullopt);
    EXPECT_EQ(ProgramPolicyTarget::identify_field("policy_ref"), std::nullopt);
}

// ---------------------------------------------------------------------------
// IPv6 egress state: no required key and no default.

TEST(ValueReaders, Ipv6EgressState) {
    const std::string len5 = "struct Ipv6EgressState with 5 elements";
    check_records<Ipv6EgressState>({
        {"{}", Ipv6EgressState{}},
        {R"({"available":null,"publicIp":null})", Ipv6EgressState{}},
        {R"({"NetworkSignature":"sig","available":true})", with<Ipv6EgressState>([](auto& r) { r.available = true; })},
        {R"([false,"t","sig","2001:db8::1","why"])", with<Ipv6EgressState>([](auto& r) {
             r.available = false;
             r.checked_at = "t";
             r.network_signature = "sig";
             r.public_ip = "2001:db8::1";
             r.failure_reason = "why";
         })},
        {"[null,null,null,null,null]", Ipv6EgressState{}},
        {"[]", "invalid length 0, expected " + len5},
        {"[null,null,null,null]", "invalid length 4, expected " + len5},
        {"[null,null,null,null,null,null]", too_long(6)},
        {R"({"available":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"checkedAt":0})", "invalid type: integer `0`, expected a string"},
        {"null", "invalid type: null, expected struct Ipv6EgressState"},
        {R"("available")", "invalid type: string \"available\", expected struct Ipv6EgressState"},
    });
}

// ---------------------------------------------------------------------------
// DNS state and its resolution records

const char* const kSampleObject = R"({"domain":"d","server":"s","transport":"udp","source":"direct","resolvedAt":"t"})";
const char* const kResultObject =
    R"({"domain":"d","server":"s","transport":"udp","answers":["1.2.3.4"],"source":"direct","resolvedAt":"t"})";

DnsResolutionAttemptSample minimal_sample() {
    return with<DnsResolutionAttemptSample>([](auto& s) {
        s.domain = "d";
        s.server = "s";
        s.transport = "udp";
        s.source = "direct";
        s.resolved_at = "t";
    });
}

DnsResolutionResult minimal_result() {
    return with<DnsResolutionResult>([](auto& r) {
        r.domain = "d";
        r.server = "s";
        r.transport = "udp";
        r.answers = {"1.2.3.4"};
        r.source = "direct";
        r.resolved_at = "t";
    });
}

TEST(ValueReaders, DnsResolutionAttemptSample) {
    const std::vector<std::string> elements = {R"("d")", R"("s")", R"("udp")", R"("A")", R"(["1.2.3.4"])", "60",
                                               R"("direct")", "12", R"("t")", R"("timeout")", "3"};
    auto full = minimal_sample();
    full.record_type = "A";
    full.answers = {"1.2.3.4"};
    full.ttl_seconds = 60;
    full.latency_ms = 12;
    full.error = "timeout";
    full.attempt_index = 3;
    auto nine = full;
    nine.error.reset();
    nine.attempt_index = 0;
    const std::string name = "DnsResolutionAttemptSample";
    auto sample = [](std::string_view set, std::initializer_list<const char*> erase = {}) {
        return edited(kSampleObject, set, erase);
    };
    check_records<DnsResolutionAttemptSample>({
        // recordType, answers, ttlSeconds, latencyMs, error and attemptIndex default.
        {kSampleObject, minimal_sample()},
        {sample(R"({"error":null,"ttlSeconds":null,"latencyMs":null})"), minimal_sample()},
        {sample(R"({"samples":5,"Domain":7})"), minimal_sample()},
        {array_of(elements, 11), full},
        // Positions 3 to 5 take their defaults; `source` at 6 has none.
        {array_of(elements, 3), invalid_length(6, name, 11)},
        {array_of(elements, 7), invalid_length(8, name, 11)},
        {array_of(elements, 9), nine},
        {array_of(elements, 11, 1), too_long(12)},
        {sample("{}", {"domain", "source"}), "missing field `domain`"},
        // A wrong value is found while the entries are visited, before any missing key.
        {sample(R"({"answers":"x"})", {"domain"}), "invalid type: string \"x\", expected a sequence"},
        {sample(R"({"recordType":null})"), "invalid type: null, expected a string"},
        {sample(R"({"ttlSeconds":4294967295})"), with<DnsResolutionAttemptSample>([](auto& s) {
             s = minimal_sample();
             s.ttl_seconds = 4294967295u;
         })},
        {sample(R"({"ttlSeconds":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
        {sample(R"({"ttlSeconds":-1})"), "invalid value: integer `-1`, expected u32"},
        {sample(R"({"ttlSeconds":1.5})"), "invalid type: floating point `1.5`, expected u32"},
        {sample(R"({"latencyMs":18446744073709551615})"), with<DnsResolutionAttemptSample>([](auto& s) {
             s = minimal_sample();
             s.latency_ms = U128{18446744073709551615u};
         })},
        {sample(R"({"latencyMs":-1})"), "invalid value: integer `-1`, expected u128"},
        {sample(R"({"latencyMs":12.5})"), "invalid type: floating point `12.5`, expected u128"},
        {sample(R"({"attemptIndex":18446744073709551615})"), with<DnsResolutionAttemptSample>([](auto& s) {
             s = minimal_sample();
             s.attempt_index = 18446744073709551615u;
         })},
        // A count: its failures name the size type.
        {sample(R"({"attemptIndex":null})"), "invalid type: null, expected usize"},
        {sample(R"({"attemptIndex":-1})"), "invalid value: integer `-1`, expected usize"},
        {sample(R"({"attemptIndex":1.0})"), "invalid type: floating point `1.0`, expected usize"},
    });
    check_lists<DnsResolutionAttemptSample>({
        {"[]", std::vector<DnsResolutionAttemptSample>{}},
        {"[" + std::string(kSampleObject) + "," + array_of(elements, 11) + "]",
         std::vector<DnsResolutionAttemptSample>{minimal_sample(), full}},
        {"null", "invalid type: null, expected a sequence"},
        {kSampleObject, "invalid type: map, expected a sequence"},
        {"[" + std::string(kSampleObject) + ",null]", "invalid type: null, expected struct DnsResolutionAttemptSample"},
        {"[" + std::string(kSampleObject) + "," + kSampleObject + ",{\"domain\":\"d\"}]", "missing field `server`"},
    });
}

TEST(ValueReaders, DnsResolutionResult) {
    const std::string sample9 = R"(["d","s","udp","A",[],null,"direct",null,"t"])";
    const std::vector<std::string> elements = {R"("d")", R"("s")", R"("udp")", R"("A")", R"(["1.2.3.4"])", "60",
                                               R"("direct")", "12", R"("t")", "[" + sample9 + "]"};
    auto nine = minimal_result();
    nine.record_type = "A";
    nine.ttl_seconds = 60;
    nine.latency_ms = 12;
    auto full = nine;
    full.samples = {with<DnsResolutionAttemptSample>([](auto& s) {
        s = minimal_sample();
        s.record_type = "A";
    })};
    const std::string name = "DnsResolutionResult";
    auto result = [](std::string_view set, std::initializer_list<const char*> erase = {}) {
        return edited(kResultObject, set, erase);
    };
    check_records<DnsResolutionResult>({
        {kResultObject, minimal_result()},
        // Keys of the sample only are ignored here, whatever their values.
        {result(R"({"error":5,"attemptIndex":"x","latencyMs":null})"), minimal_result()},
        {array_of(elements, 10), full},
        {array_of(elements, 9), nine},
        // recordType at 3 defaults, answers at 4 does not.
        {array_of(elements, 3), invalid_length(4, name, 10)},
        // latencyMs is optional without a default: its element must be there.
        {array_of(elements, 7), invalid_length(7, name, 10)},
        {array_of(elements, 10, 1), too_long(11)},
        {result("{}", {"answers"}), "missing field `answers`"},
        {result("{}", {"domain", "server"}), "missing field `domain`"},
        {result(R"({"samples":null})"), "invalid type: null, expected a sequence"},
        {result(R"({"samples":[null]})"), "invalid type: null, expected struct DnsResolutionAttemptSample"},
        {result(R"({"samples":[{"domain":"d"}]})"), "missing field `server`"},
        {result(R"({"recordType":null})"), "invalid type: null, expected a string"},
        {result(R"({"latencyMs":-1})"), "invalid value: integer `-1`, expected u128"},
        {"true", "invalid type: boolean `true`, expected struct DnsResolutionResult"},
    });
    check_lists<DnsResolutionResult>({
        {"[]", std::vector<DnsResolutionResult>{}},
        {"[" + std::string(kResultObject) + "," + array_of(elements, 9) + "]",
         std::vector<DnsResolutionResult>{minimal_result(), nine}},
        {"null", "invalid type: null, expected a sequence"},
        {"[" + std::string(kResultObject) + ",null]", "invalid type: null, expected struct DnsResolutionResult"},
        {"[" + std::string(kResultObject) + "," + kResultObject + "," + result(R"({"ttlSeconds":4294967296})") + "]",
         "invalid value: integer `4294967296`, expected u32"},
    });
}

TEST(ValueReaders, DnsState) {
    const std::vector<std::string> elements = {R"("owner")", R"(["a.example"])", "[]", "[]", "[]", R"("t1")", R"("t2")",
                                               "60", "120", R"("t3")", "true", R"("why")", R"("policy")"};
    const auto twelve = with<DnsState>([](auto& s) {
        s.resolver_owner = "owner";
        s.protected_domains = {"a.example"};
        s.last_refreshed_at = "t1";
        s.last_refresh_attempt_at = "t2";
        s.min_ttl_seconds = 60;
        s.recommended_refresh_after_seconds = 120;
        s.next_refresh_at = "t3";
        s.using_stale_results = true;
        s.failure_reason = "why";
    });
    auto full = twelve;
    full.policy_failure_reason = "policy";
    const std::string name = "DnsState";
    const std::string domains = R"("protectedDomains":[])";
    check_records<DnsState>({
        {"{" + domains + "}", DnsState{}},
        {"{" + domains + R"(,"resolverOwner":null,"lastRefreshedAt":null,"failureReason":null,"minTtlSeconds":null})",
         DnsState{}},
        {"{" + domains + R"(,"directResolutions":[)" + kResultObject + "]}",
         with<DnsState>([](auto& s) { s.direct_resolutions = {minimal_result()}; })},
        {array_of(elements, 13), full},
        {array_of(elements, 12), twelve},
        // Position 0 defaults, so the shortest arrays fail at 1; then 5 and 11,
        // the optional positions without a default.
        {"[]", invalid_length(1, name, 13)},
        {array_of(elements, 1), invalid_length(1, name, 13)},
        {array_of(elements, 2), invalid_length(5, name, 13)},
        {array_of(elements, 5), invalid_length(5, name, 13)},
        {array_of(elements, 6), invalid_length(11, name, 13)},
        {array_of(elements, 11), invalid_length(11, name, 13)},
        {array_of(elements, 13, 1), too_long(14)},
        // A failing element comes before the length.
        {R"(["owner",5])", "invalid type: integer `5`, expected a sequence"},
        {"{}", "missing field `protectedDomains`"},
        {R"({"ProtectedDomains":[]})", "missing field `protectedDomains`"},
        {R"({"protectedDomains":null})", "invalid type: null, expected a sequence"},
        {R"({"protectedDomains":["a",1]})", "invalid type: integer `1`, expected a string"},
        {"{" + domains + R"(,"minTtlSeconds":4294967295})",
         with<DnsState>([](auto& s) { s.min_ttl_seconds = 4294967295u; })},
        {"{" + domains + R"(,"minTtlSeconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"{" + domains + R"(,"minTtlSeconds":-1})", "invalid value: integer `-1`, expected u32"},
        {"{" + domains + R"(,"recommendedRefreshAfterSeconds":18446744073709551615})",
         with<DnsState>([](auto& s) { s.recommended_refresh_after_seconds = 18446744073709551615u; })},
        {"{" + domains + R"(,"recommendedRefreshAfterSeconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"{" + domains + R"(,"recommendedRefreshAfterSeconds":-1})", "invalid value: integer `-1`, expected u64"},
        {"{" + domains + R"(,"usingStaleResults":null})", "invalid type: null, expected a boolean"},
        {"{" + domains + R"(,"resolutions":null})", "invalid type: null, expected a sequence"},
        {"{" + domains + R"(,"bootstrapResolutions":[null]})", "invalid type: null, expected struct DnsResolutionResult"},
        {"null", "invalid type: null, expected struct DnsState"},
    });
}

// ---------------------------------------------------------------------------
// Node connection state: every member defaults.

TEST(ValueReaders, NodeConnectState) {
    const std::vector<std::string> elements = {
        R"("owner")", R"("n1")", R"("Node")", R"("node.example")", R"("share-link")", R"(["1.1.1.1"])",
        R"(["1.1.1.1","2.2.2.2"])", R"("1.1.1.1")", R"("resolved")", R"("8.8.8.8")", R"("udp")", R"("A")", "300",
        R"("t")", R"("high")", "true", R"([["d","s","udp","A",[],null,"direct",null,"t"]])", "false", R"("t2")", "true",
        R"(["3.3.3.3"])", "false", "false", "true", "false", "true", R"("why")"};
    const auto full = with<NodeConnectState>([](auto& s) {
        s.resolution_owner = "owner";
        s.node_id = "n1";
        s.node_name = "Node";
        s.domain = "node.example";
        s.domain_source = "share-link";
        s.resolved_ips = {"1.1.1.1"};
        s.all_resolved_ips = {"1.1.1.1", "2.2.2.2"};
        s.pinned_endpoint_ip = "1.1.1.1";
        s.pinned_endpoint_source = "resolved";
        s.dns_server = "8.8.8.8";
        s.transport = "udp";
        s.record_type = "A";
        s.ttl_seconds = 300;
        s.resolved_at = "t";
        s.confidence = "high";
        s.dns_result_diverged = true;
        auto sample = minimal_sample();
        sample.record_type = "A";
        s.per_server_results = {sample};
        s.cleanup_before_dns_plan = false;
        s.cleanup_completed_at = "t2";
        s.base_network_captured_after_cleanup = true;
        s.refresh_candidate_ips = {"3.3.3.3"};
        s.refresh_contains_pinned_endpoint = false;
        s.refresh_changed_pinned_endpoint = false;
        s.route_protection_kept_pinned_ip = true;
        s.requires_controlled_reconnect = false;
        s.using_stale_results = true;
        s.failure_reason = "why";
    });
    const std::string every_key_empty =
        R"({"resolutionOwner":null,"nodeId":null,"nodeName":null,"domain":null,"domainSource":null,"resolvedIps":[],)"
        R"("allResolvedIps":[],"pinnedEndpointIp":null,"pinnedEndpointSource":null,"dnsServer":null,"transport":null,)"
        R"("recordType":null,"ttlSeconds":null,"resolvedAt":null,"confidence":null,"dnsResultDiverged":false,)"
        R"("perServerResults":[],"cleanupBeforeDnsPlan":false,"cleanupCompletedAt":null,"baseNetworkCapturedAfterCleanup":false,)"
        R"("refreshCandidateIps":[],"refreshContainsPinnedEndpoint":null,"refreshChangedPinnedEndpoint":false,)"
        R"("routeProtectionKeptPinnedIp":false,"requiresControlledReconnect":false,"usingStaleResults":false,"failureReason":null})";
    std::vector<std::string> bad_at_4 = elements;
    bad_at_4[4] = "7";
    check_records<NodeConnectState>({
        {"{}", NodeConnectState{}},
        {"[]", NodeConnectState{}},
        {every_key_empty, NodeConnectState{}},
        {array_of(elements, 3), with<NodeConnectState>([](auto& s) {
             s.resolution_owner = "owner";
             s.node_id = "n1";
             s.node_name = "Node";
         })},
        {array_of(elements, 27), full},
        {array_of(elements, 27, 1), too_long(28)},
        {array_of(bad_at_4, 27, 1), "invalid type: integer `7`, expected a string"},
        {R"({"samples":{"x":1},"nodeID":5,"NodeId":"n"})", NodeConnectState{}},
        {R"({"refreshContainsPinnedEndpoint":null})", NodeConnectState{}},
        {R"({"refreshContainsPinnedEndpoint":false})",
         with<NodeConnectState>([](auto& s) { s.refresh_contains_pinned_endpoint = false; })},
        {R"({"dnsResultDiverged":null})", "invalid type: null, expected a boolean"},
        {R"({"requiresControlledReconnect":null})", "invalid type: null, expected a boolean"},
        {R"({"resolvedIps":null})", "invalid type: null, expected a sequence"},
        {R"({"resolvedIps":["1.1.1.1",5]})", "invalid type: integer `5`, expected a string"},
        {R"({"ttlSeconds":4294967295})", with<NodeConnectState>([](auto& s) { s.ttl_seconds = 4294967295u; })},
        {R"({"ttlSeconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"ttlSeconds":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"ttlSeconds":30.0})", "invalid type: floating point `30.0`, expected u32"},
        {R"({"ttlSeconds":"30"})", "invalid type: string \"30\", expected u32"},
        {R"({"perServerResults":null})", "invalid type: null, expected a sequence"},
        {R"({"perServerResults":[null]})", "invalid type: null, expected struct DnsResolutionAttemptSample"},
        // allResolvedIps sorts before usingStaleResults.
        {R"({"usingStaleResults":null,"allResolvedIps":7})", "invalid type: integer `7`, expected a sequence"},
        {R"({"confidence":0.9})", "invalid type: floating point `0.9`, expected a string"},
        {"null", "invalid type: null, expected struct NodeConnectState"},
        {R"("n1")", "invalid type: string \"n1\", expected struct NodeConnectState"},
        {"3", "invalid type: integer `3`, expected struct NodeConnectState"},
        {"false", "invalid type: boolean `false`, expected struct NodeConnectState"},
    });
}

// ---------------------------------------------------------------------------
// DNS policy, protection, enforcement and dial observation

TEST(ValueReaders, RuntimeDnsPolicy) {
    const std::string lists = R"("directDnsServers":["223.5.5.5"],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[])";
    const auto base = with<RuntimeDnsPolicy>([](auto& p) { p.direct_dns_servers = {"223.5.5.5"}; });
    const std::vector<std::string> elements = {R"(["223.5.5.5"])", "[]", "[]", "[]", R"("auto")", "null"};
    const std::string name = "RuntimeDnsPolicy";
    check_records<RuntimeDnsPolicy>({
        {"{" + lists + "}", base},
        {"{" + lists + R"(,"ipStrategy":{"ipv6":null},"resolvedAt":"t"})", with<RuntimeDnsPolicy>([&](auto& p) {
             p = base;
             p.ip_strategy = IpStrategy::Ipv6;
             p.resolved_at = "t";
         })},
        // A key in another case is ignored: the default applies.
        {"{" + lists + R"(,"IpStrategy":"bad"})", base},
        {"{" + lists + R"(,"ipStrategy":null})", "invalid type: null, expected string or map"},
        {"{" + lists + R"(,"ipStrategy":"IPV4"})", "unknown variant `IPV4`, expected one of `ipv4`, `auto`, `ipv6`"},
        {"{" + lists + R"(,"ipStrategy":{"ipv4":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"directDnsServers":[],"protectDomains":[]})", "missing field `bootstrapDnsServers`"},
        {R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":"x","dnsServerDomains":[]})",
         "invalid type: string \"x\", expected a sequence"},
        {array_of(elements, 6), with<RuntimeDnsPolicy>([&](auto& p) {
             p = base;
             p.ip_strategy = IpStrategy::Auto;
         })},
        {array_of(elements, 3), invalid_length(3, name, 6)},
        {array_of(elements, 4), invalid_length(5, name, 6)},
        {array_of(elements, 5), invalid_length(5, name, 6)},
        {array_of(elements, 6, 1), too_long(7)},
        {"null", "invalid type: null, expected struct RuntimeDnsPolicy"},
    });
}

TEST(ValueReaders, ProtectionPlan) {
    const std::string lists = R"("protectedDomains":["a.example"],"protectedIps":[],"dnsServerIps":[])";
    const auto base = with<ProtectionPlan>([](auto& p) { p.protected_domains = {"a.example"}; });
    const std::vector<std::string> elements = {R"(["a.example"])", "[]", "[]", "false", R"("t")"};
    const std::string name = "ProtectionPlan";
    check_records<ProtectionPlan>({
        // The one default that is true.
        {"{" + lists + "}", base},
        {"{" + lists + R"(,"ProtectDnsRoutes":false})", base},
        {"{" + lists + R"(,"protectDnsRoutes":false})", with<ProtectionPlan>([&](auto& p) {
             p = base;
             p.protect_dns_routes = false;
         })},
        {"{" + lists + R"(,"protectDnsRoutes":null})", "invalid type: null, expected a boolean"},
        {R"({"protectedDomains":[],"protectedIps":[]})", "missing field `dnsServerIps`"},
        {array_of(elements, 5), with<ProtectionPlan>([&](auto& p) {
             p = base;
             p.protect_dns_routes = false;
             p.refreshed_at = "t";
         })},
        {array_of(elements, 2), invalid_length(2, name, 5)},
        {array_of(elements, 3), invalid_length(4, name, 5)},
        {array_of(elements, 4), invalid_length(4, name, 5)},
        {array_of(elements, 5, 1), too_long(6)},
        {"null", "invalid type: null, expected struct ProtectionPlan"},
    });
}

TEST(ValueReaders, EnforcementState) {
    const std::vector<std::string> elements = {"true", "true", "true", R"("no route")", R"("fp")", "null", "null"};
    const std::string name = "EnforcementState";
    check_records<EnforcementState>({
        {R"({"routesApplied":true,"wfpEnabled":false})", with<EnforcementState>([](auto& e) { e.routes_applied = true; })},
        {R"({"routesApplied":true})", "missing field `wfpEnabled`"},
        {R"({"routesApplied":1,"wfpEnabled":false})", "invalid type: integer `1`, expected a boolean"},
        {R"({"routesApplied":true,"wfpEnabled":true,"ipv6RouteApplied":null})", "invalid type: null, expected a boolean"},
        {array_of(elements, 7), with<EnforcementState>([](auto& e) {
             e.routes_applied = true;
             e.wfp_enabled = true;
             e.ipv6_route_applied = true;
             e.ipv6_route_failure_reason = "no route";
             e.last_refresh_fingerprint = "fp";
         })},
        {"[true,false,null,null,null,null,null]", "invalid type: null, expected a boolean"},
        {"[true,false,false,null,null,null,null]", with<EnforcementState>([](auto& e) { e.routes_applied = true; })},
        {array_of(elements, 1), invalid_length(1, name, 7)},
        {array_of(elements, 2), invalid_length(5, name, 7)},
        {array_of(elements, 5), invalid_length(5, name, 7)},
        {array_of(elements, 6), invalid_length(6, name, 7)},
        {array_of(elements, 7, 1), too_long(8)},
        {"null", "invalid type: null, expected struct EnforcementState"},
    });
}

TEST(ValueReaders, CoreDialObservation) {
    const auto dial = with<CoreDialObservation>([](auto& d) {
        d.ip = "203.0.113.7";
        d.outbound_tag = "any tag";
        d.observed_at = "t";
        d.source = "control-api";
    });
    const std::vector<std::string> elements = {"null", R"("203.0.113.7")", R"("any tag")", R"("t")", R"("control-api")"};
    check_records<CoreDialObservation>({
        {R"({"ip":"203.0.113.7","outboundTag":"any tag","observedAt":"t","source":"control-api"})", dial},
        {R"({"domain":"a.example","ip":"203.0.113.7","outboundTag":"any tag","observedAt":"t","source":"control-api"})",
         with<CoreDialObservation>([&](auto& d) {
             d = dial;
             d.domain = "a.example";
         })},
        {R"({"outboundTag":"t","observedAt":"t"})", "missing field `ip`"},
        {R"({"ip":5,"outboundTag":"t","observedAt":"t","source":"s"})", "invalid type: integer `5`, expected a string"},
        {array_of(elements, 5), dial},
        {array_of(elements, 4), invalid_length(4, "CoreDialObservation", 5)},
        {array_of(elements, 5, 1), too_long(6)},
    });
}

// The records their holders keep as optional read null as absent; the others
// refuse it.
TEST(ValueReaders, OptionalRecordsReadNullAsAbsent) {
    auto absent = [](auto reader) {
        auto r = reader(json::Value(nullptr));
        return r && !r->has_value();
    };
    using json::kind::Optional;
    using json::kind::Record;
    EXPECT_TRUE(absent(Optional<Record<RuntimeDnsPolicy>>::from_value));
    EXPECT_TRUE(absent(Optional<Record<CoreDialObservation>>::from_value));
    EXPECT_TRUE(absent(Optional<Record<ProgramPolicyReceipt>>::from_value));
    EXPECT_TRUE(absent(Optional<Record<BaseNetworkSnapshot>>::from_value));
    EXPECT_EQ(Optional<Record<ProgramPolicyReceipt>>::from_value(json::Value(true)).failure().message,
              "invalid type: boolean `true`, expected struct ProgramPolicyReceipt");
    EXPECT_EQ(Optional<Record<ProgramPolicyReceipt>>::from_value(json::Value("r")).failure().message,
              "invalid type: string \"r\", expected struct ProgramPolicyReceipt");
}

// ---------------------------------------------------------------------------
// Routing rules

KernelRoutingRule rule(std::string id, RuleOutbound outbound) {
    return with<KernelRoutingRule>([&](auto& r) {
        r.id = std::move(id);
        r.outbound_tag = outbound;
    });
}

TEST(ValueReaders, KernelRoutingRule) {
    const std::vector<std::string> elements = {R"("r1")", "false", R"(["domain:a.example"])", R"(["10.0.0.0/8"])",
                                               R"("443")", R"("tcp")", R"("selected-proxy")"};
    const auto full = with<KernelRoutingRule>([](auto& r) {
        r.id = "r1";
        r.enabled = false;
        r.domain = {"domain:a.example"};
        r.ip = {"10.0.0.0/8"};
        r.port = "443";
        r.network = "tcp";
        r.outbound_tag = RuleOutbound::SelectedProxy;
    });
    const std::string name = "KernelRoutingRule";
    check_records<KernelRoutingRule>({
        // enabled defaults to true.
        {R"({"id":"r1","outboundTag":"direct"})", rule("r1", RuleOutbound::Direct)},
        {R"({"id":"r1","outboundTag":"direct","port":null,"network":null,"ID":5,"OutboundTag":7})",
         rule("r1", RuleOutbound::Direct)},
        {R"({"id":"r1","outboundTag":"blocked","port":"443"})", with<KernelRoutingRule>([](auto& r) {
             r = rule("r1", RuleOutbound::Blocked);
             r.port = "443";
         })},
        {R"({"id":"r1","outboundTag":"direct","port":443})", "invalid type: integer `443`, expected a string"},
        {R"({"id":"r1","outboundTag":"direct","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"r1","outboundTag":"direct","ip":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"r1","outboundTag":"direct","enabled":"yes","port":5})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"enabled":true})", "missing field `id`"},
        {R"({"id":"r1"})", "missing field `outboundTag`"},
        {R"({"id":null,"outboundTag":"direct"})", "invalid type: null, expected a string"},
        {array_of(elements, 7), full},
        {"[]", invalid_length(0, name, 7)},
        {array_of(elements, 1), invalid_length(6, name, 7)},
        {array_of(elements, 6), invalid_length(6, name, 7)},
        {array_of(elements, 7, 1), too_long(8)},
        {"null", "invalid type: null, expected struct KernelRoutingRule"},
    });
    check_lists<KernelRoutingRule>({
        {"[]", std::vector<KernelRoutingRule>{}},
        {R"([{"id":"r1","outboundTag":"direct"},)" + array_of(elements, 7) + "]",
         std::vector<KernelRoutingRule>{rule("r1", RuleOutbound::Direct), full}},
        {"null", "invalid type: null, expected a sequence"},
        {R"({"id":"r1","outboundTag":"direct"})", "invalid type: map, expected a sequence"},
        {R"([{"id":"r1","outboundTag":"direct"},null])", "invalid type: null, expected struct KernelRoutingRule"},
        {R"([{"id":"r1","outboundTag":"direct"},"r2"])", "invalid type: string \"r2\", expected struct KernelRoutingRule"},
        {R"([{"id":"r1","outboundTag":"direct"},{"id":"r2","outboundTag":"direct"},{"id":"r3","outboundTag":"proxy"}])",
         "unknown variant `proxy`, expected one of `direct`, `selected-proxy`, `blocked`"},
    });
}

TEST(ValueReaders, RuleOutbound) {
    const std::string unknown = "`, expected one of `direct`, `selected-proxy`, `blocked`";
    check_enumeration<RuleOutbound>({
        {R"("direct")", RuleOutbound::Direct},
        {R"("selected-proxy")", RuleOutbound::SelectedProxy},
        {R"("blocked")", RuleOutbound::Blocked},
        {R"({"blocked":null})", RuleOutbound::Blocked},
        {R"({"blocked":1})", "invalid type: integer `1`, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"blocked":null,"direct":null})", "invalid value: map, expected map with a single key"},
        {R"("Blocked")", "unknown variant `Blocked" + unknown},
        {R"("proxy")", "unknown variant `proxy" + unknown},
        {R"("selected_proxy")", "unknown variant `selected_proxy" + unknown},
        // The name is judged before the value.
        {R"({"proxy":1})", "unknown variant `proxy" + unknown},
        {"2", "invalid type: integer `2`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
    });
}

TEST(ValueReaders, RoutingRuleBundle) {
    check_records<RoutingRuleBundle>({
        {"{}", RoutingRuleBundle{}},
        {"[]", RoutingRuleBundle{}},
        {R"(["v1"])", with<RoutingRuleBundle>([](auto& b) { b.version = "v1"; })},
        {R"({"version":null,"updatedAt":"t","rules":[{"id":"r1","outboundTag":"direct"}]})",
         with<RoutingRuleBundle>([](auto& b) {
             b.updated_at = "t";
             b.rules = {rule("r1", RuleOutbound::Direct)};
         })},
        {R"(["v1","t",[],null])", too_long(4)},
        {R"({"rules":null})", "invalid type: null, expected a sequence"},
        {R"({"Rules":null,"VERSION":1})", RoutingRuleBundle{}},
        {R"({"rules":[["r1"]]})", invalid_length(6, "KernelRoutingRule", 7)},
        {"null", "invalid type: null, expected struct RoutingRuleBundle"},
    });
}

TEST(ValueReaders, RoutingRuleState) {
    const std::vector<std::string> elements = {
        R"("remote")", R"("v2")", R"("C:\\rules.json")", R"("C:\\seed.json")", R"("https://rules.example")",
        "true", R"("t")", "null", R"(["full:api.example"])", R"("20240501")", "12", R"(["direct domains=1"])"};
    const auto full = with<RoutingRuleState>([](auto& s) {
        s.active_source = "remote";
        s.active_version = "v2";
        s.active_file_path = "C:\\rules.json";
        s.seed_file_path = "C:\\seed.json";
        s.remote_url = "https://rules.example";
        s.remote_applied = true;
        s.last_synced_at = "t";
        s.control_plane_direct_domains = {"full:api.example"};
        s.geodata_version = "20240501";
        s.compiled_rule_count = 12;
        s.compiled_rule_summary = {"direct domains=1"};
    });
    check_records<RoutingRuleState>({
        {"{}", RoutingRuleState{}},
        {"[]", RoutingRuleState{}},
        {array_of(elements, 12), full},
        {array_of(elements, 3), with<RoutingRuleState>([](auto& s) {
             s.active_source = "remote";
             s.active_version = "v2";
             s.active_file_path = "C:\\rules.json";
         })},
        {array_of(elements, 12, 1), too_long(13)},
        {R"({"remoteApplied":true})", with<RoutingRuleState>([](auto& s) { s.remote_applied = true; })},
        {R"({"activeSource":""})", with<RoutingRuleState>([](auto& s) { s.active_source = ""; })},
        {R"({"lastError":null,"ActiveSource":5})", RoutingRuleState{}},
        {R"({"activeSource":null})", "invalid type: null, expected a string"},
        {R"({"remoteApplied":null})", "invalid type: null, expected a boolean"},
        {R"({"compiledRuleCount":18446744073709551615})",
         with<RoutingRuleState>([](auto& s) { s.compiled_rule_count = 18446744073709551615u; })},
        {R"({"compiledRuleCount":null})", "invalid type: null, expected usize"},
        {R"({"compiledRuleCount":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"compiledRuleCount":1.5})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"compiledRuleCount":1.0})", "invalid type: floating point `1.0`, expected usize"},
        // Of two wrong values, the one whose key sorts first is reported.
        {R"({"compiledRuleCount":"x","activeSource":5})", "invalid type: integer `5`, expected a string"},
        {R"({"controlPlaneDirectDomains":null})", "invalid type: null, expected a sequence"},
        {"null", "invalid type: null, expected struct RoutingRuleState"},
    });
}

// ---------------------------------------------------------------------------
// Program policy

const char* const kTargetObject =
    R"({"policyRef":"p","policyHash":"h","payloadHash":"l","sourceSavedRevision":7,"operationId":"o"})";
const char* const kTargetArray = R"(["p","h","l",7,"o"])";

ProgramPolicyTarget target() {
    return with<ProgramPolicyTarget>([](auto& t) {
        t.policy_ref = "p";
        t.policy_hash = "h";
        t.payload_hash = "l";
        t.source_saved_revision = 7;
        t.operation_id = "o";
    });
}

TEST(ValueReaders, ProgramPolicyTarget) {
    auto target_with = [](std::string_view set, std::initializer_list<const char*> erase = {}) {
        return edited(kTargetObject, set, erase);
    };
    const std::string name = "ProgramPolicyTarget";
    check_records<ProgramPolicyTarget>({
        {kTargetObject, target()},
        {kTargetArray, target()},
        {R"(["","","",0,""])", ProgramPolicyTarget{}},
        {target_with(R"({"schemaVersion":"x","PolicyRef":1})"), target()},
        {target_with(R"({"PolicyRef":"p"})", {"policyRef"}), "missing field `policyRef`"},
        {target_with(R"({"policy_ref":"p"})", {"policyRef"}), "missing field `policyRef`"},
        {target_with("{}", {"operationId", "payloadHash"}), "missing field `payloadHash`"},
        {target_with(R"({"sourceSavedRevision":18446744073709551615})"), with<ProgramPolicyTarget>([](auto& t) {
             t = target();
             t.source_saved_revision = 18446744073709551615u;
         })},
        {target_with(R"({"sourceSavedRevision":-1})"), "invalid value: integer `-1`, expected u64"},
        {target_with(R"({"policyHash":null})"), "invalid type: null, expected a string"},
        {R"(["p","h","l",7])", invalid_length(4, name, 5)},
        {"[]", invalid_length(0, name, 5)},
        {R"(["p","h","l",7,"o",null])", too_long(6)},
        {"null", "invalid type: null, expected struct ProgramPolicyTarget"},
    });
}

TEST(ValueReaders, ProgramPolicyReceipt) {
    const std::string required = std::string(R"({"target":)") + kTargetObject +
                                 R"(,"intentRevision":12,"corePid":4242,"coreCreationTime":"133485408000000000",)"
                                 R"("coreImageHash":"ih","coreBinaryHash":"bh","launchConfigDigest":"cd","loadedAt":"t",)"
                                 R"("evidenceKind":"host-launch-manifest"})";
    const auto base = with<ProgramPolicyReceipt>([](auto& r) {
        r.target = target();
        r.intent_revision = 12;
        r.core_pid = 4242;
        r.core_creation_time = "133485408000000000";
        r.core_image_hash = "ih";
        r.core_binary_hash = "bh";
        r.launch_config_digest = "cd";
        r.loaded_at = "t";
        r.evidence_kind = "host-launch-manifest";
    });
    auto edit = [&](void (*f)(ProgramPolicyReceipt&)) {
        auto r = base;
        f(r);
        return r;
    };
    auto receipt = [&](std::string_view set, std::initializer_list<const char*> erase = {}) {
        return edited(required, set, erase);
    };
    const std::vector<std::string> elements = {kTargetArray,  "12",     "4242", R"("133485408000000000")", R"("ih")",
                                               R"("bh")",     R"("cd")", R"("t")", R"("host-launch-manifest")", "true",
                                               "3",           R"("reject")"};
    const std::string name = "ProgramPolicyReceipt";
    const std::string unknown = "`, expected one of `proxy`, `direct`, `reject`";
    check_records<ProgramPolicyReceipt>({
        // enabled false, enabledRuleCount 0 and unmatchedAction "direct" (the
        // second name, not the first).
        {required, base},
        {receipt(R"({"policyRef":"x","enabled":true,"enabledRuleCount":3,"unmatchedAction":"reject"})"),
         edit([](auto& r) {
             r.enabled = true;
             r.enabled_rule_count = 3;
             r.unmatched_action = ProgramRuleAction::Reject;
         })},
        {receipt(R"({"enabled":null})"), "invalid type: null, expected a boolean"},
        {receipt(R"({"enabledRuleCount":null})"), "invalid type: null, expected usize"},
        {receipt(R"({"enabledRuleCount":-1})"), "invalid value: integer `-1`, expected usize"},
        {receipt(R"({"unmatchedAction":null})"), "invalid type: null, expected string or map"},
        {receipt(R"({"unmatchedAction":"Reject"})"), "unknown variant `Reject" + unknown},
        {receipt(R"({"unmatchedAction":"block"})"), "unknown variant `block" + unknown},
        {receipt(R"({"unmatchedAction":{"proxy":null}})"), edit([](auto& r) { r.unmatched_action = ProgramRuleAction::Proxy; })},
        {receipt(R"({"unmatchedAction":{}})"), "invalid value: map, expected map with a single key"},
        {receipt(R"({"unmatchedAction":{"proxy":null,"direct":null}})"), "invalid value: map, expected map with a single key"},
        {receipt(R"({"unmatchedAction":{"direct":1}})"), "invalid type: integer `1`, expected unit"},
        {receipt(R"({"unmatchedAction":2})"), "invalid type: integer `2`, expected string or map"},
        {receipt("{}", {"corePid", "loadedAt"}), "missing field `corePid`"},
        {receipt("{}", {"target"}), "missing field `target`"},
        {receipt("{}", {"evidenceKind"}), "missing field `evidenceKind`"},
        {receipt(R"({"target":null})"), "invalid type: null, expected struct ProgramPolicyTarget"},
        {receipt(R"({"target":{"policyRef":"p","policyHash":"h","payloadHash":"l","sourceSavedRevision":7}})"),
         "missing field `operationId`"},
        {receipt(std::string(R"({"target":)") + kTargetArray + "}"), base},
        // Wrong values come before missing keys, the first in key order first.
        {receipt(R"({"corePid":"4242"})", {"target"}), "invalid type: string \"4242\", expected u32"},
        {receipt(R"({"corePid":"4242","enabled":"yes"})"), "invalid type: string \"4242\", expected u32"},
        {receipt(R"({"corePid":4294967295})"), edit([](auto& r) { r.core_pid = 4294967295u; })},
        {receipt(R"({"corePid":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
        {receipt(R"({"corePid":-1})"), "invalid value: integer `-1`, expected u32"},
        {receipt(R"({"corePid":12.0})"), "invalid type: floating point `12.0`, expected u32"},
        {receipt(R"({"intentRevision":18446744073709551615})"),
         edit([](auto& r) { r.intent_revision = 18446744073709551615u; })},
        {receipt(R"({"intentRevision":0,"coreImageHash":""})"), edit([](auto& r) {
             r.intent_revision = 0;
             r.core_image_hash = "";
         })},
        {receipt(R"({"intentRevision":-1})"), "invalid value: integer `-1`, expected u64"},
        {array_of(elements, 12), edit([](auto& r) {
             r.enabled = true;
             r.enabled_rule_count = 3;
             r.unmatched_action = ProgramRuleAction::Reject;
         })},
        {array_of(elements, 9), base},
        {array_of(elements, 10), edit([](auto& r) { r.enabled = true; })},
        {array_of(elements, 8), invalid_length(8, name, 12)},
        {"[]", invalid_length(0, name, 12)},
        {array_of(elements, 12, 1), too_long(13)},
        {"true", "invalid type: boolean `true`, expected struct ProgramPolicyReceipt"},
    });
}

TEST(ValueReaders, ProgramRuleAction) {
    check_enumeration<ProgramRuleAction>({
        {R"("proxy")", ProgramRuleAction::Proxy},
        {R"("direct")", ProgramRuleAction::Direct},
        {R"("reject")", ProgramRuleAction::Reject},
        {R"({"reject":null})", ProgramRuleAction::Reject},
        {R"("")", "unknown variant ``, expected one of `proxy`, `direct`, `reject`"},
        {R"({"allow":1})", "unknown variant `allow`, expected one of `proxy`, `direct`, `reject`"},
        {R"({"proxy":false})", "invalid type: boolean `false`, expected unit"},
        {"[]", "invalid type: sequence, expected string or map"},
    });
}

// ---------------------------------------------------------------------------
// Probes and the network baseline

const char* const kTarget = R"({"key":"k","url":"u","reachable":true})";

ProbeTargetStatus probe_target() {
    return with<ProbeTargetStatus>([](auto& t) {
        t.key = "k";
        t.url = "u";
        t.reachable = true;
    });
}

TEST(ValueReaders, ProbeTargetStatus) {
    auto target_with = [](std::string_view set, std::initializer_list<const char*> erase = {}) {
        return edited(kTarget, set, erase);
    };
    auto edit = [](void (*f)(ProbeTargetStatus&)) {
        auto t = probe_target();
        f(t);
        return t;
    };
    const std::string name = "ProbeTargetStatus";
    check_records<ProbeTargetStatus>({
        {kTarget, probe_target()},
        {target_with(R"({"statusCode":null,"latencyMs":null,"error":null,"targets":5})"), probe_target()},
        {target_with(R"({"statusCode":65535})"), edit([](auto& t) { t.status_code = 65535; })},
        {target_with(R"({"statusCode":65536})"), "invalid value: integer `65536`, expected u16"},
        {target_with(R"({"statusCode":-1})"), "invalid value: integer `-1`, expected u16"},
        {target_with(R"({"statusCode":200.0})"), "invalid type: floating point `200.0`, expected u16"},
        {target_with(R"({"latencyMs":18446744073709551615})"), edit([](auto& t) { t.latency_ms = U128{18446744073709551615u}; })},
        {target_with(R"({"latencyMs":-1})"), "invalid value: integer `-1`, expected u128"},
        {target_with(R"({"latencyMs":12.5})"), "invalid type: floating point `12.5`, expected u128"},
        {target_with(R"({"reachable":null})"), "invalid type: null, expected a boolean"},
        {target_with("{}", {"key", "url", "reachable"}), "missing field `key`"},
        {target_with("{}", {"url", "reachable"}), "missing field `url`"},
        {R"(["k","u",true,200,12,"e"])", edit([](auto& t) {
             t.status_code = 200;
             t.latency_ms = 12;
             t.error = "e";
         })},
        {R"(["k","u",true,null,null,null])", probe_target()},
        {R"(["k","u",true,200,12])", invalid_length(5, name, 6)},
        {R"(["k","u",true,200,"12"])", "invalid type: string \"12\", expected u128"},
        {R"(["k","u",true,200,12,null,null])", too_long(7)},
    });
    check_lists<ProbeTargetStatus>({
        {"[]", std::vector<ProbeTargetStatus>{}},
        {"[" + std::string(kTarget) + R"(,["k","u",true,null,null,null]])",
         std::vector<ProbeTargetStatus>{probe_target(), probe_target()}},
        {"null", "invalid type: null, expected a sequence"},
        {"[" + std::string(kTarget) + ",null]", "invalid type: null, expected struct ProbeTargetStatus"},
        {"[" + std::string(kTarget) + "," + kTarget + R"(,{"key":"k","url":"u"}])", "missing field `reachable`"},
    });
}

TEST(ValueReaders, ProbeResult) {
    const std::vector<std::string> elements = {"true", "false", "true", "false", "[" + std::string(kTarget) + "]",
                                               R"("t")", R"("why")"};
    const auto full = with<ProbeResult>([](auto& r) {
        r.local_proxy_ready = true;
        r.global_reachable = true;
        r.targets = {probe_target()};
        r.last_probe_at = "t";
        r.failure_reason = "why";
    });
    const std::string flags = R"("localProxyReady":true,"domesticReachable":false,"globalReachable":true)";
    check_records<ProbeResult>({
        {array_of(elements, 7), full},
        {"{" + flags + R"(,"googleReachable":false,"targets":[)" + kTarget + R"(],"lastProbeAt":"t","failureReason":"why","url":5})",
         full},
        {"{" + flags + R"(,"targets":[]})", "missing field `googleReachable`"},
        {"{" + flags + R"(,"googleReachable":false,"targets":null})", "invalid type: null, expected a sequence"},
        {"{" + flags + R"(,"googleReachable":false,"targets":[null]})", "invalid type: null, expected struct ProbeTargetStatus"},
        {array_of(elements, 6), invalid_length(6, "ProbeResult", 7)},
        {array_of(elements, 7, 1), too_long(8)},
        {"null", "invalid type: null, expected struct ProbeResult"},
    });
}

TEST(ValueReaders, BaseNetworkSnapshot) {
    const std::string required =
        R"({"interfaceIndex":12,"interfaceAlias":"Ethernet","localIpv4":"192.168.1.20","prefixLength":24,)"
        R"("nextHop":"192.168.1.1","dnsServers":["192.168.1.1"],"capturedAt":"t"})";
    const auto base = with<BaseNetworkSnapshot>([](auto& s) {
        s.interface_index = 12;
        s.interface_alias = "Ethernet";
        s.local_ipv4 = "192.168.1.20";
        s.prefix_length = 24;
        s.next_hop = "192.168.1.1";
        s.dns_servers = {"192.168.1.1"};
        s.captured_at = "t";
    });
    auto edit = [&](void (*f)(BaseNetworkSnapshot&)) {
        auto s = base;
        f(s);
        return s;
    };
    auto snapshot = [&](std::string_view set, std::initializer_list<const char*> erase = {}) {
        return edited(required, set, erase);
    };
    const std::vector<std::string> elements = {
        "12", R"("Ethernet")", R"("192.168.1.20")", "24", R"("192.168.1.0/24")", R"("192.168.1.1")", R"(["192.168.1.1"])",
        "7", R"("Wi-Fi")", R"("2001:db8::20")", "64", R"("fe80::1")", "true", R"("sig")", R"("t")"};
    const std::string name = "BaseNetworkSnapshot";
    check_records<BaseNetworkSnapshot>({
        {required, base},
        {array_of(elements, 15), edit([](auto& s) {
             s.local_network_cidr = "192.168.1.0/24";
             s.ipv6_interface_index = 7;
             s.ipv6_interface_alias = "Wi-Fi";
             s.local_ipv6 = "2001:db8::20";
             s.ipv6_prefix_length = 64;
             s.ipv6_next_hop = "fe80::1";
             s.ipv6_checked = true;
             s.network_signature = "sig";
         })},
        {R"([12,"Ethernet","192.168.1.20",24,null,"192.168.1.1",["192.168.1.1"],null,null,null,null,null,false,null,"t"])",
         base},
        {array_of(elements, 6), invalid_length(6, name, 15)},
        // The IPv6 positions default, capturedAt does not.
        {array_of(elements, 7), invalid_length(14, name, 15)},
        {array_of(elements, 14), invalid_length(14, name, 15)},
        {array_of(elements, 15, 1), too_long(16)},
        {snapshot(R"({"prefixLength":255})"), edit([](auto& s) { s.prefix_length = 255; })},
        {snapshot(R"({"prefixLength":256})"), "invalid value: integer `256`, expected u8"},
        {snapshot(R"({"ipv6PrefixLength":null})"), base},
        {snapshot(R"({"ipv6PrefixLength":-1})"), "invalid value: integer `-1`, expected u8"},
        {snapshot(R"({"interfaceIndex":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
        {snapshot(R"({"ipv6InterfaceIndex":1.0})"), "invalid type: floating point `1.0`, expected u32"},
        {snapshot(R"({"ipv6Checked":null})"), "invalid type: null, expected a boolean"},
        {snapshot("{}", {"capturedAt", "nextHop"}), "missing field `nextHop`"},
        {"null", "invalid type: null, expected struct BaseNetworkSnapshot"},
    });
}

// ---------------------------------------------------------------------------
// Attempt trace, its events, startup timing

TEST(ValueReaders, RuntimeAttemptEvent) {
    const auto event = with<RuntimeAttemptEvent>([](auto& e) {
        e.at = "t";
        e.stage = "ports";
        e.status = "ok";
        e.message = "m";
    });
    const std::string name = "RuntimeAttemptEvent";
    check_records<RuntimeAttemptEvent>({
        {R"({"at":"t","stage":"ports","status":"ok","message":"m"})", event},
        {R"({"at":"t","stage":"ports","status":"ok","message":"m","details":null,"At":1})", event},
        {R"(["t","ports","ok","m"])", event},
        {R"(["t","ports","ok","m",{"port":7890}])", with<RuntimeAttemptEvent>([&](auto& e) {
             e = event;
             e.details = json::Value::object({{"port", 7890}});
         })},
        {R"(["t","ports","ok"])", invalid_length(3, name, 5)},
        {"[]", invalid_length(0, name, 5)},
        {R"(["t","ports","ok","m",null,null])", too_long(6)},
        {R"({"at":"t","stage":"ports","status":"ok"})", "missing field `message`"},
        {R"({"AT":"t","stage":"ports","status":"ok","message":"m"})", "missing field `at`"},
        // at sorts before stage.
        {R"({"stage":2,"at":1,"status":"ok","message":"m"})", "invalid type: integer `1`, expected a string"},
        {"null", "invalid type: null, expected struct RuntimeAttemptEvent"},
        {R"("t")", "invalid type: string \"t\", expected struct RuntimeAttemptEvent"},
    });
    check_lists<RuntimeAttemptEvent>({
        {"[]", std::vector<RuntimeAttemptEvent>{}},
        {R"([["t","ports","ok","m"],{"at":"t","stage":"ports","status":"ok","message":"m"}])",
         std::vector<RuntimeAttemptEvent>{event, event}},
        {"null", "invalid type: null, expected a sequence"},
        {R"("events")", "invalid type: string \"events\", expected a sequence"},
        {R"([["t","ports","ok","m"],5])", "invalid type: integer `5`, expected struct RuntimeAttemptEvent"},
        {R"([["t","ports","ok","m"],{"at":"t"}])", "missing field `stage`"},
    });
}

// Details are taken whole: nested structure, key order and the three number forms.
TEST(ValueReaders, RuntimeAttemptEventDetailsKeepTheirForm) {
    auto event = RuntimeAttemptEvent::from_value(
        json::parse(R"({"at":"t","stage":"s","status":"ok","message":"m","details":{"n":[7,-7,7.5],"o":{"k":[]}}})").value());
    ASSERT_TRUE(event) << event.error();
    ASSERT_TRUE(event->details.has_value());
    const json::Value& numbers = (*event->details)["n"];
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    EXPECT_EQ(numbers[0].get<std::uint64_t>(), 7u);
    EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
    EXPECT_EQ(numbers[1].get<std::int64_t>(), -7);
    EXPECT_TRUE(numbers[2].is_number_float());
    EXPECT_EQ(numbers[2].get<double>(), 7.5);
    EXPECT_EQ(json::to_compact(*event->details), R"({"n":[7,-7,7.5],"o":{"k":[]}})");
}

TEST(ValueReaders, RuntimeAttemptTrace) {
    const auto event = with<RuntimeAttemptEvent>([](auto& e) {
        e.at = "t";
        e.stage = "s";
        e.status = "ok";
        e.message = "m";
    });
    const std::vector<std::string> elements = {R"("a1")", R"("op")", R"("runtime-host")", R"("t0")", "null", "null",
                                               "null", R"("fp")", R"("initial")", R"("connect")", "7", "6", "false",
                                               "true", R"([["t","s","ok","m"]])"};
    const auto full = with<RuntimeAttemptTrace>([&](auto& t) {
        t.attempt_id = "a1";
        t.operation_id = "op";
        t.owner = "runtime-host";
        t.started_at = "t0";
        t.node_fingerprint = "fp";
        t.start_cause = "initial";
        t.operation_kind = "connect";
        t.intent_revision = 7;
        t.applied_intent_revision = 6;
        t.ui_transition_surfaced = false;
        t.session_preserved_during_recovery = true;
        t.events = {event};
    });
    check_records<RuntimeAttemptTrace>({
        {"{}", RuntimeAttemptTrace{}},
        {"[]", RuntimeAttemptTrace{}},
        {R"({"finishedAt":null,"finalStatus":null,"finalError":null})", RuntimeAttemptTrace{}},
        {array_of(elements, 15), full},
        {array_of(elements, 2), with<RuntimeAttemptTrace>([](auto& t) {
             t.attempt_id = "a1";
             t.operation_id = "op";
         })},
        {array_of(elements, 15, 1), too_long(16)},
        {R"({"events":null})", "invalid type: null, expected a sequence"},
        {R"({"intentRevision":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"uiTransitionSurfaced":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"events":[["t","s"]]})", invalid_length(2, "RuntimeAttemptEvent", 5)},
        {"null", "invalid type: null, expected struct RuntimeAttemptTrace"},
    });
}

TEST(ValueReaders, StartupTiming) {
    check_records<StartupTiming>({
        {"{}", StartupTiming{}},
        {"[]", StartupTiming{}},
        {"[5]", with<StartupTiming>([](auto& t) { t.baseline_check_ms = 5; })},
        {"[0,0,0,0,0,0,0,null,null,0,0,0,null,18446744073709551615]",
         with<StartupTiming>([](auto& t) { t.total_connect_ms = 18446744073709551615u; })},
        {"[0,0,0,0,0,0,0,null,null,0,0,0,null,0,0]", too_long(15)},
        {R"({"configCheckMs":null,"stdioPrepareMs":3})", with<StartupTiming>([](auto& t) { t.stdio_prepare_ms = 3; })},
        {R"({"totalConnectMs":null})", "invalid type: null, expected u64"},
        {R"({"kernelSpawnMs":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"kernelSpawnMs":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"ipv6RouteFailureReason":1})", "invalid type: integer `1`, expected a string"},
        {R"("fast")", "invalid type: string \"fast\", expected struct StartupTiming"},
    });
}

// ---------------------------------------------------------------------------
// The runtime snapshot read from a value (the array form of the legacy state
// holds one).

TEST(ValueReaders, RuntimeSnapshotV2) {
    const auto minimal = with<RuntimeSnapshotV2>([](auto& s) {
        s.schema_version = 2;
        s.applied_intent_revision = 0;
    });
    // The default records: protectDnsRoutes true, activeSource "none",
    // everything else empty.
    EXPECT_TRUE(minimal.protection_plan.protect_dns_routes);
    EXPECT_EQ(minimal.routing_rule_state.active_source, "none");

    const std::string two = R"("schemaVersion":2,"appliedIntentRevision":0)";
    const std::vector<std::string> elements = {
        "2", "5", "null", "null", R"("tun")", "true", R"("s")", "null", "null", "{}", R"("u")", R"("connected")", "null",
        "null", "[false,false,false,false,[],null,null]", "null", "null",
        // 17 onwards have defaults.
        "{}", R"("ipv6")", "null", R"({"protectedDomains":[]})", "{}", "null",
        R"({"protectedDomains":[],"protectedIps":[],"dnsServerIps":[]})", R"({"routesApplied":false,"wfpEnabled":false})",
        "null", "null", "null", "null", "{}", "{}"};
    const auto first17 = with<RuntimeSnapshotV2>([](auto& s) {
        s.schema_version = 2;
        s.applied_intent_revision = 5;
        s.actual_proxy_type = ProxyType::Tun;
        s.session_active = true;
        s.started_at = "s";
        s.updated_at = "u";
        s.runtime_status = RuntimeStatus::Connected;
    });
    auto all31 = first17;
    all31.effective_ip_strategy = IpStrategy::Ipv6;
    const std::string name = "RuntimeSnapshotV2";
    check_records<RuntimeSnapshotV2>({
        {"{" + two + "}", minimal},
        {"{}", "missing field `schemaVersion`"},
        {R"({"appliedIntentRevision":0})", "missing field `schemaVersion`"},
        {R"({"schemaVersion":2})", "missing field `appliedIntentRevision`"},
        {R"({"SchemaVersion":2,"appliedIntentRevision":0})", "missing field `schemaVersion`"},
        {R"({"schemaVersion":7,"appliedIntentRevision":0})", with<RuntimeSnapshotV2>([](auto& s) {
             s.schema_version = 7;
             s.applied_intent_revision = 0;
         })},
        {R"({"schemaVersion":4294967296,"appliedIntentRevision":0})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"schemaVersion":-1,"appliedIntentRevision":0})", "invalid value: integer `-1`, expected u32"},
        {R"({"schemaVersion":2.0,"appliedIntentRevision":0})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"schemaVersion":"2","appliedIntentRevision":0})", "invalid type: string \"2\", expected u32"},
        {R"({"schemaVersion":2,"appliedIntentRevision":null})", "invalid type: null, expected u64"},
        // Records that are not optional refuse null but default when missing.
        {"{" + two + R"(,"dnsState":null})", "invalid type: null, expected struct DnsState"},
        {"{" + two + R"(,"routingRuleState":null})", "invalid type: null, expected struct RoutingRuleState"},
        {"{" + two + R"(,"runtimeAttemptTrace":null})", "invalid type: null, expected struct RuntimeAttemptTrace"},
        {"{" + two + R"(,"baseNetwork":null,"actualProxyType":null,"programPolicyReceipt":null,"coreDialState":null})",
         minimal},
        {"{" + two + R"(,"updatedAt":null})", "invalid type: null, expected a string"},
        {"{" + two + R"(,"sessionActive":null})", "invalid type: null, expected a boolean"},
        {"{" + two + R"(,"runtimeStatus":null})", "invalid type: null, expected string or map"},
        {"{" + two + R"(,"runtimeStatus":{"connected":null}})",
         with<RuntimeSnapshotV2>([&](auto& s) {
             s = minimal;
             s.runtime_status = RuntimeStatus::Connected;
         })},
        {"{" + two + R"(,"runtimeStatus":"Connected"})",
         "unknown variant `Connected`, expected one of `off`, `preparing`, `connecting`, `stabilizing`, `connected`, "
         "`switching`, `degraded`, `disconnecting`, `error`"},
        {"{" + two + R"(,"dnsState":{}})", "missing field `protectedDomains`"},
        // Array form: positions 6, 7, 12, 15 and 16 have no default.
        {array_of(elements, 17), first17},
        {array_of(elements, 31), all31},
        {array_of(elements, 1), invalid_length(1, name, 31)},
        {array_of(elements, 2), invalid_length(6, name, 31)},
        {array_of(elements, 7), invalid_length(7, name, 31)},
        {array_of(elements, 8), invalid_length(12, name, 31)},
        {array_of(elements, 13), invalid_length(15, name, 31)},
        {array_of(elements, 16), invalid_length(16, name, 31)},
        {array_of(elements, 31, 1), too_long(32)},
        {"null", "invalid type: null, expected struct RuntimeSnapshotV2"},
    });
}

}  // namespace
}  // namespace pyrrox::runtime_state

namespace pyrrox::runtime_state {
namespace {

// Records their holders keep as optional read null as absent, from a value and
// from text alike; anything else is read as the record.
TEST(OptionalRecords, NullReadsAsAbsent) {
    EXPECT_FALSE(RuntimeDnsPolicy::from_value_optional(nullptr).value().has_value());
    EXPECT_FALSE(CoreDialObservation::deserialize_optional(" null ").value().has_value());
    EXPECT_FALSE(BaseNetworkSnapshot::from_value_optional(nullptr).value().has_value());
    auto timing = StartupTiming::deserialize_optional("{}");
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->value(), StartupTiming{});
    EXPECT_EQ(ProgramPolicyReceipt::from_value_optional(json::Value::array()).error(),
              "invalid length 0, expected struct ProgramPolicyReceipt with 12 elements");
    EXPECT_EQ(RuntimeDnsPolicy::deserialize_optional("nul").error(), "EOF while parsing a value at line 1 column 3");
}

}  // namespace
}  // namespace pyrrox::runtime_state
