#include "commands/settings/network_check_commands.h"

#include <optional>

#include "commands/settings/network_gated_job.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "platform/sockets.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/runtime/runtime_probe/identity_readback.h"
#include "services/runtime/runtime_probe/probe_comparison.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::commands::settings {
namespace {

namespace pd = proxy_diagnostics;
using runtime_state::ProbeResult;

json::Value readback(const pd::DiagnosticsSources& sources) {
    return sources.runtime_readback ? sources.runtime_readback() : runtime_probe::collect_runtime_probe();
}

// No overall budget: each site has the probe's own 15 s per attempt.
ProbeResult probe_through(const pd::DiagnosticsSources& sources, const std::string& proxy_url) {
    if (sources.probe) return sources.probe(proxy_url, pd::kDefaultProbeTimeout);
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    return pd::probe_connectivity_sites(sources.sites, proxy_url, std::nullopt, kProxyDiagnosticsAttempts, clock);
}

void append_probe(std::string& out, std::string_view key, const ProbeResult& probe) {
    out += ',';
    json::append_quoted(out, key);
    out += ':';
    out += probe.serialize();
}

void append_each_once(json::Value& list, const std::string& address) {
    for (const auto& seen : list) {
        if (seen.get_ref<const std::string&>() == address) return;
    }
    list.push_back(address);
}

}  // namespace

Result<std::string> write_proxy_diagnostics_answer(const pd::ProxyDiagnosticsReport& report) {
    std::string out = "{\"generatedAt\":";
    json::append_quoted(out, report.generated_at);
    out += ",\"systemProxyEnabled\":";
    out += report.system_proxy_enabled ? "true" : "false";
    out += ",\"systemProxyServer\":";
    if (report.system_proxy_server) {
        json::append_quoted(out, *report.system_proxy_server);
    } else {
        out += "null";
    }
    for (auto [key, probe] : {std::pair<std::string_view, const ProbeResult*>{"localProxy", &report.local_proxy},
                              {"explicitSystemProxy", &report.explicit_system_proxy},
                              {"legacySystemProxyProbe", &report.legacy_system_proxy_probe}}) {
        append_probe(out, key, *probe);
    }
    if (report.session_observation) {
        out += ",\"sessionObservation\":";
        out += json::to_compact(*report.session_observation);
    }
    out += '}';
    return out;
}

Result<pd::ProxyDiagnosticsReport> run_proxy_diagnostics_blocking(const pd::DiagnosticsSources& sources) {
    const json::Value first = readback(sources);
    auto settings = sources.read_system_proxy ? sources.read_system_proxy() : system_proxy::read_system_proxy_settings();
    if (!settings) return settings.failure();
    ProbeResult local = probe_through(sources, sources.local_proxy_url);
    ProbeResult through_system;
    if (!settings->enabled) {
        through_system = pd::probe_not_run(std::string(pd::kSystemProxyDisabled));
    } else if (auto address = settings->server ? pd::system_proxy_address(*settings->server) : std::nullopt) {
        through_system = probe_through(sources, "http://" + *address);
    } else {
        through_system = pd::probe_not_run(std::string(pd::kSystemProxyServerMissing));
    }
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    auto report = pd::assemble_proxy_diagnostics_report(*settings, std::move(local), std::move(through_system),
                                                        pd::probe_not_run(std::string(pd::kLegacyProbeDisabled)),
                                                        clock);
    report.session_observation = runtime_probe::compare_runtime_probes(first, readback(sources));
    return report;
}

Result<std::string> run_proxy_diagnostics(AppHandle& app, kernel_process::KernelProcessState& process,
                                          const pd::DiagnosticsSources& sources) {
    auto report = run_behind_network_gate(app, process, "proxy diagnostics task failed: ", [&sources] {
        return run_proxy_diagnostics_blocking(sources);
    });
    if (!report) return report.failure();
    return write_proxy_diagnostics_answer(*report);
}

Result<std::string> run_proxy_diagnostics(AppHandle& app, kernel_process::KernelProcessState& process) {
    return run_proxy_diagnostics(app, process, pd::DiagnosticsSources{});
}

Result<std::string> resolve_domain_system_blocking(const std::string& domain, const SystemResolver& resolver,
                                                   Clock& clock) {
    // The resolver takes a C string: a name holding a NUL byte would be
    // resolved cut short, as a name the page never asked for.
    if (domain.find('\0') != std::string::npos) return fail("data provided contains a nul byte");
    std::string host = domain;
    // "[v6]:443" names the bracketed literal, as the host-and-port form reads it.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto addresses = resolver(host, 443);
    if (!addresses) return addresses.failure();
    json::Value ipv4 = json::Value::array();
    json::Value ipv6 = json::Value::array();
    for (const platform::SocketAddress& address : *addresses) {
        append_each_once(address.is_ipv6 ? ipv6 : ipv4, address.ip);
    }
    std::string out = "{\"domain\":";
    json::append_quoted(out, domain);
    out += ",\"source\":\"system\",\"ipv4\":";
    out += json::to_compact(ipv4);
    out += ",\"ipv6\":";
    out += json::to_compact(ipv6);
    out += ",\"resolvedAt\":";
    json::append_quoted(out, timestamp::format_rfc3339_utc(clock.wall_now()));
    out += '}';
    return out;
}

Result<std::string> resolve_domain_system(AppHandle& app, kernel_process::KernelProcessState& process,
                                          std::string domain) {
    return run_behind_network_gate(app, process, "system DNS resolution task failed: ",
                                   [domain = std::move(domain)] { return resolve_domain_system_blocking(domain); });
}

Result<recovery_records::StartupRecoveryReport> wait_for_startup_recovery(kernel_process::KernelProcessState& process,
                                                                          Clock& clock, Sleeper& sleeper) {
    const auto deadline = clock.steady_now() + kStartupWaitLimit;
    for (;;) {
        const auto decision = local_startup::decide_startup_wait();
        if (decision == local_startup::StartupWaitDecision::ready) break;
        if (decision == local_startup::StartupWaitDecision::refused || clock.steady_now() >= deadline) {
            return fail(std::string(local_startup::kLocalStartupNotReady));
        }
        sleeper.sleep_for(kStartupWaitPoll);
    }
    return startup_network_gate::require_startup_network_gate(process);
}

Result<std::string> ensure_startup_recovery_ready(AppHandle& app, Clock& clock, Sleeper& sleeper) {
    auto joined = app.blocking
                      .spawn([&app, &clock, &sleeper]() -> Result<recovery_records::StartupRecoveryReport> {
                          auto* process = app.states.get<kernel_process::KernelProcessState>();
                          if (!process) return fail(std::string(kStartupRecoveryWorkerFailed));
                          return wait_for_startup_recovery(*process, clock, sleeper);
                      })
                      .join();
    if (!joined) return fail(std::string(kStartupRecoveryWorkerFailed));
    if (!*joined) return joined->failure();
    return (*joined)->serialize();
}

}  // namespace pyrrox::commands::settings
