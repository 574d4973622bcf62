// The intent and snapshot files, and the view payload the front end receives.
#include <gtest/gtest.h>

#include "runtime_state/intent_snapshot.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::runtime_state {
namespace {

// The keys at the top level of a file-layout text, in order.
std::vector<std::string> top_level_keys(const std::string& text) {
    // Relies on the indentation: a newline, two spaces and a quote begin a top-level key, while a
    // nested key has at least four spaces and does not match. Compact text therefore yields no
    // keys. A string value cannot cause a false match, as JSON escapes its newlines.
    std::vector<std::string> keys;
    std::size_t at = 0;
    while ((at = text.find("\n  \"", at)) != std::string::npos) {
        // Steps over the four matched characters to the first letter of the key.
        at += 4;
        keys.push_back(text.substr(at, text.find('"', at) - at));
    }
    return keys;
}

TEST(RuntimeIntent, FileLayout) {
    RuntimeIntentV2 intent;
    intent.revision = 7;
    intent.desired_running = true;
    intent.active_node_id = "n1";
    intent.settings_revision = 3;
    intent.updated_at = "2024-05-01T10:00:00.120+00:00";
    // The test leaves the proxy type, the proxy mode, the kill switch and the IP strategy alone,
    // so this also pins their defaults. An unset target is written as null and not left out, and
    // the text ends with a newline.
    EXPECT_EQ(intent.to_file_text(),
              "{\n"
              "  \"schemaVersion\": 2,\n"
              "  \"revision\": 7,\n"
              "  \"desiredRunning\": true,\n"
              "  \"activeNodeId\": \"n1\",\n"
              "  \"proxyType\": \"tun\",\n"
              "  \"proxyMode\": \"global\",\n"
              "  \"killSwitchEnabled\": false,\n"
              "  \"settingsRevision\": 3,\n"
              "  \"programPolicyTarget\": null,\n"
              "  \"requestedIpStrategy\": \"ipv4\",\n"
              "  \"updatedAt\": \"2024-05-01T10:00:00.120+00:00\"\n"
              "}\n");
    intent.program_policy_target = ProgramPolicyTarget{};
    // Only the reference is set, so the hash must appear as an empty string, not as null.
    intent.program_policy_target->policy_ref = "p1";
    EXPECT_NE(intent.to_file_text().find("  \"programPolicyTarget\": {\n    \"policyRef\": \"p1\",\n    \"policyHash\": \"\","),
              std::string::npos);
    // Reading back what was written gives an equal intent, here with the nested target filled in.
    EXPECT_EQ(RuntimeIntentV2::deserialize(intent.to_file_text()).value(), intent);
}

TEST(RuntimeIntent, Reading) {
    // Leaves out activeNodeId, settingsRevision, programPolicyTarget and requestedIpStrategy, the
    // four members that may be absent.
    const char* base = R"({"schemaVersion":2,"revision":1,"desiredRunning":false,"proxyType":"proxy","proxyMode":"rule",)"
                       R"("killSwitchEnabled":false,"updatedAt":"t"})";
    auto intent = RuntimeIntentV2::deserialize(base);
    ASSERT_TRUE(intent) << intent.error();
    EXPECT_EQ(intent->settings_revision, 0u);
    EXPECT_EQ(intent->requested_ip_strategy, IpStrategy::Ipv4);
    EXPECT_EQ(intent->active_node_id, std::nullopt);
    auto value = json::Value::parse(base);
    value.erase("killSwitchEnabled");
    // The key is required even though a new intent has false there. Read from a value, the message
    // has no line or column.
    EXPECT_EQ(RuntimeIntentV2::from_value(value).error(), "missing field `killSwitchEnabled`");
    // The array has seven elements, yet the message says 10. The members at positions 7 to 9 have
    // defaults and are filled in; position 10, updatedAt, is the first that is both absent and
    // required.
    EXPECT_EQ(RuntimeIntentV2::from_value(json::Value::parse(R"([2,1,false,null,"tun","global",false])")).error(),
              "invalid length 10, expected struct RuntimeIntentV2 with 11 elements");
}

TEST(RuntimeSnapshot, FileLayoutWritesEveryMemberInOrder) {
    RuntimeSnapshotV2 snapshot;
    // Everything else keeps its default, so the text below shows how an untouched snapshot is
    // written.
    snapshot.applied_intent_revision = 4;
    std::string text = snapshot.to_file_text();
    EXPECT_EQ(top_level_keys(text),
              (std::vector<std::string>{"schemaVersion", "appliedIntentRevision", "programPolicyReceipt",
                                        "programPolicyObservationError", "actualProxyType", "sessionActive", "startedAt",
                                        "connectionStartedAt", "startupTiming", "runtimeAttemptTrace", "updatedAt",
                                        "runtimeStatus", "failureReason", "stateError", "probeResult", "baseNetwork",
                                        "sessionBaseline", "ipv6EgressState", "effectiveIpStrategy",
                                        "ipStrategyFallbackReason", "dnsState", "nodeConnectState", "runtimeDnsPolicy",
                                        "protectionPlan", "enforcementState", "coreDialState", "lastTransitionAt",
                                        "lastTransitionReason", "networkChangeReason", "routingRuleBundle",
                                        "routingRuleState"}));
    // Each fragment starts with a newline and its exact indentation, so it matches only at the
    // intended depth. Together they cover null members, nested objects and an empty list, which
    // stays on one line.
    for (const char* line : {"\n  \"actualProxyType\": null,\n", "\n  \"startupTiming\": null,\n",
                             "\n  \"runtimeAttemptTrace\": {\n    \"attemptId\": null,", "\n  \"runtimeStatus\": \"off\",\n",
                             "\n  \"probeResult\": {\n    \"localProxyReady\": false,", "\n    \"targets\": [],\n",
                             "\n  \"routingRuleState\": {\n    \"activeSource\": \"none\","}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The last member is an object, so its closing brace comes right before the outer one,
    // followed by a single newline.
    EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(text).value(), snapshot);
}

TEST(RuntimeSnapshot, ReadingTakesDefaultsForAllButTwoMembers) {
    auto minimal = RuntimeSnapshotV2::deserialize(R"({"schemaVersion":2,"appliedIntentRevision":3})");
    ASSERT_TRUE(minimal) << minimal.error();
    // Comparing with a default snapshot that has only the revision set covers all the omitted
    // members at once.
    RuntimeSnapshotV2 expected;
    expected.applied_intent_revision = 3;
    EXPECT_EQ(*minimal, expected);
    // An absent updatedAt is accepted here and reads as empty, whereas the intent requires it.
    EXPECT_EQ(minimal->updated_at, "");
    EXPECT_EQ(minimal->routing_rule_state.active_source, "none");
    // Column 19 is the closing brace, where the object turns out to be incomplete.
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(R"({"schemaVersion":2})").error(),
              "missing field `appliedIntentRevision` at line 1 column 19");

