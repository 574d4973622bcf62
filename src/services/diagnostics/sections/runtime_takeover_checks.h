// Checks 4 to 7 of the runtime takeover section, each from the whole input:
// the DNS protection plan and the requested against the effective node IP
// strategy (dns_ip_strategy_checks.cpp), the setup time of the run's own
// connection (connection_timing_check.cpp) and the slowest startup stage
// (startup_stage_check.cpp). None fails; a missing or mistyped member takes
// its default.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

// "dns-protection": passes on the node-connect plan's consistency or a
// non-empty `protectionPlan`.`protectedIps` array; details not annotated.
diagnostic_model::DiagnosticCheckResult build_dns_protection_check(const diagnostic_model::RunnerInput& input);
// "ip-strategy-egress-policy": the status on the two strategies alone.
diagnostic_model::DiagnosticCheckResult build_ip_strategy_check(const diagnostic_model::RunnerInput& input);
// "connection-timing": a duration only for a connection this run provably owns.
diagnostic_model::DiagnosticCheckResult build_connection_timing_check(const diagnostic_model::RunnerInput& input);
// "startup-stage-slowest": the slowest stage of `startupTiming`, totals aside.
diagnostic_model::DiagnosticCheckResult build_startup_stage_check(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_sections
