// The two checks of the app's own TUN adapter in the after-connect snapshot,
// items 2 and 3 of the system network takeover section:
// "tun-adapter-after-connect" (was it up once the runtime said connected) and
// "tun-mtu-observation" (the kernel configuration's TUN MTU against the one
// the system reports, physical MTUs beside them; a generic 65535 report is
// told apart from a real mismatch, path MTU is never measured).
#pragma once

#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

// A proxy-mode connection (`afterRuntime`.`proxyType` the text "proxy") never
// creates the adapter: the check is skipped rather than failed.
diagnostic_model::DiagnosticCheckResult check_tun_adapter_after_connect(const TakeoverInputs& shared);

diagnostic_model::DiagnosticCheckResult check_tun_mtu_observation(const TakeoverInputs& shared);

}  // namespace pyrrox::diagnostic_checks
