// The proxy diagnostics of "google", "proxy-domains", "proxy-selftest" and
// "runtime": the connectivity probe through the system proxy and through the
// kernel's local listener, with no session observation. With nothing
// listening at the local listener (the client is not connected) nothing is
// probed: every site would fail to connect, which says nothing of the sites.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"

namespace pyrrox::diagnostic_cli {

struct CliProxyDiagnostics {
    json::Value data;
    // Set when nothing listens at the local proxy's address: the message the
    // commands answer "limited" with (also each probe's reason).
    std::optional<std::string> local_proxy_down;
};

// What the commands say when nothing listens at `address` ("host:port").
std::string local_proxy_not_running_message(const std::string& address);

// Each probe with the whole-request timeout of 15 s and two attempts per
// site (the sources' `probe`, when a test hands one, in its place), after a
// connect to the local proxy's address (within 1 s) found it listening. A
// failed settings read gives {"error": text} and probes nothing.
CliProxyDiagnostics collect_cli_proxy_diagnostics(const proxy_diagnostics::DiagnosticsSources& sources);

}  // namespace pyrrox::diagnostic_cli
