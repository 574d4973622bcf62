// The summary of a kernel configuration in the legacy layout (the earlier
// Xray kernel's: "log", "dns", "routing" with its "rules", "inbounds",
// "outbounds", "remarks"), in the outline of the kernel layout's summary so
// that every reader reads either. Pure; never fails, whatever the document.
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// The DNS section: the configured DNS settings, the runtime DNS fields of
// "remarks", the DoH servers among the remote ones and the decision hints.
json::Value summarize_legacy_dns_section(const json::Value& document, const json::Value& checks);

// The eight-key document with `status` "ok" and `path` as given (no `kernel`).
json::Value summarize_legacy_kernel_config(std::string_view path, const json::Value& document);

}  // namespace pyrrox::diagnostic_config_summary
