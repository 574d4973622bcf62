// The proxy diagnostics of "google", "proxy-domains", "proxy-selftest" and
// "runtime": the connectivity probe through the system proxy and through the
// kernel's local listener, with no session observation.
#pragma once

#include "foundation/json/value.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"

namespace pyrrox::diagnostic_cli {

// Each probe with the whole-request timeout of 15 s and two attempts per
// site (the sources' `probe`, when a test hands one, in its place). A failed
// settings read gives {"error": text} and probes nothing.
json::Value collect_cli_proxy_diagnostics(const proxy_diagnostics::DiagnosticsSources& sources);

}  // namespace pyrrox::diagnostic_cli