    // The array form needs the elements up to the session baseline.
    json::Value array = json::Value::array({2, 3, nullptr, nullptr, nullptr, false, nullptr, nullptr, nullptr,
                                            json::Value::object(), "t", "off", nullptr, nullptr,
                                            json::Value::parse(R"({"localProxyReady":false,"domesticReachable":false,"globalReachable":false,"googleReachable":false,"targets":[]})"),
                                            nullptr, nullptr});
    // Fixes the count that the erase below relies on: index 16 is the last element, the session
    // baseline. The remaining 14 of the 31 members may be left out.
    ASSERT_EQ(array.size(), 17u);
    EXPECT_TRUE(RuntimeSnapshotV2::from_value(array)) << RuntimeSnapshotV2::from_value(array).error();
    // The baseline may be missing from the object form, but by position it is required; the error
    // gives its index, 16.
    array.erase(16);
    EXPECT_EQ(RuntimeSnapshotV2::from_value(array).error(),
              "invalid length 16, expected struct RuntimeSnapshotV2 with 31 elements");
}

TEST(RuntimeView, PhaseAndProxyStatusTable) {
    struct Row {
        RuntimeStatus status;
        bool session;
        bool network_change;
        RuntimeUiPhase phase;
        const char* proxy_status;
    };
    using S = RuntimeStatus;
    using P = RuntimeUiPhase;
    // For Connected and Degraded the session decides: with one the phase is Connected, without one
    // it falls back to Connecting, or to Reconnecting after a network change. Stabilizing stays
    // Connecting even with a session, and Off and Error ignore a network change. The proxy status
    // depends on the runtime status alone, so Disconnecting reads "off" while its session is still
    // active.
    const Row rows[] = {
        {S::Off, true, true, P::Off, "off"},
        {S::Preparing, false, false, P::Connecting, "on"},
        {S::Connecting, false, true, P::Reconnecting, "on"},
        {S::Stabilizing, true, false, P::Connecting, "on"},
        {S::Connected, true, true, P::Connected, "on"},
        {S::Connected, false, true, P::Reconnecting, "on"},
        {S::Connected, false, false, P::Connecting, "on"},
        {S::Degraded, false, false, P::Connecting, "on"},
        {S::Degraded, true, false, P::Connected, "on"},
        {S::Switching, false, false, P::Switching, "on"},
        {S::Disconnecting, true, false, P::Stopping, "off"},
        {S::Error, false, true, P::Error, "off"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(runtime_ui_phase_for(r.status, r.session, r.network_change), r.phase)
            << json::enum_name(r.status) << " " << r.session << r.network_change;
        EXPECT_EQ(proxy_status_for(r.status), r.proxy_status) << json::enum_name(r.status);
    }
}

TEST(RuntimeView, SwitchStateFollowsThePhase) {
    // One state goes through all the calls below, so their order matters: some checks are about
    // what an earlier call left behind.
    SwitchState s;
    // Set to values other than zero so that the last two checks can show that no update touches
    // the counters.
    s.attempts = 2;
    s.max_attempts = 3;
    std::optional<std::string> node = "n1";
    update_switch_state(s, RuntimeUiPhase::Connected, node, false, std::nullopt, "t1");
    EXPECT_EQ(s.phase, SwitchPhase::Succeeded);
    EXPECT_EQ(s.message, "runtime.phase.connected");
    // On success the node becomes the last successful one and nothing is pending any more.
    EXPECT_EQ(s.last_successful_node_id, "n1");
    EXPECT_EQ(s.pending_node_id, std::nullopt);
    update_switch_state(s, RuntimeUiPhase::Stopping, node, false, std::nullopt, "t2");
    // Stopping counts as switching too, with the node shown as pending. Only the message tells it
    // apart from the other phases.
    EXPECT_EQ(s.phase, SwitchPhase::Switching);
    EXPECT_EQ(s.pending_node_id, "n1");
    EXPECT_EQ(s.message, "runtime.phase.stopping");
    EXPECT_EQ(s.last_successful_node_id, "n1");  // kept from the last success
    update_switch_state(s, RuntimeUiPhase::Reconnecting, node, true, std::nullopt, "t3");
    EXPECT_EQ(s.message, "runtime.phase.reconnecting");
    update_switch_state(s, RuntimeUiPhase::Error, node, false, std::nullopt, "t4");
    EXPECT_EQ(s.phase, SwitchPhase::Failed);
    EXPECT_EQ(s.last_error, std::nullopt);  // an error without a reason leaves it null
    update_switch_state(s, RuntimeUiPhase::Error, node, false, "kernel exited", "t5");
    EXPECT_EQ(s.last_error, "kernel exited");
    update_switch_state(s, RuntimeUiPhase::Off, node, false, std::nullopt, "t6");
    // Going off clears the message as well, though the step before it was a failure.
    EXPECT_EQ(s.phase, SwitchPhase::Idle);
    EXPECT_EQ(s.message, std::nullopt);
    EXPECT_EQ(s.updated_at, "t6");
    EXPECT_EQ(s.attempts, 2u);
    EXPECT_EQ(s.max_attempts, 3u);
}

TEST(RuntimeView, PayloadKeysForConnectedAndOff) {
    RuntimeView view;
    view.device_info = {{}, "1.2.3", "win32", "device", "https://chat.example"};
    view.proxy_health.last_check_at = "t0";
    // Built straight from a nearly default view, without derive_view_members(), so these are the
    // payload's resting values.
    std::string off = build_runtime_state_payload(view).value();
    const std::vector<std::string> keys{
        "deviceInfo", "proxyStatus", "runtimeStatus", "runtimeUiPhase", "proxyType", "proxyMode", "killSwitchEnabled",
        "sessionActive", "activeNodeId", "intentRevision", "appliedIntentRevision", "nodes", "switchState", "proxyHealth",
        "probeResult", "startedAt", "connectionStartedAt", "startupTiming", "runtimeAttemptTrace", "failureReason",
        "baseNetwork", "sessionBaseline", "ipv6EgressState", "requestedIpStrategy", "effectiveIpStrategy",
        "ipStrategyFallbackReason", "dnsState", "nodeConnectState", "protectionPlan", "enforcementState", "coreDialState",
        "routingRuleBundle", "routingRuleState", "lastTransitionAt", "lastTransitionReason", "networkChangeReason"};
    // Compares order as well as presence. The same list is used again once connected, so no key
    // may come or go with the state.
    EXPECT_EQ(top_level_keys(view.serialize_pretty()), keys);
    // With 0 as the start position, rfind can match only at the beginning, which makes this a
    // prefix check.
    EXPECT_EQ(off.rfind(R"({"deviceInfo":{"version":"1.2.3","platform":"win32","deviceId":"device","liveChatUrl":"https://chat.example"},"proxyStatus":"off","runtimeStatus":"off","runtimeUiPhase":"off",)", 0), 0u) << off;
    EXPECT_NE(off.find(R"("startupTiming":null,"runtimeAttemptTrace":{"attemptId":null,)"), std::string::npos);
    EXPECT_NE(off.find(R"("proxyHealth":{"socksPort":22108,"httpPort":22109,"processRunning":false,"portsReady":false,"lastCheckAt":"t0"})"),
              std::string::npos);

    view.runtime_status = RuntimeStatus::Connected;
    view.session_active = true;
    view.active_node_id = "n1";
    view.kill_switch_enabled = true;
    ProxyNode listed;
    listed.id = "n0";
    listed.name = "Listed";
    view.nodes = {listed};
    ProxyNode active;
    active.id = "n1";
    active.name = "Active";
    // The active node is missing from the list, as a node in use may be, and is added before the
    // view is derived and serialized.
    merge_active_node(view.nodes, active);
    // Has to run after the status, session and active node are set and before the payload is
    // built. The time passed in comes back as the switch state's updatedAt.
    derive_view_members(view, "t1");
    std::string connected = build_runtime_state_payload(view).value();
    EXPECT_EQ(top_level_keys(view.serialize_pretty()), keys);
    EXPECT_NE(connected.find(R"("proxyStatus":"on","runtimeStatus":"connected","runtimeUiPhase":"connected",)"), std::string::npos);
    // The view was given true for the kill switch, yet the payload reports false.
    EXPECT_NE(connected.find(R"("killSwitchEnabled":false,"sessionActive":true,"activeNodeId":"n1",)"), std::string::npos);
    EXPECT_NE(connected.find(R"("switchState":{"phase":"succeeded","pendingNodeId":null,"attempts":0,"maxAttempts":0,"lastSuccessfulNodeId":"n1","message":"runtime.phase.connected","lastError":null,"updatedAt":"t1"})"),
              std::string::npos);
    ASSERT_EQ(view.nodes.size(), 2u);
    EXPECT_EQ(view.nodes[1].name, "Active");  // appended: no entry had its id
    active.name = "Renamed";
    merge_active_node(view.nodes, active);
    // The id is now in the list, so the entry is replaced in place and the size stays at 2.
    ASSERT_EQ(view.nodes.size(), 2u);
    EXPECT_EQ(view.nodes[1].name, "Renamed");

    // The value form of the proxy health lists its keys in byte order.
    EXPECT_EQ(json::to_compact(view.proxy_health.to_value().value()),
              R"({"httpPort":22109,"lastCheckAt":"t0","portsReady":false,"processRunning":false,"socksPort":22108})");
}

// What the front end may see of a node: its share link, server and transport
// details never leave with the view; everything else of the view stays.
TEST(RuntimeView, RedactionKeepsTheDisplayFieldsOfEveryNodeOnly) {
    RuntimeView view;
    view.runtime_status = RuntimeStatus::Connected;
    view.active_node_id = "n1";
    view.failure_reason = "kept";
    // All sixteen members that a node serializes are filled in, so one that slips through the
    // redaction shows up in the comparison below.
    ProxyNode full;
    full.id = "n1";
    full.name = "Tokyo";
    full.icon = "jp";
    full.url = "vless://0b5e6a39-9d42-4e43-9e0f-6f4a3e8b1c2d@198.51.100.7:443?security=tls#Tokyo";
    full.server_host = "198.51.100.7";
    full.allow_insecure = true;
    full.user_agent = "agent/1";
    full.ip_strategy = IpStrategy::Auto;
    full.allows = {"netflix"};
    full.delay = 42.5;
    full.valid = false;
    full.invalid_reason = "expired";
    full.udp_supported = true;
    // False and not unset on purpose: redaction must turn it into null, as a plain false would
    // still tell something about the transport.
    full.quic_supported = false;
    full.transport_capability_source = "service";
    full.transport_capability_version = "2";
    // Not the active node, which shows that the redaction covers the whole list.
    ProxyNode bare;
    bare.id = "n2";
    bare.name = "Bare";
    bare.url = "vless://11111111-2222-3333-4444-555555555555@203.0.113.9:443";
    view.nodes = {full, bare};
    // Taken before the call, to show afterwards that the redaction worked on a copy.
    const RuntimeView before = view;

    RuntimeView redacted = redact_runtime_view(view);
    EXPECT_EQ(view, before);  // the input is left as it was
    ASSERT_EQ(redacted.nodes.size(), 2u);
    // Hidden members stay in the output as null instead of disappearing, so a redacted node has
    // the same keys as a full one. The display members, such as the IP strategy, the delay and the
    // reason for being invalid, come through unchanged.
    EXPECT_EQ(redacted.nodes[0].serialize(),
              R"({"id":"n1","name":"Tokyo","icon":"jp","url":null,"serverHost":null,"allowInsecure":null,)"
              R"("userAgent":null,"ipStrategy":"auto","allows":["netflix"],"delay":42.5,"valid":false,)"
              R"("invalidReason":"expired","udpSupported":null,"quicSupported":null,)"
              R"("transportCapabilitySource":null,"transportCapabilityVersion":null})");
    EXPECT_EQ(redacted.nodes[1].id, "n2");
    EXPECT_EQ(redacted.nodes[1].url, std::nullopt);
    // Apart from the nodes the view is the same.
    redacted.nodes = before.nodes;
    EXPECT_EQ(redacted, before);
}

}  // namespace
}  // namespace pyrrox::runtime_state
