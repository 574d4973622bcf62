// The launch's attempt-trace records and manual-diagnostics summaries, key for
// key: what the report side reads back under these names must not drift.
#include "services/kernel/kernel_process/launch_records.h"

#include <functional>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

using runtime_state::IpStrategy;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
namespace store = runtime_state_store;

// Calls value() without a check, so the text passed in has to be valid JSON.
json::Value value_of(std::string_view text) { return json::parse(text).value(); }

class LaunchRecords : public ::testing::Test {
protected:
    // Seeds the summary file that events() reads back. The record functions take neither a path
    // nor an attempt id, so the test and the code under test meet only through this file on the
    // temporary machine. A failed write here keeps the test body from running.
    void SetUp() override {
        runtime_state::RuntimeAttemptTrace trace;
        trace.attempt_id = "20250304050607.000-1";
        trace.final_status = "running";
        ASSERT_TRUE(store::write_runtime_attempt_trace(summary(), trace));
    }

    // Worked out anew on each call, so it follows the temporary machine that is current at that
    // moment.
    platform::Path summary() const { return store::runtime_attempt_trace_dir().value() / store::kAttemptSummaryFile; }
    // Reads the whole summary from disk again on each call, so a caller sees what has been written
    // up to then. EXPECT is used because ASSERT needs a function that returns void.
    std::vector<runtime_state::RuntimeAttemptEvent> events() const {
        auto trace = store::read_attempt_summary(summary());
        EXPECT_TRUE(trace && *trace);
        return (*trace)->events;
    }

    // Constructed before SetUp runs, so the trace directory is already resolved on the temporary
    // machine when the first summary is written.
    testing::TempMachine machine;
};

// One row of the table: a call that writes a record, and the event it must leave behind. The name
// serves failure messages and also picks out the one row whose details are checked field by field.
struct RecordCase {
    const char* name;
    std::function<void()> write;
    const char* stage;
    const char* status;
    const char* message;
    const char* details;  // compact JSON, or nullptr for none
};

