// The `dns` object of the kernel layout's summary: the configured strategy and
// servers, whether a local resolver is configured, and the DNS rule hints of
// the rule checks. The slots the kernel's own layout has no source for keep
// the outline of the legacy summary with null, false or 0.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// The fifteen-key `dns` object of the configuration and its rule checks.
json::Value summarize_dns_section(const json::Value& config, const json::Value& checks);

}  // namespace pyrrox::diagnostic_config_summary
