// Loading a realistic runtime-snapshot.json (a connected state with a full
// attempt trace) through the snapshot's reader, against a plain parse of the
// same text into a value tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "runtime_state/intent_snapshot.h"

namespace pyrrox::runtime_state {
namespace {

// All values are constants or derived from loop indexes, so repeated builds describe the same
// state. The text comes from the snapshot's own writer, so the reader is measured on the format
// the program itself produces.
std::string connected_snapshot_text() {
    RuntimeSnapshotV2 s;
    s.applied_intent_revision = 42;
    s.actual_proxy_type = ProxyType::Tun;
    s.session_active = true;
    s.started_at = "2026-12-16T21:14:55.123456700+00:00";
    s.connection_started_at = s.started_at;
    // The optional has to hold a value before the next line can write through it.
    s.startup_timing = StartupTiming{};
    s.startup_timing->total_connect_ms = 1834;
    s.updated_at = "2026-12-16T21:15:01.000000100+00:00";
    s.runtime_status = RuntimeStatus::Connected;
    s.probe_result.local_proxy_ready = true;
    for (const char* key : {"taobao", "bing", "github", "google"}) {
        ProbeTargetStatus t;
        t.key = key;
        t.url = std::string("https://www.") + key + ".com/";
        t.reachable = true;
        t.status_code = 200;
        t.latency_ms = 120;
        s.probe_result.targets.push_back(t);
    }
    BaseNetworkSnapshot base;
    base.interface_index = 12;
    base.interface_alias = "Ethernet";
    base.local_ipv4 = "192.168.1.20";
    base.prefix_length = 24;
    base.next_hop = "192.168.1.1";
    base.dns_servers = {"192.168.1.1", "192.168.1.2"};
    base.captured_at = "2026-12-16T21:14:55+00:00";
    // The signature is computed from the filled-in record, so this must follow the assignments
    // above and come before the two copies below, which carry it along.
    base.network_signature = compute_network_signature(base);
    s.base_network = base;
    s.session_baseline = base;
    s.dns_state.resolver_owner = "sing-box";
    s.dns_state.protected_domains = {"edge.example.net"};
    s.node_connect_state.resolution_owner = "sing-box";
    s.node_connect_state.node_id = "node-1";
    s.node_connect_state.domain = "edge.example.net";
    s.runtime_dns_policy = RuntimeDnsPolicy{};
    s.runtime_dns_policy->direct_dns_servers = base.dns_servers;
    s.protection_plan.protected_domains = {"edge.example.net"};
    s.enforcement_state.routes_applied = true;
    // Even indexes go to the selected proxy and odd ones direct, so the 40 rules split into 20 and
    // 20, with two domain patterns in each.
    for (int i = 0; i < 40; ++i) {
        KernelRoutingRule rule;
        rule.id = "rule-" + std::to_string(i);
        rule.domain = {"domain:example" + std::to_string(i) + ".com", "full:www.example" + std::to_string(i) + ".com"};
        rule.outbound_tag = i % 2 ? RuleOutbound::Direct : RuleOutbound::SelectedProxy;
        s.routing_rule_bundle.rules.push_back(rule);
    }
    s.routing_rule_state.active_source = "local";
    // Matches the number of rules built in the loop above; change the two together.
    s.routing_rule_state.compiled_rule_count = 40;
    // A reference, so the attempt fields and events below land in the snapshot itself.
    auto& trace = s.runtime_attempt_trace;
    trace.attempt_id = "20261216211455.123-4242";
    trace.owner = "runtime-host";
    trace.start_cause = "initial";
    trace.operation_kind = "connect";
    for (int i = 0; i < 60; ++i) {
        RuntimeAttemptEvent e;
        // Starting at 10 keeps the inserted number at two digits, so the fraction has nine digits
        // throughout and the times rise: index 0 gives .110000000 and index 59 gives .169000000.
        e.at = "2026-12-16T21:14:55.1" + std::to_string(10 + i) + "000000+00:00";
        e.stage = "stage-" + std::to_string(i);
        e.status = "ok";
        e.message = "step " + std::to_string(i) + " done";
        // The details mix a number, an array, a boolean and a string. The quotes inside the note
        // must be escaped in the file, so the reader also has to undo escapes.
        e.details = json::Value{{"attempt", i}, {"ports", {22108, 22109}}, {"ready", true}, {"note", "kernel \"listening\""}};
        trace.events.push_back(e);
    }
    return s.to_file_text();
}

const std::string& text() {
    // Built once, on the first call, and then shared, so both benchmarks read identical bytes.
    static const std::string t = connected_snapshot_text();
    return t;
}

void SnapshotReader(benchmark::State& state) {
    for (auto _ : state) {
        auto snapshot = RuntimeSnapshotV2::deserialize(text());
        // A rejected text is reported as an error with the reader's message, so a failed load does
        // not pass for a fast one.
        if (!snapshot) state.SkipWithError(snapshot.error().c_str());
        benchmark::DoNotOptimize(snapshot);
    }
    // Iterations times text size gives a bytes-per-second figure that can be compared directly
    // with the plain parse.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void PlainValueParse(benchmark::State& state) {
    for (auto _ : state) {
        // The library's parse throws on malformed text by default, so there is no result to check
        // here.
        auto value = nlohmann::json::parse(text());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

BENCHMARK(SnapshotReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainValueParse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pyrrox::runtime_state

BENCHMARK_MAIN();
