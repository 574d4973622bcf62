#include "services/diagnostics/self_test/self_test_flow.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/log_files.h"
#include "foundation/timestamp.h"
#include "platform/files.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "services/diagnostics/self_test/control_api_snapshot.h"
#include "services/diagnostics/self_test/loopback_ports.h"
#include "services/diagnostics/self_test/self_test_files.h"
#include "services/diagnostics/self_test/site_reachability.h"
#include "services/diagnostics/self_test/system_state.h"
#include "services/diagnostics/self_test/temporary_config.h"
#include "services/diagnostics/self_test/temporary_kernel.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/kernel_process/kernel_check.h"
#include "services/recording/normalizers/node_transport_summary.h"

namespace pyrrox::proxy_self_test {
namespace {

using std::chrono::milliseconds;

bool sites_all_unset(const proxy_diagnostics::ProbeSites& sites) {
    return std::all_of(sites.sites.begin(), sites.sites.end(), [](const auto& site) { return site.url.empty(); });
}

std::string now_text(const Clock& clock) { return timestamp::format_rfc3339_utc(clock.wall_now()); }

}  // namespace

milliseconds clamp_time_budget(milliseconds budget) {
    return std::clamp<milliseconds>(budget, kMinTimeBudget, kMaxTimeBudget);
}

milliseconds measurement_budget(milliseconds time_budget) {
    return std::clamp<milliseconds>(time_budget - kMeasurementReserve, std::chrono::seconds(1), kMaxMeasurementBudget);
}

StatusDecision decide_self_test_status(const StatusInputs& in) {
    if (in.local_proxy_ready && (in.domestic_reachable || in.global_reachable) && in.system_clean &&
        in.measurement_usable)
        return {"pass", std::nullopt};
    if (in.local_proxy_ready && in.system_clean) return {"limited", std::nullopt};
    return {"fail", in.system_clean ? "proxy_probe_failed" : "system_state_changed"};
}

Result<json::Value> execute_proxy_only_self_test(runtime_state::ProxyNode node, runtime_state::RuntimeView view,
                                                 milliseconds budget, std::optional<unsigned> url_limit,
                                                 const SelfTestReach& reach) {
    Clock& clock = *reach.clock;
    Sleeper& sleeper = *reach.sleeper;
    const milliseconds time_budget = clamp_time_budget(budget);

    auto log_path = log_files::create_timestamped_log_file(kSelfTestLogPrefix);
    if (!log_path) return log_path.failure();
    if (auto opened = platform::open_for_overwrite(*log_path); !opened) return opened.failure();
    const platform::Path log = *log_path;
    const auto line = [&](std::string_view phase, const std::string& text) { append_self_test_log(log, phase, text, clock); };

    line("start", "begin isolated proxy-only self-test");
    const json::Value transport = diagnostic_normalizers::summarize_node_transport(node);
    line("preflight", "nodeTransport=" + transport.dump());
    const json::Value signature_before = read_runtime_signature(clock, sleeper);
    const SystemStateFlags before = read_system_state_flags(clock, sleeper);
    line("preflight", "systemState=" + system_state_to_value(before).dump());

    if (const auto refusal = preflight_refusal(before)) {
        const json::Value signature_after = read_runtime_signature(clock, sleeper);
        const SystemStateFlags after = read_system_state_flags(clock, sleeper);
        json::Value document{{"generatedAt", now_text(clock)},
                             {"logPath", log.string()},
                             {"proxyOnly", true},
                             {"reason", *refusal},
                             {"status", "limited"},
                             {"systemChanges",
                              {{"after", system_state_to_value(after)},
                               {"before", system_state_to_value(before)},
                               {"runtimeStateUnchanged", signature_before == signature_after}}},
                             {"tunEnabled", false},
                             {"uacRequested", false},
                             {"uiStateMutated", false}};
        keep_self_test_result(document);
        line("finish", fmt::format("status={} reason={}", document.value("status", std::string()), *refusal));
        return document;
    }

    if (auto endpoint = vless::parse_node_endpoint(node); !endpoint) {
        line("preflight", "node validation failed");
        return endpoint.failure();
    }

    auto ports = allocate_loopback_ports();
    if (!ports) return ports.failure();
    line("ports", fmt::format("allocated loopback ports socks={} http={} api={}", ports->socks, ports->http, ports->api));

    auto config = build_temporary_config(node, view, *ports, log);
    if (!config) return config.failure();
    line("config", "temporary sing-box config written");
    // The installation the launch resolves its kernel in, so that the check
    // runs and verifies the same executable.
    std::optional<platform::Path> installation;
    if (auto dir = kernel_process::current_installation_dir()) installation = *dir;
    if (auto checked = kernel_process::validate_kernel_config(config->file.path(), installation, clock, sleeper);
        !checked) {
        config->file.remove();
        line("config", "sing-box config validation failed");
        return checked.failure();
    }
    line("config", "sing-box config validation passed");

    auto kernel = launch_temporary_kernel(config->file.path(), log);
    if (!kernel) return kernel.failure();  // the configuration's owner deletes it
    const std::uint32_t pid = kernel->pid();
    line("spawn", fmt::format("sing-box process started pid={}", pid));
    if (auto ready = wait_loopback_readiness(*kernel, *ports, clock, sleeper); !ready) {
        stop_temporary_kernel(*kernel);
        config->file.remove();
        line("ready", "loopback proxy readiness failed");
        return ready.failure();
    }
    line("ready", "loopback SOCKS and HTTP ports ready");

    const std::string proxy_url = fmt::format("http://127.0.0.1:{}", ports->http);
    const runtime_state::ProbeResult sites = probe_loopback_reachability(proxy_url, log, reach.sites, clock, sleeper);
    const json::Value measurement =
        measure_speed_test_service(reach.speed_test, proxy_url, measurement_budget(time_budget), log, url_limit);
    const json::Value clash_api = probe_control_api_connections(ports->api, config->control_api_secret);
    line("stats", "clashApi=" + clash_api.dump());

    stop_temporary_kernel(*kernel);
    const platform::Path config_path = config->file.path();
    config->file.remove();

    const json::Value signature_after = read_runtime_signature(clock, sleeper);
    const SystemStateFlags after = read_system_state_flags(clock, sleeper);
    const bool runtime_unchanged = runtime_signature_unchanged(signature_before, clock, sleeper);
    const bool tun_changed = after.tun_interface_present != before.tun_interface_present;
    const bool route_changed = after.route_state_present;
    const bool proxy_changed = after.system_proxy_enabled != before.system_proxy_enabled;
    const bool system_clean = runtime_unchanged && !tun_changed && !route_changed && !proxy_changed;
    const auto usable = measurement.find("measurementUsable");
    const bool measurement_usable = usable != measurement.end() && usable->is_boolean() && usable->get<bool>();
    // With no site in this build the probe dialled nothing: the passed
    // readiness wait stands for the local proxy.
    const bool local_proxy_ready = sites.local_proxy_ready || sites_all_unset(reach.sites);
    const StatusDecision decision = decide_self_test_status(
        {local_proxy_ready, sites.domestic_reachable, sites.global_reachable, system_clean, measurement_usable});

    json::Value document{
        {"clashApi", clash_api},
        {"generatedAt", now_text(clock)},
        {"nodeName", node.name},
        {"nodeTransport", transport},
        {"observability",
         {{"configRemoved", !platform::file_metadata(config_path).ok()},
          {"logPath", log.string()},
          {"runtimeSignatureAfter", signature_after},
          {"runtimeSignatureBefore", signature_before}}},
        {"process",
         {{"loopbackPorts", {{"api", ports->api}, {"http", ports->http}, {"socks", ports->socks}}},
          {"pid", pid},
          {"started", true},
          {"stopped", true}}},
        {"proxyMode", "global"},
        {"proxyOnly", true},
        {"proxyType", "proxy"},
        {"sites", summarize_site_reachability(sites)},
        {"status", decision.status},
        {"systemChanges",
         {{"after", system_state_to_value(after)},
          {"before", system_state_to_value(before)},
          {"runtimeStateUnchanged", runtime_unchanged},
          {"systemProxyChanged", proxy_changed},
          {"systemRouteChanged", route_changed},
          {"tunStateChanged", tun_changed}}},
        {"tunEnabled", false},
        {"uacRequested", false},
        {"uiStateMutated", false},
        {std::string(kMeasurementKey), measurement},
    };
    if (decision.failure_reason) document["failureReason"] = *decision.failure_reason;
    keep_self_test_result(document);
    line("finish", fmt::format("status={} processStopped=true runtimeUnchanged={}", document.value("status", std::string()),
                               runtime_unchanged));
    return document;
}

}  // namespace pyrrox::proxy_self_test
