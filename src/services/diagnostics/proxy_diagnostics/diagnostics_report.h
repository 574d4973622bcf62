// The proxy diagnostics report: the system proxy settings, the connectivity
// probe through the kernel's local listener and through the system proxy, and
// the runtime session read back before and after, collected within a budget.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/probe.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/network/system_proxy/lease_file.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_diagnostics {

inline constexpr std::string_view kLocalProxyUrl = "http://127.0.0.1:22109";
inline constexpr std::string_view kBudgetExhausted = "Diagnostic collection budget exhausted";
inline constexpr std::string_view kLegacyProbeDisabled =
    "Legacy external system proxy diagnostics are disabled in the desktop client";
inline constexpr std::string_view kSystemProxyDisabled = "System proxy is disabled";
inline constexpr std::string_view kSystemProxyServerMissing = "System proxy enabled but server is missing";
inline constexpr std::string_view kLocalProbePanicked = "Local proxy diagnostic thread panicked";
inline constexpr std::string_view kExplicitProbePanicked = "Explicit system proxy diagnostic thread panicked";

struct ProxyDiagnosticsReport {
    std::string generated_at;
    bool system_proxy_enabled = false;
    std::optional<std::string> system_proxy_server;
    runtime_state::ProbeResult local_proxy;
    runtime_state::ProbeResult explicit_system_proxy;
    runtime_state::ProbeResult legacy_system_proxy_probe;
    std::optional<json::Value> session_observation;  // the key is left out when absent

    // Keys in byte order; fails only for a latency beyond 64 bits.
    Result<json::Value> to_value() const;
};

// A report stamped now, without a session observation.
// A probe as the report writes it: its record, each target with
// "answeredBy" where a status came back (who gave it).
Result<json::Value> probe_report_value(const runtime_state::ProbeResult& probe);

ProxyDiagnosticsReport assemble_proxy_diagnostics_report(const system_proxy::SystemProxyState& settings,
                                                         runtime_state::ProbeResult local_proxy,
                                                         runtime_state::ProbeResult explicit_system_proxy,
                                                         runtime_state::ProbeResult legacy_system_proxy_probe,
                                                         Clock& clock = system_clock());

// The proxy address ("host[:port]") the system proxy's server text names for
// HTTPS requests, read as Windows reads it: a bare address for every protocol
// or a per-protocol list ("http=h:p;https=h:p;socks=h:p"), each address
// optionally written "http://h:p" or "https://h:p/". Of a list the "https="
// entry, else an entry without a protocol, else the "http=" entry. None when
// it names no HTTP proxy.
std::optional<std::string> system_proxy_address(std::string_view server);

// What the collection reads and probes through; tests hand their own.
struct DiagnosticsSources {
    std::string local_proxy_url = std::string(kLocalProxyUrl);
    ProbeSites sites = build_connectivity_sites();
    // The probe through one proxy with a timeout (one attempt); null: the
    // connectivity probe of `sites`.
    std::function<runtime_state::ProbeResult(const std::string& proxy_url, std::chrono::milliseconds timeout)> probe;
    std::function<Result<system_proxy::SystemProxyState>()> read_system_proxy;   // null: Internet Settings
    std::function<json::Value()> runtime_readback;                               // null: collect_runtime_probe
    // Whether anything accepts a connection at the local proxy's address
    // (the command line's check before it probes); null: a TCP connect.
    std::function<bool(const std::string& proxy_url)> proxy_listening;
    Clock* clock = nullptr;                                                      // null: the system's
};

// Within `budget`: the settings, a first readback, both probes at once (each
// with the smaller of the remaining budget and 15 s), the report, a second
// readback and their comparison. Fails only when the Internet Settings cannot
// be read. A budget already spent sends no request.
Result<ProxyDiagnosticsReport> collect_proxy_diagnostics(std::chrono::nanoseconds budget);
Result<ProxyDiagnosticsReport> collect_proxy_diagnostics(std::chrono::nanoseconds budget,
                                                         const DiagnosticsSources& sources);

// The collection as a JSON value; a failed collection gives the fallback
// report carrying the failure as the local probe's reason. Never fails.
json::Value run_budgeted_proxy_diagnostics(std::chrono::nanoseconds budget);
json::Value run_budgeted_proxy_diagnostics(std::chrono::nanoseconds budget, const DiagnosticsSources& sources);

}  // namespace pyrrox::proxy_diagnostics
