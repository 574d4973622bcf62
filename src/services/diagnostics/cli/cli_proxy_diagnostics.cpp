#include "services/diagnostics/cli/cli_proxy_diagnostics.h"

#include <string>

#include "foundation/timestamp.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::diagnostic_cli {
namespace {

namespace pd = proxy_diagnostics;
using runtime_state::ProbeResult;

constexpr unsigned kAttempts = 2;

ProbeResult probe_through(const pd::DiagnosticsSources& sources, const std::string& proxy_url, Clock& clock) {
    if (sources.probe) return sources.probe(proxy_url, pd::kDefaultProbeTimeout);
    return pd::probe_connectivity_sites(sources.sites, proxy_url, std::nullopt, kAttempts, clock);
}

}  // namespace

json::Value collect_cli_proxy_diagnostics(const pd::DiagnosticsSources& sources) {
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    auto settings = sources.read_system_proxy ? sources.read_system_proxy() : system_proxy::read_system_proxy_settings();
    if (!settings) return json::Value{{"error", settings.error()}};

    // A per-protocol server text names its HTTP proxy among others: the
    // address a client can use is the one the window probes too.
    ProbeResult through_system;
    if (!settings->enabled) {
        through_system = pd::probe_not_run(std::string(pd::kSystemProxyDisabled));
    } else if (auto address = settings->server ? pd::system_proxy_address(*settings->server) : std::nullopt) {
        through_system = probe_through(sources, "http://" + *address, clock);
    } else {
        through_system = pd::probe_not_run(std::string(pd::kSystemProxyServerMissing));
    }
    const std::string generated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    ProbeResult local = probe_through(sources, sources.local_proxy_url, clock);

    auto report = pd::assemble_proxy_diagnostics_report(*settings, std::move(local), std::move(through_system),
                                                        pd::probe_not_run(std::string(pd::kLegacyProbeDisabled)),
                                                        clock);
    report.generated_at = generated_at;
    auto value = report.to_value();
    if (!value) return json::Value{{"error", "failed to serialize proxy diagnostics: " + value.error()}};
    return std::move(value).value();
}

}  // namespace pyrrox::diagnostic_cli
