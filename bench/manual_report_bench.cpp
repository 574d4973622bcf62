// One plain-text report of a session of 4,000 "runtime.snapshot" events (the
// report normalisation of every details object included), beside one
// `json::to_file_layout` of the same details; and the session file's size
// with those events set against the session read bound (counters
// `sessionFileBytes` and `readBoundBytes`). Runs on a temporary simulated
// machine without settings, so the evidence summary is the defaults'.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "foundation/json/writer.h"
#include "platform/sim/machine_store.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/runtime_status_event.h"
#include "services/recording/manual_diagnostics/text_report.h"
#include "services/recording/normalizers/network_profile_summary.h"

namespace pyrrox::manual_diagnostics {
namespace {

constexpr std::size_t kEvents = 4000;

// A connected global TUN view of twenty nodes, with a baseline and a pinned node.
runtime_state::RuntimeView connected_view() {
    runtime_state::RuntimeView view;
    view.runtime_status = runtime_state::RuntimeStatus::Connected;
    view.runtime_ui_phase = runtime_state::RuntimeUiPhase::Connected;
    view.proxy_status = "on";
    view.session_active = true;
    for (int i = 0; i < 20; ++i) {
        runtime_state::ProxyNode node;
        node.id = "node-" + std::to_string(i);
        node.name = "Node " + std::to_string(i);
        node.url = "vless://0f8e7d6c-1b2a-4c3d-9e8f-a1b2c3d4e5f6@edge" + std::to_string(i) +
                   ".example.net:443?security=tls&type=ws&path=%2Fws&sni=edge.example.net#Node";
        view.nodes.push_back(node);
    }
    view.active_node_id = "node-3";
    runtime_state::BaseNetworkSnapshot baseline;
    baseline.interface_alias = "Ethernet";
    baseline.local_ipv4 = "192.168.1.20";
    baseline.next_hop = "192.168.1.1";
    baseline.dns_servers = {"192.168.1.1"};
    baseline.ipv6_checked = true;
    baseline.ipv6_interface_index = 7;
    baseline.ipv6_next_hop = "fe80::1";
    view.session_baseline = baseline;
    view.node_connect_state.domain = "edge3.example.net";
    view.node_connect_state.pinned_endpoint_ip = "203.0.113.7";
    view.node_connect_state.resolved_ips = {"203.0.113.7", "203.0.113.8"};
    view.last_transition_at = "2025-03-04T05:06:08.123+00:00";
    view.last_transition_reason = "connect accepted";
    return view;
}

ManualDiagnosticSession snapshot_session() {
    ManualDiagnosticSession session;
    session.report_id = "20250304050607-4242";
    session.started_at = "2025-03-04T05:06:07.089000000+00:00";
    const auto view = connected_view();
    const json::Value policy = diagnostic_normalizers::summarize_network_profile_policy();
    for (std::size_t i = 0; i < kEvents; ++i) {
        session.events.push_back(store::build_manual_diagnostic_event(
            store::kRuntimeSnapshotKey, "Runtime snapshot: runtime-state-emitter",
            store::runtime_state_event_details("runtime-state-emitter", view, policy)));
    }
    return session;
}

std::filesystem::path bench_machine() {
    const auto root = std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()));
    platform::sim::set_machine_root(root);
    if (!platform::sim::ensure_machine()) throw std::runtime_error("no simulated machine");
    return root;
}

void BM_RenderReport(benchmark::State& state) {
    const auto root = bench_machine();
    const ManualDiagnosticSession session = snapshot_session();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text =
            render_manual_diagnostics_report(session, std::nullopt, &diagnostic_evidence::normalize_diagnostic_record);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["reportBytes"] = static_cast<double>(bytes);
    state.counters["sessionFileBytes"] = static_cast<double>(session_file_text(session).size());
    state.counters["readBoundBytes"] = static_cast<double>(kMaxSessionFileBytes);
    std::filesystem::remove_all(root);
}

void BM_DetailsFileLayout(benchmark::State& state) {
    const ManualDiagnosticSession session = snapshot_session();
    json::Value details = json::Value::array();
    for (const auto& event : session.events) details.push_back(event.details);
    for (auto _ : state) {
        const std::string text = json::to_file_layout(details);
        benchmark::DoNotOptimize(text.data());
    }
}

BENCHMARK(BM_RenderReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetailsFileLayout)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::manual_diagnostics

BENCHMARK_MAIN();