TEST_F(LaunchRecords, EachRecordCarriesItsStageStatusMessageAndDetails) {
    // The link sets the network, the security and the server name but no host header and no path.
    // The transport summary therefore expects serverNamePresent true, and hostHeaderPresent and
    // pathPresent false. The identifier and the server address must not show up in the details;
    // only their redacted flags do.
    runtime_state::ProxyNode node;
    node.name = "Tokyo 1";
    node.url = "vless://11111111-2222-3333-4444-555555555555@node.example:443?type=ws&security=tls&sni=cdn.example";
    // Only the check time is set. The ports 22109 and 22108 and the false flags expected in the
    // prelaunch details appear without the test supplying them.
    runtime_state::ProxyHealth health;
    health.last_check_at = "2025-03-04T05:06:07+00:00";
    // The classification is expected whole under nodeConnectKernelConfig, and its
    // selectedProxySendThrough twice more, as selectedProxySendThrough and as sendThrough.
    // autoDetectInterface is lifted out of the route section of the kernel configuration. No DNS
    // servers are given, which must come out as an empty array and not as null.
    KernelConfigRecordInput config;
    config.outbound_host_classification =
        value_of(R"({"hostHeaderPresent":false,"selectedProxySendThrough":"10.0.0.2"})");
    config.kernel_config = value_of(R"({"route":{"auto_detect_interface":true,"rules":[]}})");
    config.ip_strategy = IpStrategy::Auto;
    // The sparse counterpart: no route section, a null send-through address and no strategy set,
    // but one DNS server. It shows which details turn null and which fall back to a default.
    KernelConfigRecordInput bare;
    bare.outbound_host_classification = value_of(R"({"selectedProxySendThrough":null})");
    bare.kernel_config = value_of(R"({"dns":{}})");
    bare.dns_servers = {"1.1.1.1"};

    // The order of the rows matters, because row i is compared with event i of the trace. Lambdas
    // with [&] refer to node, health, config and bare, so those must stay alive and unchanged
    // until the rows have been run.
    const RecordCase cases[] = {
        {"start", [] { record_kernel_start_entered(ProxyType::Tun, ProxyMode::Global, "node-a", IpStrategy::Auto); },
         "sing-box-start", "running", "start_kernel entered",
         R"({"activeNodeId":"node-a","effectiveIpStrategy":"auto","proxyMode":"global","proxyType":"tun"})"},
        {"start without node",
         [] { record_kernel_start_entered(ProxyType::Proxy, ProxyMode::Rule, std::nullopt, IpStrategy::Ipv6); },
         "sing-box-start", "running", "start_kernel entered",
         R"({"activeNodeId":null,"effectiveIpStrategy":"ipv6","proxyMode":"rule","proxyType":"proxy"})"},
        {"config", [&] { record_kernel_config_built(node, config); }, "sing-box-config", "ok", "built sing-box config",
         R"({"autoDetectInterface":true,"dnsServers":[],"egressDialerOwner":"sing-box","ipStrategy":"auto",)"
         R"("nodeConnectKernelConfig":{"hostHeaderPresent":false,"selectedProxySendThrough":"10.0.0.2"},)"
         R"("nodeName":"Tokyo 1","selectedProxySendThrough":"10.0.0.2","sendThrough":"10.0.0.2",)"
         R"("transportSummary":{"addressRedacted":true,"allowInsecure":false,"hostHeaderPresent":false,)"
         R"("network":"ws","networkExplicit":true,"pathPresent":false,"port":443,"realityEnabled":false,)"
         R"("scheme":"vless","security":"tls","securityExplicit":true,"serverHostOverride":false,)"
         R"("serverNamePresent":true,"status":"ok","tlsEnabled":true,"userAgentExplicit":false,)"
         R"("userAgentPresent":true,"userAgentSource":"runtime-default","uuidRedacted":true}})"},
        {"config without route", [&] { record_kernel_config_built(node, bare); }, "sing-box-config", "ok",
         "built sing-box config", nullptr},
        {"binary", [] { record_kernel_binary_resolved("C:\\Pyrrox\\binaries\\sing-box.exe", false); },
         "sing-box-binary", "ok", "resolved sing-box binary path",
         R"({"binaryPath":"C:\\Pyrrox\\binaries\\sing-box.exe","exists":false})"},
        {"prelaunch", [&] { record_prelaunch_cleanup(health, true, false, "Pyrrox TUN", 12); }, "prelaunch-cleanup",
         "ok", "completed prelaunch cleanup",
         R"({"baselineAlreadyVerified":true,"durationMs":12,"health":{"httpPort":22109,)"
         R"("lastCheckAt":"2025-03-04T05:06:07+00:00","portsReady":false,"processRunning":false,"socksPort":22108},)"
         R"("routeStatePresent":true,"staleTunExists":false,"tunInterfaceNameForCleanup":"Pyrrox TUN"})"},
        {"saved tun", [] { record_kernel_config_saved("cfg.json", true, "Pyrrox TUN-050607-42"); }, "config-saved",
         "ok", "saved sing-box config",
         R"({"configPath":"cfg.json","hasTunInbound":true,"tunInterfaceName":"Pyrrox TUN-050607-42"})"},
        {"saved proxy", [] { record_kernel_config_saved("cfg.json", false, std::nullopt); }, "config-saved", "ok",
         "saved sing-box config", R"({"configPath":"cfg.json","hasTunInbound":false,"tunInterfaceName":null})"},
        {"check running", [] { record_config_check_started(); }, "config-check", "running",
         "Validating kernel configuration", nullptr},
        {"check failed", [] { record_config_check_finished(30, false); }, "config-check", "error",
         "Kernel configuration validation finished",
         R"({"durationMs":30,"scope":"check process creation and execution; excludes run spawn","success":false})"},
        {"check ok", [] { record_config_check_finished(31, true); }, "config-check", "ok",
         "Kernel configuration validation finished",
         R"({"durationMs":31,"scope":"check process creation and execution; excludes run spawn","success":true})"},
        {"stdio ok", [] { record_stdio_prepared(1, true, true); }, "stdio-prepare", "ok", "Kernel log handles prepared",
         R"({"diagnosticCapture":true,"durationMs":1,"success":true})"},
        {"stdio failed", [] { record_stdio_prepared(2, false, false); }, "stdio-prepare", "error",
         "Kernel log handles prepared", R"({"diagnosticCapture":false,"durationMs":2,"success":false})"},
        {"spawn", [] { record_kernel_spawned(4242, 5, "sing-box.exe", "cfg.json"); }, "spawn", "ok",
         "spawned sing-box process",
         R"({"binaryPath":"sing-box.exe","configPath":"cfg.json","durationMs":5,"pid":4242})"},
        {"ports failed", [] { record_ports_ready_failed("sing-box exited before becoming ready: exit code: 1"); },
         "ports-ready", "error", "sing-box local proxy ports were not ready",
         R"({"error":"sing-box exited before becoming ready: exit code: 1"})"},
        {"ports ok", [] { record_ports_ready(800); }, "ports-ready", "ok", "sing-box local proxy ports are ready",
         R"({"durationMs":800})"},
        {"tun failed", [] { record_tun_ready_failed("no adapter", "Pyrrox TUN-1"); }, "tun-ready", "error",
         "tun interface was not ready", R"({"error":"no adapter","tunInterfaceName":"Pyrrox TUN-1"})"},
        {"tun ok", [] { record_tun_ready("Pyrrox TUN-1", 3); }, "tun-ready", "ok", "tun interface is ready",
         R"({"durationMs":3,"tunInterfaceName":"Pyrrox TUN-1"})"},
        {"route failed", [] { record_route_sync_failed("readback timed out"); }, "route-sync", "error",
         "kernel-owned TUN network readback failed; no client fallback mutation", R"({"error":"readback timed out"})"},
        {"route ok", [] { record_route_sync_verified(9, false, "ipv6 unavailable"); }, "route-sync", "ok",
         "verified kernel-owned TUN addresses DNS and native routes without client mutation",
         R"({"clientNetworkMutation":false,"durationMs":9,"ipv6RouteApplied":false,)"
         R"("ipv6RouteFailureReason":"ipv6 unavailable","networkConfigurationOwner":"sing-box"})"},
        {"route ok, IPv6 applied", [] { record_route_sync_verified(9, true, std::nullopt); }, "route-sync", "ok",
         "verified kernel-owned TUN addresses DNS and native routes without client mutation",
         R"({"clientNetworkMutation":false,"durationMs":9,"ipv6RouteApplied":true,)"
         R"("ipv6RouteFailureReason":null,"networkConfigurationOwner":"sing-box"})"},
    };
    // All rows write into the same trace before it is read once. This also shows that records are
    // appended in order and not merged by stage: the three config-check rows must give three
    // events, not one with the latest status.
    for (const auto& c : cases) c.write();

    auto recorded = events();
    // A fatal check, because the loop below uses one index for both lists. A lost or an extra
    // event stops the test here instead of shifting every later comparison.
    ASSERT_EQ(recorded.size(), std::size(cases));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto& c = cases[i];
        const auto& e = recorded[i];
        // Adds the row's name to any failure below, since several rows share a stage and a
        // message.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.stage, c.stage);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.message, c.message);
        // The name is wrapped in std::string so that the characters are compared and not two
        // pointers. This branch has to come before the nullptr one: the row has nullptr as its
        // details, yet it does carry details, and the next branch would demand that there be none.
        if (std::string(c.name) == "config without route") {
            ASSERT_TRUE(e.details);
            // With no route section the answer is null and not false, so an unstated setting stays
            // distinct from one that is switched off.
            EXPECT_TRUE((*e.details)["autoDetectInterface"].is_null());
            EXPECT_TRUE((*e.details)["sendThrough"].is_null());
            EXPECT_TRUE((*e.details)["selectedProxySendThrough"].is_null());
            EXPECT_EQ(json::to_compact((*e.details)["dnsServers"]), R"(["1.1.1.1"])");
            // Nothing set a strategy on this input, so this pins the default of
            // KernelConfigRecordInput.
            EXPECT_EQ((*e.details)["ipStrategy"], "ipv4");
        } else if (c.details == nullptr) {
            // A row without details must leave the field unset; an empty object would fail here.
            EXPECT_FALSE(e.details);
        } else {
            ASSERT_TRUE(e.details);
            // The comparison is of the exact text, so a key that is added, dropped or renamed
            // fails, nested ones included. The expected strings list their keys in alphabetical
            // order, and a new key has to be put in its sorted place.
            EXPECT_EQ(json::to_compact(*e.details), c.details);
        }
    }
}

