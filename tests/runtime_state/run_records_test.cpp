// The records of a connect run: probe results and startup timing, the attempt
// trace, the routing rules in force and the program-policy receipt. Their
// written forms byte for byte, and the defaults and failures of their readers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/writer.h"
#include "record_forms.h"
#include "runtime_state/attempt_trace.h"
#include "runtime_state/probe.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/routing_rules.h"

namespace pyrrox::runtime_state {
namespace {

using U128 = unsigned __int128;

using namespace testing_forms;

// Builds one probe target with its arguments in the record's declared order. An empty optional
// stands for a member without an answer and is written as null, as the second target of the
// next-but-one test shows.
ProbeTargetStatus target(std::string key, std::string url, bool reachable, std::optional<std::uint16_t> status,
                         std::optional<U128> latency, std::optional<std::string> error) {
    ProbeTargetStatus t;
    t.key = std::move(key);
    t.url = std::move(url);
    t.reachable = reachable;
    t.status_code = status;
    t.latency_ms = latency;
    t.error = std::move(error);
    return t;
}

// ---------------------------------------------------------------------------
// Probe results

TEST(ProbeResult, EmptyResultWritesAnEmptyTargetListAndReadsBack) {
    // Nothing is set here, so the texts below pin the defaults: four false flags, an empty list
    // and two absent texts. Absent members are written out as null and not left out, so a reader
    // of the output finds all seven keys.
    ProbeResult empty;
    EXPECT_EQ(empty.serialize(),
              R"({"localProxyReady":false,"domesticReachable":false,"globalReachable":false,"googleReachable":false,)"
              R"("targets":[],"lastProbeAt":null,"failureReason":null})");
    // An empty array stays on one line as [] in the indented layout. The search text includes the
    // line feed and the two-space indent, so it also pins the depth of the key.
    EXPECT_NE(empty.serialize_pretty().find("\n  \"targets\": [],\n"), std::string::npos);
    // The three reads cover both readers: compact text and indented text go straight through the
    // text reader, while the last one parses to a value first. They must agree on the same record.
    EXPECT_EQ(ProbeResult::deserialize(empty.serialize()).value(), empty);
    EXPECT_EQ(ProbeResult::deserialize(empty.serialize_pretty()).value(), empty);
    EXPECT_EQ(ProbeResult::from_value(json::Value::parse(empty.serialize())).value(), empty);
}

// One target has an answer and the other has none, so both the filled and the null form of
// statusCode, latencyMs and error appear in one result. The result's own google_reachable is not
// set here and stays false.
TEST(ProbeResult, TargetsWithAndWithoutAnAnswer) {
    ProbeResult r;
    r.local_proxy_ready = true;
    r.domestic_reachable = true;
    r.global_reachable = true;
    // The record does not tie its members together: status 404 stands beside reachable true and is
    // kept as given. The second target has the reverse pattern, with no status, no latency and an
    // error text.
    r.targets = {target("github", "https://github.com", true, 404, 35, std::nullopt),
                 target("google", "https://www.google.com", false, std::nullopt, std::nullopt, "timed out")};
    r.last_probe_at = "2024-05-01T10:00:00+00:00";
    r.failure_reason = "Google reachability probe failed";
    // The text form keeps the declared order of the members and leaves slashes in the addresses
    // unescaped. Anything that compares or hashes these bytes depends on that order.
    EXPECT_EQ(r.serialize(),
              R"({"localProxyReady":true,"domesticReachable":true,"globalReachable":true,"googleReachable":false,"targets":[)"
              R"({"key":"github","url":"https://github.com","reachable":true,"statusCode":404,"latencyMs":35,"error":null},)"
              R"({"key":"google","url":"https://www.google.com","reachable":false,"statusCode":null,"latencyMs":null,"error":"timed out"}],)"
              R"("lastProbeAt":"2024-05-01T10:00:00+00:00","failureReason":"Google reachability probe failed"})");
    // The value form sorts the keys, in the result and in each target.
    EXPECT_EQ(value_text(r),
              R"({"domesticReachable":true,"failureReason":"Google reachability probe failed","globalReachable":true,)"
              R"("googleReachable":false,"lastProbeAt":"2024-05-01T10:00:00+00:00","localProxyReady":true,"targets":[)"
              R"({"error":null,"key":"github","latencyMs":35,"reachable":true,"statusCode":404,"url":"https://github.com"},)"
              R"({"error":"timed out","key":"google","latencyMs":null,"reachable":false,"statusCode":null,"url":"https://www.google.com"}]})");
    // Both routes must restore the record, although the value form has a different key order from
    // the text. Members are therefore found by name when an object is read.
    EXPECT_EQ(ProbeResult::deserialize(r.serialize_pretty()).value(), r);
    EXPECT_EQ(ProbeResult::from_value(r.to_value().value()).value(), r);
}

TEST(ProbeResult, LatencyBeyondSixtyFourBits) {
    // The 1 has to be 128 bits wide before the shift, because shifting a 64-bit integer by 64 is
    // undefined. The result is 18446744073709551616, one more than a 64-bit unsigned integer can
    // hold.
    const U128 two_to_64 = U128{1} << 64;
    ProbeResult r;
    r.local_proxy_ready = true;
    r.global_reachable = true;
    r.targets = {target("bing", "https://www.bing.com", true, 200, two_to_64, std::nullopt)};
    // The wide latency is written as a plain run of digits, without quotes or an exponent. The
    // nested target also pins the indentation: two more spaces for each level, so its members
    // begin six spaces in.
    EXPECT_EQ(r.serialize_pretty(),
              "{\n"
              "  \"localProxyReady\": true,\n"
              "  \"domesticReachable\": false,\n"
              "  \"globalReachable\": true,\n"
              "  \"googleReachable\": false,\n"
              "  \"targets\": [\n"
              "    {\n"
              "      \"key\": \"bing\",\n"
              "      \"url\": \"https://www.bing.com\",\n"
              "      \"reachable\": true,\n"
              "      \"statusCode\": 200,\n"
              "      \"latencyMs\": 18446744073709551616,\n"
              "      \"error\": null\n"
              "    }\n"
              "  ],\n"
              "  \"lastProbeAt\": null,\n"
              "  \"failureReason\": null\n"
              "}");
    // The compact writer has the same full width as the indented one. The comma in the search text
    // makes sure that the number ends there and has no further digits.
    EXPECT_NE(r.serialize().find(R"("latencyMs":18446744073709551616,)"), std::string::npos);
    // The value form holds 64 bits at most: the target and the result around it fail.
    EXPECT_EQ(value_text(r.targets[0]), "error: number out of range");
    EXPECT_EQ(value_text(r), "error: number out of range");
    // The text reader takes the full width back.
    EXPECT_EQ(ProbeResult::deserialize(r.serialize()).value(), r);

    // One below: the largest value the value form holds.
    r.targets[0].latency_ms = two_to_64 - 1;
    // 2^64 - 1 is 18446744073709551615. Together with the failure one higher, this fixes the exact
    // edge at which the value form stops working while the text form carries on.
    EXPECT_NE(value_text(r).find(R"("latencyMs":18446744073709551615,)"), std::string::npos);
    EXPECT_EQ(ProbeResult::from_value(r.to_value().value()).value(), r);

    // From text: 2^128 - 1 is the largest latency; one more is out of range,
    // placed just past the digits.
    const std::string max_text = R"({"key":"k","url":"u","reachable":true,"latencyMs":340282366920938463463374607431768211455})";
    // The input leaves out statusCode and error, which come back as null, so this row checks the
    // width and the defaults of the optional members together.
    EXPECT_EQ(from_text<ProbeTargetStatus>(max_text),
              R"({"key":"k","url":"u","reachable":true,"statusCode":null,"latencyMs":340282366920938463463374607431768211455,"error":null})");
    const std::string over_text = R"({"key":"k","url":"u","reachable":true,"latencyMs":340282366920938463463374607431768211456})";
    // The column counts the characters consumed so far. The text ends in the last digit and one
    // closing brace, so everything but the brace has been read and the column is size() - 1.
    EXPECT_EQ(from_text<ProbeTargetStatus>(over_text),
              "error: number out of range at line 1 column " + std::to_string(over_text.size() - 1));
    // A parsed value keeps a number beyond 64 bits only as a floating point number.
    EXPECT_EQ(from_value<ProbeTargetStatus>(R"({"key":"k","url":"u","reachable":true,"latencyMs":18446744073709551616})"),
              "error: invalid type: floating point `1.8446744073709552e19`, expected u128");
}

TEST(ProbeResult, ValueReaderFailuresAndOptionalMembers) {
    // Three of the four required flags, without the outer braces. Each row that uses it adds the
    // braces and decides for itself what to do with googleReachable, which is why that key is not
    // in here.
    const std::string flags = R"("localProxyReady":true,"domesticReachable":true,"globalReachable":true)";
    // In the object form lastProbeAt and failureReason may be missing, but the array form needs
    // its seven elements: six are refused even though the missing one could be null. Too few and
    // too many elements give different messages. An unknown key such as probeVersion is accepted
    // and is gone when the record is written again.
    expect_value_reads<ProbeResult>({
        {"{" + flags + R"(,"targets":[]})", "error: missing field `googleReachable`"},
        // Keys are case-sensitive: a capitalised key is an unknown one.
        {"{" + flags + R"(,"GoogleReachable":true,"targets":[]})", "error: missing field `googleReachable`"},
        {"{" + flags + R"(,"googleReachable":true})", "error: missing field `targets`"},
        {"{" + flags + R"(,"googleReachable":true,"targets":null})", "error: invalid type: null, expected a sequence"},
        {"{" + flags + R"(,"googleReachable":"yes","targets":[]})", "error: invalid type: string \"yes\", expected a boolean"},
        {"{" + flags + R"(,"googleReachable":true,"targets":[],"probeVersion":3})",
         R"({"localProxyReady":true,"domesticReachable":true,"globalReachable":true,"googleReachable":true,"targets":[],)"
         R"("lastProbeAt":null,"failureReason":null})"},
        {"[true,true,true,true,[],null]", "error: invalid length 6, expected struct ProbeResult with 7 elements"},
        {R"([true,false,false,false,[],"t","Domestic reachability probe failed"])",
         R"({"localProxyReady":true,"domesticReachable":false,"globalReachable":false,"googleReachable":false,"targets":[],)"
         R"("lastProbeAt":"t","failureReason":"Domestic reachability probe failed"})"},
        {"[true,true,true,true,[],null,null,null]", "error: invalid length 8, expected fewer elements in array"},
        {"null", "error: invalid type: null, expected struct ProbeResult"},
        // A failing target fails the result.
        {"{" + flags + R"(,"googleReachable":true,"targets":[{"key":"k","reachable":true}]})", "error: missing field `url`"},
    });
    // The limits follow the member types: 65535 is the last status code that fits in 16 bits,
    // 65536 is refused, and a latency may not be negative. As with the result, an object may omit
    // the optional members while an array of five elements is too short.
    expect_value_reads<ProbeTargetStatus>({
        {R"({"key":"k","url":"u","reachable":false})",
         R"({"key":"k","url":"u","reachable":false,"statusCode":null,"latencyMs":null,"error":null})"},
        {R"({"url":"u","reachable":false})", "error: missing field `key`"},
        {R"({"key":"k","url":"u"})", "error: missing field `reachable`"},
        {R"({"key":"k","url":"u","reachable":true,"statusCode":65535})",
         R"({"key":"k","url":"u","reachable":true,"statusCode":65535,"latencyMs":null,"error":null})"},
        {R"({"key":"k","url":"u","reachable":true,"statusCode":65536})", "error: invalid value: integer `65536`, expected u16"},
        {R"({"key":"k","url":"u","reachable":true,"latencyMs":-1})", "error: invalid value: integer `-1`, expected u128"},
        {R"(["k","u",true,null,null])", "error: invalid length 5, expected struct ProbeTargetStatus with 6 elements"},
        {R"(["k","u",true,200,12,null])",
         R"({"key":"k","url":"u","reachable":true,"statusCode":200,"latencyMs":12,"error":null})"},
        {R"(["k","u",true,200,12,null,null])", "error: invalid length 7, expected fewer elements in array"},
    });
    // The index is the zero-based place in the declared order: localProxyReady is 0, the three
    // reachability flags are 1 to 3, and targets is 4. Moving a member changes its index. A name
    // with different case yields no index and counts as unknown.
    EXPECT_EQ(ProbeResult::identify_field("targets"), 4u);
    EXPECT_EQ(ProbeResult::identify_field("Targets"), std::nullopt);
}

// The two readers treat a repeated key differently. The text reader sees both keys and refuses the
// second, at column 41 here: brace 1, key 17, colon 1, true 4, comma 1, key 17. It does so before
// it can notice that the other required members are missing.
TEST(ProbeResult, TextReaderPlacesDuplicateKeys) {
    // The second key is reported just past its closing quote.
    EXPECT_EQ(from_text<ProbeResult>(R"({"localProxyReady":true,"localProxyReady":false})"),
              "error: duplicate field `localProxyReady` at line 1 column 41");
    // A parsed value has already kept the last of the two.
    json::Value v = json::Value::parse(
        R"({"localProxyReady":true,"domesticReachable":false,"globalReachable":false,"googleReachable":false,)"
        R"("targets":[],"localProxyReady":false})");
    // The object had true first and false last, so false shows that the later one won. A caller
    // that needs duplicates refused has to read from text, since the value no longer carries a
    // trace of them.
    EXPECT_FALSE(ProbeResult::from_value(v).value().local_proxy_ready);
}

// The checks have a fixed priority: domestic, then global, then google. The first false flag
// decides the text, so for domestic true, global false and google true the answer is the
// international one. No reason is given when the three flags are true.
TEST(ProbeResult, FailureReasonNamesTheFirstFailedCheck) {
    struct Row {
        bool domestic, global, google;
        std::optional<std::string> reason;
    };
    // The rows pair each failure with later flags both true and false where there are later flags.
    // That shows the later flags do not change the reason once an earlier check has failed.
    const std::vector<Row> rows = {
        {false, false, false, "Domestic reachability probe failed"},
        {false, true, true, "Domestic reachability probe failed"},
        {true, false, false, "International reachability probe failed"},
        {true, false, true, "International reachability probe failed"},
        {true, true, false, "Google reachability probe failed"},
        {true, true, true, std::nullopt},
    };
    for (const auto& row : rows) {
        ProbeResult r;
        r.domestic_reachable = row.domestic;
        r.global_reachable = row.global;
        r.google_reachable = row.google;
        // The message prints a bool as a word, so the row with true, false, true appears in a
        // failure as "truefalsetrue", in the order domestic, global, google.
        SCOPED_TRACE(testing::Message() << row.domestic << row.global << row.google);
        // Both sides are optional texts, so the row without a reason needs an empty optional. An
        // empty string would not be equal to it.
        EXPECT_EQ(probe_failure_reason(r), row.reason);
        r.local_proxy_ready = true;  // takes no part
        EXPECT_EQ(probe_failure_reason(r), row.reason);
    }
    // Nothing probed at all: the domestic check is the one that failed.
    EXPECT_EQ(probe_failure_reason(ProbeResult{}), "Domestic reachability probe failed");
}

// ---------------------------------------------------------------------------
// Startup timing

TEST(StartupTiming, FormsInDeclaredAndKeyOrder) {
    // Each number is the member's place in the declared order, so a swap of two members would show
    // in the text. Place 9, stdio_prepare_ms, is left unset to get a null among the numbers, and
    // place 13 is the failure reason, a text.
    StartupTiming t;
    t.baseline_check_ms = 1;
    t.pre_dns_cleanup_ms = 2;
    t.base_network_ms = 3;
    t.dns_plan_ms = 4;
    t.routing_rules_ms = 5;
    t.prelaunch_cleanup_ms = 6;
    t.kernel_spawn_ms = 7;
    t.config_check_ms = 8;
    t.ports_ready_ms = 10;
    t.tun_ready_ms = 11;
    t.route_sync_ms = 12;
    t.ipv6_route_failure_reason = "no_ipv6_route";
    t.total_connect_ms = 14;
    EXPECT_EQ(t.serialize(),
              R"({"baselineCheckMs":1,"preDnsCleanupMs":2,"baseNetworkMs":3,"dnsPlanMs":4,"routingRulesMs":5,)"
              R"("prelaunchCleanupMs":6,"kernelSpawnMs":7,"configCheckMs":8,"stdioPrepareMs":null,"portsReadyMs":10,)"
              R"("tunReadyMs":11,"routeSyncMs":12,"ipv6RouteFailureReason":"no_ipv6_route","totalConnectMs":14})");
    // Byte order puts "baseNetworkMs" before "baselineCheckMs" ('N' < 'l').
    EXPECT_EQ(value_text(t),
              R"({"baseNetworkMs":3,"baselineCheckMs":1,"configCheckMs":8,"dnsPlanMs":4,)"
              R"("ipv6RouteFailureReason":"no_ipv6_route","kernelSpawnMs":7,"portsReadyMs":10,"preDnsCleanupMs":2,)"
              R"("prelaunchCleanupMs":6,"routeSyncMs":12,"routingRulesMs":5,"stdioPrepareMs":null,"totalConnectMs":14,"tunReadyMs":11})");
    // The indented text is read by key, and the array below it by position. The array must
    // therefore have its null at place 9 and the reason at place 13 to give the same record.
    EXPECT_EQ(StartupTiming::deserialize(t.serialize_pretty()).value(), t);
    EXPECT_EQ(StartupTiming::from_value(json::Value::parse(R"([1,2,3,4,5,6,7,8,null,10,11,12,"no_ipv6_route",14])")).value(), t);
}

TEST(StartupTiming, EveryMemberDefaultsAndNullMeansNoTiming) {
    // The defaults are of two kinds. configCheckMs, stdioPrepareMs and ipv6RouteFailureReason
    // start as null, meaning no value, while the other timings start as 0. A reader of the output
    // can tell an absent config check from one that took 0 ms.
    const std::string zero =
        R"({"baselineCheckMs":0,"preDnsCleanupMs":0,"baseNetworkMs":0,"dnsPlanMs":0,"routingRulesMs":0,)"
        R"("prelaunchCleanupMs":0,"kernelSpawnMs":0,"configCheckMs":null,"stdioPrepareMs":null,"portsReadyMs":0,)"
        R"("tunReadyMs":0,"routeSyncMs":0,"ipv6RouteFailureReason":null,"totalConnectMs":0})";
    EXPECT_EQ(StartupTiming{}.serialize(), zero);
    // Unlike a probe result, this record also takes a short array: [5,6] fills the first two
    // members and defaults the rest, and [] gives the default record. More than fourteen elements
    // are still refused. A negative number fails as an invalid value and 1.5 as an invalid type,
    // since the timings are unsigned whole numbers.
    expect_value_reads<StartupTiming>({
        {"{}", zero},
        {"[]", zero},
        {R"({"configCheckMs":null,"stdioPrepareMs":null,"ipv6RouteFailureReason":null})", zero},
        {R"({"totalConnectMs":900,"unknown":[1]})",
         R"({"baselineCheckMs":0,"preDnsCleanupMs":0,"baseNetworkMs":0,"dnsPlanMs":0,"routingRulesMs":0,)"
         R"("prelaunchCleanupMs":0,"kernelSpawnMs":0,"configCheckMs":null,"stdioPrepareMs":null,"portsReadyMs":0,)"
         R"("tunReadyMs":0,"routeSyncMs":0,"ipv6RouteFailureReason":null,"totalConnectMs":900})"},
        {"[5,6]",
         R"({"baselineCheckMs":5,"preDnsCleanupMs":6,"baseNetworkMs":0,"dnsPlanMs":0,"routingRulesMs":0,)"
         R"("prelaunchCleanupMs":0,"kernelSpawnMs":0,"configCheckMs":null,"stdioPrepareMs":null,"portsReadyMs":0,)"
         R"("tunReadyMs":0,"routeSyncMs":0,"ipv6RouteFailureReason":null,"totalConnectMs":0})"},
        {"[0,0,0,0,0,0,0,null,null,0,0,0,null,0]", zero},
        {"[0,0,0,0,0,0,0,null,null,0,0,0,null,0,0]", "error: invalid length 15, expected fewer elements in array"},
        {R"({"totalConnectMs":-5})", "error: invalid value: integer `-5`, expected u64"},
        {R"({"dnsPlanMs":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
    });
    EXPECT_EQ(from_text<StartupTiming>("{}"), zero);

    // Where the runtime holds a timing it is optional: null is no timing at all.
    using OptionalTiming = json::kind::Optional<json::kind::Record<StartupTiming>>;
    // The result has two layers. The outer one says whether the read succeeded and the inner one
    // whether there is a timing. Null succeeds and leaves the inner one empty, so a caller has to
    // test both before using the timing.
    auto none = OptionalTiming::from_value(nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // An empty object is a timing that is present with its defaults, which is not the same as
    // null. The two dereferences below go through the read result first and the optional second,
    // and the assertions before them guard both steps.
    auto some = OptionalTiming::from_value(json::Value::object());
    ASSERT_TRUE(some);
    ASSERT_TRUE(some->has_value());
    EXPECT_EQ(**some, StartupTiming{});
}

// ---------------------------------------------------------------------------
// Attempt trace

TEST(RuntimeAttemptTrace, EmptyObjectIsTheEmptyTrace) {
    // No member of the trace is required, so an empty object reads as the default trace from a
    // value and from text. The text reader also accepts blanks around the document.
    EXPECT_EQ(RuntimeAttemptTrace::from_value(json::Value::object()).value(), RuntimeAttemptTrace{});
    EXPECT_EQ(RuntimeAttemptTrace::deserialize(" {} ").value(), RuntimeAttemptTrace{});
    // Fifteen keys, fourteen of them null (not false, not 0) and the events an empty array.
    EXPECT_EQ(RuntimeAttemptTrace{}.serialize(),
              R"({"attemptId":null,"operationId":null,"owner":null,"startedAt":null,"finishedAt":null,"finalStatus":null,)"
              R"("finalError":null,"nodeFingerprint":null,"startCause":null,"operationKind":null,"intentRevision":null,)"
              R"("appliedIntentRevision":null,"uiTransitionSurfaced":null,"sessionPreservedDuringRecovery":null,"events":[]})");
    // The indented form lists the same fifteen members in the declared order. The empty events
    // stay on one line, and there is no line feed after the closing brace.
    EXPECT_EQ(RuntimeAttemptTrace{}.serialize_pretty(),
              "{\n"
              "  \"attemptId\": null,\n"
              "  \"operationId\": null,\n"
              "  \"owner\": null,\n"
              "  \"startedAt\": null,\n"
              "  \"finishedAt\": null,\n"
              "  \"finalStatus\": null,\n"
              "  \"finalError\": null,\n"
              "  \"nodeFingerprint\": null,\n"
              "  \"startCause\": null,\n"
              "  \"operationKind\": null,\n"
              "  \"intentRevision\": null,\n"
              "  \"appliedIntentRevision\": null,\n"
              "  \"uiTransitionSurfaced\": null,\n"
              "  \"sessionPreservedDuringRecovery\": null,\n"
              "  \"events\": []\n"
              "}");
    // In the value form the keys are sorted, so events moves from the end to third place, after
    // appliedIntentRevision and attemptId.
    EXPECT_EQ(value_text(RuntimeAttemptTrace{}),
              R"({"appliedIntentRevision":null,"attemptId":null,"events":[],"finalError":null,"finalStatus":null,)"
              R"("finishedAt":null,"intentRevision":null,"nodeFingerprint":null,"operationId":null,"operationKind":null,)"
              R"("owner":null,"sessionPreservedDuringRecovery":null,"startCause":null,"startedAt":null,"uiTransitionSurfaced":null})");
}

TEST(RuntimeAttemptTrace, FileLayoutWithEvents) {
    // finished_at, final_status, final_error and session_preserved_during_recovery are left unset
    // on purpose of the expected text, which then shows null between filled members.
    RuntimeAttemptTrace trace;
    trace.attempt_id = "20240501100000.120-4242";
    trace.operation_id = "op-1";
    trace.owner = "runtime-host";
    trace.started_at = "2024-05-01T10:00:00.120+00:00";
    trace.node_fingerprint = "fp";
    trace.start_cause = "initial";
    trace.operation_kind = "connect";
    trace.intent_revision = 7;
    // The applied revision differs from the intended one, 6 against 7, so the text would change if
    // the writer mixed up the two members.
    trace.applied_intent_revision = 6;
    // False is set explicitly because it differs from unset: the text has false here and null for
    // sessionPreservedDuringRecovery, which is also an optional flag.
    trace.ui_transition_surfaced = false;
    RuntimeAttemptEvent ports;
    ports.at = "2024-05-01T10:00:00.500+00:00";
    ports.stage = "ports";
    ports.status = "ok";
    ports.message = "local ports ready";
    // The input has port before listener and the expected file has listener first. The details
    // lose their own key order when they are parsed, while the event around them keeps its
    // declared order.
    ports.details = json::Value::parse(R"({"port":7890,"listener":"mixed"})");
    // This event gets no details. They are written as null, not dropped, so both events in the
    // file have the same five keys.
    RuntimeAttemptEvent probe;
    probe.at = "2024-05-01T10:00:01+00:00";
    probe.stage = "probe";
    probe.status = "failed";
    probe.message = "probe failed";
    trace.events = {ports, probe};
    // The details are a parsed value: their members come in key order.
    const std::string file =
        "{\n"
        "  \"attemptId\": \"20240501100000.120-4242\",\n"
        "  \"operationId\": \"op-1\",\n"
        "  \"owner\": \"runtime-host\",\n"
        "  \"startedAt\": \"2024-05-01T10:00:00.120+00:00\",\n"
        "  \"finishedAt\": null,\n"
        "  \"finalStatus\": null,\n"
        "  \"finalError\": null,\n"
        "  \"nodeFingerprint\": \"fp\",\n"
        "  \"startCause\": \"initial\",\n"
        "  \"operationKind\": \"connect\",\n"
        "  \"intentRevision\": 7,\n"
        "  \"appliedIntentRevision\": 6,\n"
        "  \"uiTransitionSurfaced\": false,\n"
        "  \"sessionPreservedDuringRecovery\": null,\n"
        "  \"events\": [\n"
        "    {\n"
        "      \"at\": \"2024-05-01T10:00:00.500+00:00\",\n"
        "      \"stage\": \"ports\",\n"
        "      \"status\": \"ok\",\n"
        "      \"message\": \"local ports ready\",\n"
        "      \"details\": {\n"
        "        \"listener\": \"mixed\",\n"
        "        \"port\": 7890\n"
        "      }\n"
        "    },\n"
        "    {\n"
        "      \"at\": \"2024-05-01T10:00:01+00:00\",\n"
        "      \"stage\": \"probe\",\n"
        "      \"status\": \"failed\",\n"
        "      \"message\": \"probe failed\",\n"
        "      \"details\": null\n"
        "    }\n"
        "  ]\n"
        "}";
    // The whole text is compared, so this pins the order, the indentation and the null members at
    // once. The text ends at the brace, without a line feed.
    EXPECT_EQ(trace.serialize_pretty(), file);
    // A line feed added after the closing brace does not disturb the reader, so a file that ends
    // in one can be read back without trimming.
    EXPECT_EQ(RuntimeAttemptTrace::deserialize(file + "\n").value(), trace);
    // The first read takes the value form built from the record, the second a value parsed from
    // its compact text. Both must lead to the same trace, including the nested details.
    EXPECT_EQ(RuntimeAttemptTrace::from_value(trace.to_value().value()).value(), trace);
    EXPECT_EQ(RuntimeAttemptTrace::from_value(json::Value::parse(trace.serialize())).value(), trace);
}

TEST(RuntimeAttemptTrace, ReaderDefaultsAndFailures) {
    const std::string empty = RuntimeAttemptTrace{}.serialize();
    // Builds an array one element too long: fourteen nulls for the members before events, an empty
    // array for events at place 15, and one surplus null. The nulls must come first because the
    // reader takes elements by position and events does not accept null.
    std::string sixteen = "[";
    for (int i = 0; i < 14; ++i) sixteen += "null,";
    sixteen += "[],null]";
    // The row built with substr cuts the last six characters, the text ",null]", and closes the
    // array again, which leaves exactly fifteen elements. A short array is also accepted, so
    // ["a1"] sets the attempt id alone. Although events may be missing, a null in its place is
    // refused, and one event without its message fails the whole trace.
    expect_value_reads<RuntimeAttemptTrace>({
        {R"({"owner":null,"uiTransitionSurfaced":null,"events":[],"addedLater":{"x":1}})", empty},
        {R"({"events":{}})", "error: invalid type: map, expected a sequence"},
        {R"({"events":null})", "error: invalid type: null, expected a sequence"},
        {R"({"intentRevision":-1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"uiTransitionSurfaced":"false"})", "error: invalid type: string \"false\", expected a boolean"},
        {R"(["a1"])",
         R"({"attemptId":"a1","operationId":null,"owner":null,"startedAt":null,"finishedAt":null,"finalStatus":null,)"
         R"("finalError":null,"nodeFingerprint":null,"startCause":null,"operationKind":null,"intentRevision":null,)"
         R"("appliedIntentRevision":null,"uiTransitionSurfaced":null,"sessionPreservedDuringRecovery":null,"events":[]})"},
        {sixteen.substr(0, sixteen.size() - 6) + "]", empty},
        {sixteen, "error: invalid length 16, expected fewer elements in array"},
        {R"({"events":[{"at":"t","stage":"s","status":"ok"}]})", "error: missing field `message`"},
        {"7", "error: invalid type: integer `7`, expected struct RuntimeAttemptTrace"},
    });
    // From text, a surplus element is reported where it begins.
    EXPECT_EQ(from_text<RuntimeAttemptTrace>(sixteen),
              "error: trailing characters at line 1 column " + std::to_string(sixteen.rfind("null") + 1));
    // An object in place of the events is reported before its brace.
    EXPECT_EQ(from_text<RuntimeAttemptTrace>(R"({"events":{}})"),
              "error: invalid type: map, expected a sequence at line 1 column 10");
    // Column 20 is the closing quote of the second key: brace 1, key 7, colon 1, "a" 3, comma 1,
    // key 7. The second value has not been read at that point.
    EXPECT_EQ(from_text<RuntimeAttemptTrace>(R"({"owner":"a","owner":"b"})"),
              "error: duplicate field `owner` at line 1 column 20");
    // The same document goes through a parsed value here. The parser has kept the later owner, so
    // the read succeeds with "b" where the text reader refuses.
    EXPECT_EQ(RuntimeAttemptTrace::from_value(json::Value::parse(R"({"owner":"a","owner":"b"})")).value().owner, "b");
}

TEST(RuntimeAttemptEvent, RequiredMembersAndDetails) {
    // The first four members are required and details is not. The array form follows the same
    // rule: four elements are enough, three are too few, and six are too many. Numbers, texts and
    // nested objects pass through details unchanged, whereas the other members must be strings.
    expect_value_reads<RuntimeAttemptEvent>({
        {R"({"stage":"s","status":"ok","message":"m"})", "error: missing field `at`"},
        {R"({"at":"t","status":"ok","message":"m"})", "error: missing field `stage`"},
        {R"({"at":"t","stage":"s","message":"m"})", "error: missing field `status`"},
        {R"({"at":"t","stage":"s","status":"ok"})", "error: missing field `message`"},
        {R"({"at":"t","stage":"s","status":"ok","message":"m","extra":1})",
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":null})"},
        // Four elements: the details are absent and written back as null.
        {R"(["t","s","ok","m"])", R"({"at":"t","stage":"s","status":"ok","message":"m","details":null})"},
        {R"(["t","s","ok"])", "error: invalid length 3, expected struct RuntimeAttemptEvent with 5 elements"},
        {R"(["t","s","ok","m",{"k":[1,2.5,"x"]}])",
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":{"k":[1,2.5,"x"]}})"},
        {R"(["t","s","ok","m",null,null])", "error: invalid length 6, expected fewer elements in array"},
        // Details are carried as they are, whatever their type.
        {R"({"at":"t","stage":"s","status":"ok","message":"m","details":-3})",
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":-3})"},
        {R"({"at":"t","stage":"s","status":"ok","message":"m","details":"why"})",
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":"why"})"},
        {R"({"at":5,"stage":"s","status":"ok","message":"m"})", "error: invalid type: integer `5`, expected a string"},
    });
    // The written text cannot tell absent details from null, so this looks at the member itself. A
    // missing fifth element leaves the optional empty.
    auto four = RuntimeAttemptEvent::from_value(json::Value::parse(R"(["t","s","ok","m"])"));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->details, std::nullopt);
    // From text the missing member is reported just past the closing brace.
    const std::string no_message = R"({"at":"t","stage":"s","status":"ok"})";
    // A missing member is known when the object ends and not before, because a later key could
    // still supply it. The whole text has been consumed by then, so the column equals its length.
    EXPECT_EQ(from_text<RuntimeAttemptEvent>(no_message),
              "error: missing field `message` at line 1 column " + std::to_string(no_message.size()));
}

TEST(RuntimeAttemptTrace, OperationKindForEachStartCause) {
    // The match is on the exact name. "Initial" fails on its case, and "recovery" fails although
    // three of the known causes end in it. Two causes share the kind "connect". An unknown or
    // empty cause gives no kind, so a caller has to handle the empty optional.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"initial", "connect"},
        {"intent-change", "connect"},
        {"node-switch", "switch"},
        {"network-change", "reconnect"},
        {"process-exit-recovery", "recover-process"},
        {"port-health-recovery", "recover-listeners"},
        {"error-recovery", "recover-error"},
        {"Initial", std::nullopt},
        {"", std::nullopt},
        {"recovery", std::nullopt},
    };
    for (const auto& [cause, kind] : rows) {
        // The cause goes into the failure output, because a bare mismatch of two optional texts
        // would not say which row of the loop it came from.
        SCOPED_TRACE(cause);
        EXPECT_EQ(operation_kind_for(cause), kind);
    }
}

// ---------------------------------------------------------------------------
// Routing rules

TEST(RoutingRuleBundle, DefaultsAndTheOneRuleBundle) {
    // A bundle needs no member at all. The same text is expected from a default record, from the
    // value reader and from the text reader, so the three cannot drift apart in their defaults.
    const std::string default_bundle = R"({"version":null,"updatedAt":null,"rules":[]})";
    EXPECT_EQ(RoutingRuleBundle{}.serialize(), default_bundle);
    EXPECT_EQ(from_value<RoutingRuleBundle>("{}"), default_bundle);
    EXPECT_EQ(from_text<RoutingRuleBundle>("{}"), default_bundle);

    // The shortest rule the reader accepts: id and outboundTag are required, as the failures
    // further down show, and the other five members take defaults.
    auto bundle = RoutingRuleBundle::deserialize(R"({"rules":[{"id":"r1","outboundTag":"selected-proxy"}]})");
    ASSERT_TRUE(bundle) << bundle.error();
    // The size has to be asserted before the first element is taken. With an empty list the access
    // below would be undefined, so the test must stop here instead of going on.
    ASSERT_EQ(bundle->rules.size(), 1u);
    const KernelRoutingRule& rule = bundle->rules[0];
    // A rule that does not mention enabled is on. The default for this flag is true, unlike the
    // flags of a probe result, so a rule has to say false to be switched off.
    EXPECT_TRUE(rule.enabled);
    EXPECT_TRUE(rule.domain.empty());
    EXPECT_TRUE(rule.ip.empty());
    EXPECT_EQ(rule.port, std::nullopt);
    EXPECT_EQ(rule.network, std::nullopt);
    EXPECT_EQ(rule.outbound_tag, RuleOutbound::SelectedProxy);
    // Writing the bundle spells out the defaults that were filled in. The two-key rule that was
    // read comes back with seven keys, so reading and writing again does not preserve the input
    // text.
    EXPECT_EQ(bundle->serialize(),
              R"({"version":null,"updatedAt":null,"rules":[{"id":"r1","enabled":true,"domain":[],"ip":[],"port":null,)"
              R"("network":null,"outboundTag":"selected-proxy"}]})");
}

TEST(RoutingRuleBundle, FileFormOfRoutingRulesJson) {
    // The two rules complement each other: the first has domains and a network, the second has
    // addresses and a port. Each list and each optional member thus appears once filled and once
    // empty in the file.
    RoutingRuleBundle bundle;
    bundle.version = "2024.05.01";
    bundle.updated_at = "2024-05-01T00:00:00Z";
    KernelRoutingRule rule;
    rule.id = "cn-direct";
    rule.domain = {"full:example.cn", "domain:example.org"};
    rule.network = "tcp";
    rule.outbound_tag = RuleOutbound::Direct;
    KernelRoutingRule ads;
    ads.id = "ads";
    // The first rule relies on the default of true, so this one has to set false to show both
    // states in the text.
    ads.enabled = false;
    ads.ip = {"203.0.113.0/24"};
    ads.port = "443";
    ads.outbound_tag = RuleOutbound::Blocked;
    // The order of the list is the order in the file. Sorting applies to keys of objects in the
    // value form, and the elements of an array stay where they are.
    bundle.rules = {rule, ads};
    // The whole of routing-rules.json: no line feed after the closing brace.
    const std::string file =
        "{\n"
        "  \"version\": \"2024.05.01\",\n"
        "  \"updatedAt\": \"2024-05-01T00:00:00Z\",\n"
        "  \"rules\": [\n"
        "    {\n"
        "      \"id\": \"cn-direct\",\n"
        "      \"enabled\": true,\n"
        "      \"domain\": [\n"
        "        \"full:example.cn\",\n"
        "        \"domain:example.org\"\n"
        "      ],\n"
        "      \"ip\": [],\n"
        "      \"port\": null,\n"
        "      \"network\": \"tcp\",\n"
        "      \"outboundTag\": \"direct\"\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"ads\",\n"
        "      \"enabled\": false,\n"
        "      \"domain\": [],\n"
        "      \"ip\": [\n"
        "        \"203.0.113.0/24\"\n"
        "      ],\n"
        "      \"port\": \"443\",\n"
        "      \"network\": null,\n"
        "      \"outboundTag\": \"blocked\"\n"
        "    }\n"
        "  ]\n"
        "}";
    // The layout is compared in full. A filled list takes one line for each element, and an empty
    // one stays on the line of its key as [].
    EXPECT_EQ(bundle.serialize_pretty(), file);
    EXPECT_EQ(RoutingRuleBundle::deserialize(file).value(), bundle);
    EXPECT_EQ(RoutingRuleBundle::from_value(bundle.to_value().value()).value(), bundle);
    // Sorting reaches into each rule: domain comes first, and port comes last, after outboundTag.
    // At the top level rules moves ahead of updatedAt and version.
    EXPECT_EQ(value_text(bundle),
              R"({"rules":[{"domain":["full:example.cn","domain:example.org"],"enabled":true,"id":"cn-direct","ip":[],)"
              R"("network":"tcp","outboundTag":"direct","port":null},{"domain":[],"enabled":false,"id":"ads",)"
              R"("ip":["203.0.113.0/24"],"network":null,"outboundTag":"blocked","port":"443"}],)"
              R"("updatedAt":"2024-05-01T00:00:00Z","version":"2024.05.01"})");
}

TEST(RoutingRuleBundle, OneBadRuleRefusesTheBundle) {
    // A valid rule placed before the bad one. It shows that the reader does not return the rules
    // it has already accepted when a later one fails.
    const std::string good = R"({"id":"r1","outboundTag":"direct"})";
    const std::string unknown = "error: unknown variant `proxy`, expected one of `direct`, `selected-proxy`, `blocked`";
    // The outbound names are case-sensitive, and a one-key object with null, such as
    // {"blocked":null}, is accepted for the plain name. The bundle takes a short array, but a rule
    // given as an array needs seven elements, because its last place is the required outboundTag.
    // A single text is not accepted where a list of domains is expected.
    expect_value_reads<RoutingRuleBundle>({
        {R"({"rules":[)" + good + R"(,{"id":"r2","outboundTag":"proxy"}]})", unknown},
        {R"({"rules":[)" + good + R"(,{"outboundTag":"direct"}]})", "error: missing field `id`"},
        {R"({"rules":[)" + good + R"(,{"id":"r2"}]})", "error: missing field `outboundTag`"},
        {R"({"rules":[{"id":"r1","outboundTag":"Direct"}]})",
         "error: unknown variant `Direct`, expected one of `direct`, `selected-proxy`, `blocked`"},
        {R"({"rules":[{"id":"r1","outboundTag":{"blocked":null}}]})",
         R"({"version":null,"updatedAt":null,"rules":[{"id":"r1","enabled":true,"domain":[],"ip":[],"port":null,)"
         R"("network":null,"outboundTag":"blocked"}]})"},
        {R"({"rules":[{"id":"r1","outboundTag":"direct","domain":"example.com"}]})",
         "error: invalid type: string \"example.com\", expected a sequence"},
        {R"({"rules":null})", "error: invalid type: null, expected a sequence"},
        {R"(["v1"])", R"({"version":"v1","updatedAt":null,"rules":[]})"},
        {R"([null,null,[],null])", "error: invalid length 4, expected fewer elements in array"},
        {R"({"rules":[["r1",true,[],[],null,null]]})",
         "error: invalid length 6, expected struct KernelRoutingRule with 7 elements"},
        {R"({"rules":[["r1",false,["d"],[],"53","udp","blocked"]]})",
         R"({"version":null,"updatedAt":null,"rules":[{"id":"r1","enabled":false,"domain":["d"],"ip":[],"port":"53",)"
         R"("network":"udp","outboundTag":"blocked"}]})"},
    });
    // routing-rules.json read from text: the failure says where.
    const std::string file =
        "{\n"
        "  \"version\": \"1\",\n"
        "  \"rules\": [\n"
        "    {\"id\": \"r1\", \"outboundTag\": \"proxy\"}\n"
        "  ]\n"
        "}";
    // The message is the same as from the value reader, with the place added. Column 39 is the
    // closing quote of "proxy": four blanks and the brace make 5, the id member with its comma and
    // blank reaches 17, the next key with colon and blank reaches 32, and the name takes 7.
    EXPECT_EQ(from_text<RoutingRuleBundle>(file), unknown + " at line 4 column 39");
}

TEST(RoutingRuleState, DefaultStateAndReaderDefaults) {
    // The source defaults to the text "none", not to null. The other texts that may be missing are
    // null, the flag is false, the count is 0 and both lists are empty.
    const std::string default_state =
        R"({"activeSource":"none","activeVersion":null,"activeFilePath":null,"seedFilePath":null,"remoteUrl":null,)"
        R"("remoteApplied":false,"lastSyncedAt":null,"lastError":null,"controlPlaneDirectDomains":[],"geodataVersion":null,)"
        R"("compiledRuleCount":0,"compiledRuleSummary":[]})";
    EXPECT_EQ(RoutingRuleState{}.serialize(), default_state);
    EXPECT_EQ(from_text<RoutingRuleState>("{}"), default_state);
    // Left open without its bracket, this holds the twelve members in order. A row adds "]" for
    // the complete array or ",null]" for the thirteenth element that the reader refuses.
    std::string thirteen = R"(["seed",null,null,null,null,false,null,null,[],null,0,[])";
    // The largest count accepted is 2^64 - 1. One more has already become a floating point number
    // in the parsed value, so it fails as a wrong type and not as a number out of range. Short
    // arrays are accepted, and null is refused for activeSource because that member is a plain
    // text and not an optional one.
    expect_value_reads<RoutingRuleState>({
        {"{}", default_state},
        {"[]", default_state},
        {R"(["seed"])",
         R"({"activeSource":"seed","activeVersion":null,"activeFilePath":null,"seedFilePath":null,"remoteUrl":null,)"
         R"("remoteApplied":false,"lastSyncedAt":null,"lastError":null,"controlPlaneDirectDomains":[],"geodataVersion":null,)"
         R"("compiledRuleCount":0,"compiledRuleSummary":[]})"},
        {thirteen + "]",
         R"({"activeSource":"seed","activeVersion":null,"activeFilePath":null,"seedFilePath":null,"remoteUrl":null,)"
         R"("remoteApplied":false,"lastSyncedAt":null,"lastError":null,"controlPlaneDirectDomains":[],"geodataVersion":null,)"
         R"("compiledRuleCount":0,"compiledRuleSummary":[]})"},
        {thirteen + ",null]", "error: invalid length 13, expected fewer elements in array"},
        {R"({"activeSource":null})", "error: invalid type: null, expected a string"},
        {R"({"compiledRuleCount":18446744073709551615})",
         R"({"activeSource":"none","activeVersion":null,"activeFilePath":null,"seedFilePath":null,"remoteUrl":null,)"
         R"("remoteApplied":false,"lastSyncedAt":null,"lastError":null,"controlPlaneDirectDomains":[],"geodataVersion":null,)"
         R"("compiledRuleCount":18446744073709551615,"compiledRuleSummary":[]})"},
        {R"({"compiledRuleCount":-1})", "error: invalid value: integer `-1`, expected usize"},
        {R"({"compiledRuleCount":2.5})", "error: invalid type: floating point `2.5`, expected usize"},
        {R"({"compiledRuleCount":18446744073709551616})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected usize"},
    });
    // The text reader gives the same floating point message here, whereas the 128-bit latency
    // reports a number out of range at its own limit. Column 41 is the last digit: brace 1, key
    // 19, colon 1 and 20 digits.
    EXPECT_EQ(from_text<RoutingRuleState>(R"({"compiledRuleCount":18446744073709551616})"),
              "error: invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 41");
}

TEST(RoutingRuleState, ValueFormInKeyOrder) {
    RoutingRuleState s;
    s.active_source = "remote";
    s.active_version = "2024.05.01";
    // Each pair of backslashes in this literal is one backslash in the path. The JSON text doubles
    // it again, which is why the raw strings below contain two where the path has one.
    s.active_file_path = "C:\\ProgramData\\Pyrrox\\core\\routing-rules.json";
    s.remote_url = "https://rules.example.com/routing-rules.json";
    s.remote_applied = true;
    s.last_synced_at = "2024-05-01T10:00:00+00:00";
    s.control_plane_direct_domains = {"domain:api.example.com", "full:api.example.com"};
    s.geodata_version = "20240501";
    // The count is 3 while the summary below has one line. The record writes and reads both as
    // given and does not check one against the other, so whoever fills them must keep them in
    // step.
    s.compiled_rule_count = 3;
    s.compiled_rule_summary = {"direct domains=2 ips=0 port=- network=tcp"};
    EXPECT_EQ(s.serialize(),
              R"({"activeSource":"remote","activeVersion":"2024.05.01",)"
              R"("activeFilePath":"C:\\ProgramData\\Pyrrox\\core\\routing-rules.json","seedFilePath":null,)"
              R"("remoteUrl":"https://rules.example.com/routing-rules.json","remoteApplied":true,)"
              R"("lastSyncedAt":"2024-05-01T10:00:00+00:00","lastError":null,)"
              R"("controlPlaneDirectDomains":["domain:api.example.com","full:api.example.com"],"geodataVersion":"20240501",)"
              R"("compiledRuleCount":3,"compiledRuleSummary":["direct domains=2 ips=0 port=- network=tcp"]})");
    // Keys compare byte by byte, so activeFilePath comes before activeSource ('F' < 'S'), and
    // lastError before lastSyncedAt ('E' < 'S').
    EXPECT_EQ(value_text(s),
              R"({"activeFilePath":"C:\\ProgramData\\Pyrrox\\core\\routing-rules.json","activeSource":"remote",)"
              R"("activeVersion":"2024.05.01","compiledRuleCount":3,)"
              R"("compiledRuleSummary":["direct domains=2 ips=0 port=- network=tcp"],)"
              R"("controlPlaneDirectDomains":["domain:api.example.com","full:api.example.com"],"geodataVersion":"20240501",)"
              R"("lastError":null,"lastSyncedAt":"2024-05-01T10:00:00+00:00","remoteApplied":true,)"
              R"("remoteUrl":"https://rules.example.com/routing-rules.json","seedFilePath":null})");
    EXPECT_EQ(RoutingRuleState::deserialize(s.serialize_pretty()).value(), s);
    EXPECT_EQ(RoutingRuleState::from_value(s.to_value().value()).value(), s);
}

TEST(RoutingRuleState, CompiledRuleSummaryLine) {
    // Makes a rule from counts instead of contents. The summary line shows how many domains and
    // addresses there are, so the same text repeated is enough, and the id does not appear in the
    // line at all.
    auto rule = [](RuleOutbound outbound, std::size_t domains, std::size_t ips, std::optional<std::string> port,
                   std::optional<std::string> network) {
        KernelRoutingRule r;
        r.id = "r";
        r.outbound_tag = outbound;
        r.domain.assign(domains, "domain:example.com");
        r.ip.assign(ips, "10.0.0.0/8");
        r.port = std::move(port);
        r.network = std::move(network);
        return r;
    };
    // The line has a fixed order: outbound name, number of domains, number of addresses, port,
    // network. Two domains with no port and network "tcp" give the text below, with "-" for the
    // absent port.
    EXPECT_EQ(compiled_rule_summary_line(rule(RuleOutbound::Direct, 2, 0, std::nullopt, "tcp")),
              "direct domains=2 ips=0 port=- network=tcp");
    // The outbound is shown by its written name, with the hyphen of "selected-proxy", and not by
    // the name of the enumerator.
    EXPECT_EQ(compiled_rule_summary_line(rule(RuleOutbound::SelectedProxy, 0, 3, "443", std::nullopt)),
              "selected-proxy domains=0 ips=3 port=443 network=-");
    // A rule without any condition still gives a complete line. The counts show 0 and the two
    // optional members show "-", so the number of parts in the line stays the same.
    EXPECT_EQ(compiled_rule_summary_line(rule(RuleOutbound::Blocked, 0, 0, std::nullopt, std::nullopt)),
              "blocked domains=0 ips=0 port=- network=-");
    // An empty text is present, not absent: it is not replaced by "-".
    EXPECT_EQ(compiled_rule_summary_line(rule(RuleOutbound::Direct, 1, 1, "", "")), "direct domains=1 ips=1 port= network=");
}

// ---------------------------------------------------------------------------
// Program policy

ProgramPolicyTarget policy_target() {
    // These values are repeated in the launch file text and in the expected texts below, so a
    // change here has to be made there too.
    ProgramPolicyTarget t;
    t.policy_ref = "policy-7";
    t.policy_hash = "ph";
    t.payload_hash = "pl";
    t.source_saved_revision = 7;
    t.operation_id = "save-7";
    return t;
}

// The receipt that the launch file text spells out. The last three members differ from their
// defaults (false, 0 and direct), so a reader that dropped them could not pass the comparison by
// chance.
ProgramPolicyReceipt receipt() {
    ProgramPolicyReceipt r;
    r.target = policy_target();
    r.intent_revision = 12;
    r.core_pid = 4242;
    // The creation time is a text made of digits. The reader refuses a JSON number in its place,
    // as the failure tests show.
    r.core_creation_time = "133485408000000000";
    r.core_image_hash = "aa";
    r.core_binary_hash = "bb";
    r.launch_config_digest = "cc";
    r.loaded_at = "2024-05-01T10:00:00.123456700+00:00";
    r.evidence_kind = "host-launch-manifest";
    r.enabled = true;
    r.enabled_rule_count = 3;
    r.unmatched_action = ProgramRuleAction::Proxy;
    return r;
}

// The complete file, compared byte by byte: the indented form of the receipt and one line feed.
// The last test counts on coreCreationTime being on the eleventh line of this text, so adding or
// moving a member above it changes the expected position there.
const char* const kLaunchFile =
    "{\n"
    "  \"target\": {\n"
    "    \"policyRef\": \"policy-7\",\n"
    "    \"policyHash\": \"ph\",\n"
    "    \"payloadHash\": \"pl\",\n"
    "    \"sourceSavedRevision\": 7,\n"
    "    \"operationId\": \"save-7\"\n"
    "  },\n"
    "  \"intentRevision\": 12,\n"
    "  \"corePid\": 4242,\n"
    "  \"coreCreationTime\": \"133485408000000000\",\n"
    "  \"coreImageHash\": \"aa\",\n"
    "  \"coreBinaryHash\": \"bb\",\n"
    "  \"launchConfigDigest\": \"cc\",\n"
    "  \"loadedAt\": \"2024-05-01T10:00:00.123456700+00:00\",\n"
    "  \"evidenceKind\": \"host-launch-manifest\",\n"
    "  \"enabled\": true,\n"
    "  \"enabledRuleCount\": 3,\n"
    "  \"unmatchedAction\": \"proxy\"\n"
    "}\n";

TEST(ProgramPolicyTarget, FormsAndRequiredMembers) {
    const ProgramPolicyTarget t = policy_target();
    EXPECT_EQ(t.serialize(),
              R"({"policyRef":"policy-7","policyHash":"ph","payloadHash":"pl","sourceSavedRevision":7,"operationId":"save-7"})");
    EXPECT_EQ(value_text(t),
              R"({"operationId":"save-7","payloadHash":"pl","policyHash":"ph","policyRef":"policy-7","sourceSavedRevision":7})");
    EXPECT_EQ(ProgramPolicyTarget::deserialize(t.serialize_pretty()).value(), t);
    EXPECT_EQ(ProgramPolicyTarget::from_value(t.to_value().value()).value(), t);
    // Each pass starts from a fresh value and removes one key, so the error can come from that key
    // alone. Going through the five names shows that none of the members has a default.
    for (const char* key : {"policyRef", "policyHash", "payloadHash", "sourceSavedRevision", "operationId"}) {
        json::Value v = t.to_value().value();
        v.erase(key);
        EXPECT_EQ(ProgramPolicyTarget::from_value(v).error(), std::string("missing field `") + key + "`");
    }
    // With no defaults to fall back on, the array form needs exactly five elements. A revision
    // given as the text "1" is refused and not converted to a number.
    expect_value_reads<ProgramPolicyTarget>({
        {R"(["p","h","l",1])", "error: invalid length 4, expected struct ProgramPolicyTarget with 5 elements"},
        {R"(["p","h","l",1,"o"])",
         R"({"policyRef":"p","policyHash":"h","payloadHash":"l","sourceSavedRevision":1,"operationId":"o"})"},
        {R"(["p","h","l",1,"o",null])", "error: invalid length 6, expected fewer elements in array"},
        {R"({"policyRef":"p","policyHash":"h","payloadHash":"l","sourceSavedRevision":"1","operationId":"o"})",
         "error: invalid type: string \"1\", expected u64"},
    });
}

TEST(ProgramPolicyReceipt, LaunchFileText) {
    const ProgramPolicyReceipt r = receipt();
    // Target first as a nested object, unmatchedAction last, one line feed after the brace.
    EXPECT_EQ(r.to_launch_file_text(), kLaunchFile);
    // Reading the file text back also shows that the line feed at its end is accepted. The value
    // form on the next line takes a different route to the same receipt.
    EXPECT_EQ(ProgramPolicyReceipt::deserialize(kLaunchFile).value(), r);
    EXPECT_EQ(ProgramPolicyReceipt::from_value(r.to_value().value()).value(), r);
}

TEST(ProgramPolicyReceipt, TrailingMembersDefault) {
    json::Value full = receipt().to_value().value();
    // Works on a copy, and the three optional members are removed from it together. It serves
    // again further down as the object with which the array form is compared.
    json::Value v = full;
    v.erase("enabled");
    v.erase("enabledRuleCount");
    v.erase("unmatchedAction");
    auto read = ProgramPolicyReceipt::from_value(v);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->enabled);
    EXPECT_EQ(read->enabled_rule_count, 0u);
    // "direct", the second name, not the first.
    EXPECT_EQ(read->unmatched_action, ProgramRuleAction::Direct);
    // The nested target must come through unharmed when members beside it are missing.
    EXPECT_EQ(read->target, policy_target());

    // The array form: the first nine elements, the last three defaulted.
    const ProgramPolicyReceipt r = receipt();
    // Elements are matched by position, so they follow the declared order. The target is given as
    // an object inside the array, which shows that the two forms can be mixed between levels.
    json::Value nine = json::Value::array({r.target.to_value().value(), 12, 4242, "133485408000000000", "aa", "bb", "cc",
                                           "2024-05-01T10:00:00.123456700+00:00", "host-launch-manifest"});
    auto from_nine = ProgramPolicyReceipt::from_value(nine);
    ASSERT_TRUE(from_nine) << from_nine.error();
    // Nine elements and the object without its last three keys must give the same receipt, so both
    // forms share one set of defaults.
    EXPECT_EQ(from_nine->serialize(), ProgramPolicyReceipt::from_value(v).value().serialize());
    json::Value eight = nine;
    // Removes the element at index 8, the last of the nine, which is evidenceKind. The explicit
    // type makes this an erase by position. That member has no default, so the read fails although
    // the message names the full count of 12.
    eight.erase(std::size_t{8});
    EXPECT_EQ(ProgramPolicyReceipt::from_value(eight).error(),
              "invalid length 8, expected struct ProgramPolicyReceipt with 12 elements");
    // Adds the three trailing members in their order: enabled, the rule count and the unmatched
    // action. With these values the array equals the receipt, and one further null makes it too
    // long.
    json::Value twelve = nine;
    twelve.push_back(true);
    twelve.push_back(3);
    twelve.push_back("proxy");
    EXPECT_EQ(ProgramPolicyReceipt::from_value(twelve).value(), r);
    twelve.push_back(nullptr);
    EXPECT_EQ(ProgramPolicyReceipt::from_value(twelve).error(), "invalid length 13, expected fewer elements in array");
}

TEST(ProgramPolicyReceipt, ReaderFailures) {
    const json::Value full = receipt().to_value().value();
    // These nine keys are the required ones. The other three are left out of the loop because
    // their absence gives defaults and not an error.
    for (const char* key : {"target", "intentRevision", "corePid", "coreCreationTime", "coreImageHash", "coreBinaryHash",
                            "launchConfigDigest", "loadedAt", "evidenceKind"}) {
        json::Value v = full;
        v.erase(key);
        EXPECT_EQ(ProgramPolicyReceipt::from_value(v).error(), std::string("missing field `") + key + "`");
    }
    // Replaces one member in a fresh copy and gives "ok" or the error text. The copy keeps the
    // checks below independent of one another, since a change made for one would otherwise remain
    // for the next.
    auto with = [&](const char* key, const json::Value& value) {
        json::Value v = full;
        v[key] = value;
        auto r = ProgramPolicyReceipt::from_value(v);
        return r ? std::string("ok") : r.error();
    };
    EXPECT_EQ(with("coreCreationTime", 133485408000000000u), "invalid type: integer `133485408000000000`, expected a string");
    // 4294967295 is 2^32 - 1, the largest process id that the 32-bit member holds. One more is
    // reported as an invalid value that names the expected type.
    EXPECT_EQ(with("corePid", 4294967295u), "ok");
    EXPECT_EQ(with("corePid", 4294967296u), "invalid value: integer `4294967296`, expected u32");
    // The accepted names are proxy, direct and reject, in lower case. An action that is present
    // but unknown is an error: it does not fall back to the default that a missing one gets.
    EXPECT_EQ(with("unmatchedAction", "reject"), "ok");
    EXPECT_EQ(with("unmatchedAction", "block"), "unknown variant `block`, expected one of `proxy`, `direct`, `reject`");
    EXPECT_EQ(with("unmatchedAction", "Direct"), "unknown variant `Direct`, expected one of `proxy`, `direct`, `reject`");
    // Null is not taken as an empty target, since the receipt needs its target as a record.
    EXPECT_EQ(with("target", nullptr), "invalid type: null, expected struct ProgramPolicyTarget");
    // The failure of the nested target becomes the failure of the receipt. The message names the
    // inner key without saying that it belongs to the target.
    json::Value no_ref = full;
    no_ref["target"].erase("policyRef");
    EXPECT_EQ(ProgramPolicyReceipt::from_value(no_ref).error(), "missing field `policyRef`");

    // launch.json with the creation time written as a number: placed just past the digits.
    std::string file = kLaunchFile;
    const std::string quoted = "\"133485408000000000\"";
    // The search text includes the quotes, so the replacement turns the string into a bare number
    // and leaves the rest of the file as it was. The number ends at column 40: two blanks, a key
    // of 18, the colon, a blank and 18 digits.
    file.replace(file.find(quoted), quoted.size(), "133485408000000000");
    EXPECT_EQ(from_text<ProgramPolicyReceipt>(file),
              "error: invalid type: integer `133485408000000000`, expected a string at line 11 column 40");
}

}  // namespace
}  // namespace pyrrox::runtime_state
