// "system-virtual-adapter-conflict", item 4 of the system network takeover
// section: other virtual adapters beside the app's TUN are a conflict only
// when the after snapshot shows them carrying default or effective local
// routes, or reporting DNS servers the physical adapters do not; presence
// alone is not interference.
#pragma once

#include <vector>

#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

// The other up virtual adapters: the active virtual adapters that are neither
// the app's TUN nor loopback whenever that list has an item (no fallback even
// when all are dropped); else the TUN adapters that look virtual by name or
// description, are up, fail the app TUN name rule and are not loopback.
std::vector<json::Value> collect_other_up_virtual_adapters(const json::Value& after);

diagnostic_model::DiagnosticCheckResult check_virtual_adapter_conflict(const TakeoverInputs& shared);

}  // namespace pyrrox::diagnostic_checks