// A diagnostics event cut down to the three texts the test compares, with the details already in
// compact form.
struct Event {
    std::string key, message, details;
};

TEST_F(LaunchRecords, SummariesGoToManualDiagnosticsOnlyWhileItRecords) {
    runtime_state::ProtectionPlan plan;
    plan.protected_domains = {"node.example"};
    plan.protected_ips = {"203.0.113.7"};
    const auto classification = value_of(R"({"selectedProxyAddressKind":"resolved-ip"})");

    // First round, with no capture in place. Three records are made but the trace must hold one
    // event, the one from record_ports_ready: the two summaries never enter the attempt trace,
    // while the trace itself does not depend on a recording session.
    record_node_connect_config_summary(classification);
    record_route_protection_verified(plan, "203.0.113.7", false, "ipv6 unavailable");
    record_ports_ready(1);
    ASSERT_EQ(events().size(), 1u) << "the trace is written with no session recording";

    // Declared outside the block because the events are copied out before the capture goes out of
    // scope.
    std::vector<Event> seen;
    {
        store::testing_support::AttemptEventCapture capture;
        record_node_connect_config_summary(classification);
        record_route_protection_verified(plan, "203.0.113.7", false, "ipv6 unavailable");
        record_route_protection_failed(plan, "203.0.113.70", "readback timed out");
        // With no pinned address the summary must still be written, with pinnedEndpointIp null and
        // pinnedEndpointProtected false.
        record_route_protection_failed(plan, std::nullopt, "readback timed out");
        for (const auto& e : capture.events) {
            // Events under the runtime.attempt key are left out, so the list holds the summaries
            // alone and can be matched by position.
            if (e.key != "runtime.attempt") seen.push_back({e.key, e.message, json::to_compact(e.details)});
        }
    }

    // Listed in the order of the calls above. The node-connect summary passes the classification
    // through unchanged. routeSyncApplied is false in the verified summary as well as in the
    // failed ones, so it does not tell success from failure; routeSyncError does, being null in
    // the first and a text in the others. The keys about ownership and native readback appear only
    // in the verified summary.
    const Event expected[] = {
        {"nodeConnectDns.sing-boxConfig.summary", "Node-connect Kernel config summary collected",
         R"({"selectedProxyAddressKind":"resolved-ip"})"},
        {"nodeConnectDns.routeProtection.summary", "Kernel-owned node-connect bypass and route coverage verified",
         R"({"clientNetworkMutation":false,"context":"startup","ipv6RouteApplied":false,)"
         R"("ipv6RouteFailureReason":"ipv6 unavailable","nativeNetworkReadbackVerified":true,)"
         R"("networkConfigurationOwner":"sing-box","pinnedEndpointIp":"203.0.113.7","pinnedEndpointProtected":true,)"
         R"("protectDnsRoutes":true,"protectedDomains":["node.example"],"protectedIps":["203.0.113.7"],)"
         R"("routeSyncApplied":false,"routeSyncError":null})"},
        {"nodeConnectDns.routeProtection.summary", "Node-connect route protection failed during route sync",
         R"({"context":"startup","pinnedEndpointIp":"203.0.113.70","pinnedEndpointProtected":false,)"
         R"("protectDnsRoutes":true,"protectedDomains":["node.example"],"protectedIps":["203.0.113.7"],)"
         R"("routeSyncApplied":false,"routeSyncError":"readback timed out"})"},
        {"nodeConnectDns.routeProtection.summary", "Node-connect route protection failed during route sync",
         R"({"context":"startup","pinnedEndpointIp":null,"pinnedEndpointProtected":false,)"
         R"("protectDnsRoutes":true,"protectedDomains":["node.example"],"protectedIps":["203.0.113.7"],)"
         R"("routeSyncApplied":false,"routeSyncError":"readback timed out"})"},
    };
    // Fatal for the same reason as in the test above: the loop indexes both lists.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is printed because three of the four rows share one key and two of those also
        // share a message.
        EXPECT_EQ(seen[i].key, expected[i].key) << i;
        EXPECT_EQ(seen[i].message, expected[i].message) << i;
        EXPECT_EQ(seen[i].details, expected[i].details) << i;
    }
}

}  // namespace
}  // namespace pyrrox::kernel_process
