// The "tcp-throughput-comparison-v1" document: the bounded TCP download probe
// as measured, the same-client bandwidth reference read before it, the kernel
// log evidence of the probe window, the primary diagnosis, the findings, and
// fixed statements of scope and method. Every key is always present; what is
// unavailable is null (a count 0). Pure: the same input gives an equal
// document, so the runner's section and the media-performance section that
// both build it agree.
#pragma once

#include <string_view>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_verdicts {

inline constexpr std::string_view kThroughputComparisonSchema = "tcp-throughput-comparison-v1";

// Reads `throughputProbe`, `nodeSelectionInvariant`, `settings`,
// `singBoxConfigSummaryAfter` and `singBoxDiagnosticLogs`; `zone` orders
// local timestamp texts.
json::Value build_tcp_throughput_comparison(const diagnostic_model::RunnerInput& input,
                                            const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_verdicts
