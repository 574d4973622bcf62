// The TUN-loop guard audit of the kernel configuration summary: the one check
// "kernel-tun-loop-guard", which the kernel configuration section appends to
// its own unchanged. In TUN mode the kernel captures its own connection to the
// node too; the check tells whether that connection is kept off the tunnel.
// Two variants, chosen by the summary's `kernel` exactly "sing-box":
// - native egress: whether the route section binds the egress interface
//   (`routing`.`nativeRoute`: `autoDetectInterface` true, or a non-blank
//   `defaultInterface`); no annotation;
// - routing summary (the Xray form): the "tun-in" inbound on
//   `autoOutboundsInterface` "auto", a catch-all tun-in -> "selected-proxy"
//   rule, the node entry's direct rule, no other direct rule bypassing the
//   proxy, and the summary's own `remarks`.`tunLoopGuard` claims agreeing.
// Pure; never fails.
#pragma once

#include <span>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

inline constexpr const char* kTunLoopGuardCheckName = "kernel-tun-loop-guard";

// Copies of the objects, in order, whose `tag` is exactly "tun-in".
std::vector<json::Value> collect_tun_in_inbounds(std::span<const json::Value> inbounds);

// The check over `singBoxConfigSummaryAfter`, `afterRuntime` and `settings`.
diagnostic_model::DiagnosticCheckResult audit_tun_loop_guard(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_evaluation
