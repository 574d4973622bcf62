#include "services/diagnostics/cli/cli_proxy_diagnostics.h"

#include <optional>
#include <string>

#include "foundation/timestamp.h"
#include "platform/sockets.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::diagnostic_cli {
namespace {

namespace pd = proxy_diagnostics;
using runtime_state::ProbeResult;

constexpr unsigned kAttempts = 2;
constexpr std::chrono::milliseconds kListeningCheckTimeout{1000};

// The local proxy's "host:port", or none when its URL cannot be used (the
// probe then says why).
std::optional<platform::SocketAddress> local_proxy_address(const pd::DiagnosticsSources& sources) {
    auto proxy = pd::parse_proxy_url(sources.local_proxy_url);
    if (!proxy) return std::nullopt;
    const bool v6 = proxy->host.find(':') != std::string::npos;
    std::string ip = proxy->host;
    if (v6 && ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    return platform::SocketAddress{ip, proxy->port, v6};
}

bool local_proxy_listening(const pd::DiagnosticsSources& sources) {
    if (sources.proxy_listening) return sources.proxy_listening(sources.local_proxy_url);
    const auto address = local_proxy_address(sources);
    if (!address) return true;
    return platform::tcp_connect_probe(*address, kListeningCheckTimeout).ok();
}

std::string address_text(const pd::DiagnosticsSources& sources) {
    auto proxy = pd::parse_proxy_url(sources.local_proxy_url);
    if (!proxy) return sources.local_proxy_url;
    return proxy->host + ":" + std::to_string(proxy->port);
}

ProbeResult probe_through(const pd::DiagnosticsSources& sources, const std::string& proxy_url, Clock& clock) {
    if (sources.probe) return sources.probe(proxy_url, pd::kDefaultProbeTimeout);
    return pd::probe_connectivity_sites(sources.sites, proxy_url, std::nullopt, kAttempts, clock);
}

}  // namespace

std::string local_proxy_not_running_message(const std::string& address) {
    return "the local proxy is not running (nothing listens on " + address +
           "); this command probes the sites through the local proxy of a running connection, so connect first; "
           "the proxy-only self test of the Diagnostics screen starts a proxy of its own";
}

CliProxyDiagnostics collect_cli_proxy_diagnostics(const pd::DiagnosticsSources& sources) {
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    auto settings = sources.read_system_proxy ? sources.read_system_proxy() : system_proxy::read_system_proxy_settings();
    if (!settings) return {json::Value{{"error", settings.error()}}, std::nullopt};

    // Nothing at the local listener: no request at all, through it or
    // through a system proxy, whose answers would then mislead.
    // Another program on one of the kernel's ports: what answers there is
    // not the client's proxy, so nothing is asked of it either.
    std::optional<std::string> down = pd::local_proxy_taken_reason(sources.local_proxy_url);
    if (!down && !local_proxy_listening(sources)) down = local_proxy_not_running_message(address_text(sources));

    // A per-protocol server text names its HTTP proxy among others: the
    // address a client can use is the one the window probes too.
    ProbeResult through_system;
    if (!settings->enabled) {
        through_system = pd::probe_not_run(std::string(pd::kSystemProxyDisabled));
    } else if (auto address = settings->server ? pd::system_proxy_address(*settings->server) : std::nullopt) {
        through_system = down ? pd::probe_not_run(*down) : probe_through(sources, "http://" + *address, clock);
    } else {
        through_system = pd::probe_not_run(std::string(pd::kSystemProxyServerMissing));
    }
    const std::string generated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    ProbeResult local = down ? pd::probe_not_run(*down) : probe_through(sources, sources.local_proxy_url, clock);

    auto report = pd::assemble_proxy_diagnostics_report(*settings, std::move(local), std::move(through_system),
                                                        pd::probe_not_run(std::string(pd::kLegacyProbeDisabled)),
                                                        clock);
    report.generated_at = generated_at;
    auto value = report.to_value();
    if (!value) return {json::Value{{"error", "failed to serialize proxy diagnostics: " + value.error()}}, down};
    return {std::move(value).value(), down};
}

}  // namespace pyrrox::diagnostic_cli
