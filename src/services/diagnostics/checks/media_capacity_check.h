// "tcp-media-capacity": whether the selected node can carry high-bitrate
// video, and if not what most likely limits it; the first of twelve rows
// decides, and the details carry every figure the verdict rests on in every
// row. Pure; never fails.
#pragma once

#include "services/diagnostics/checks/media_performance_facts.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

// `input` gives the copies of `throughputProbe` and `mediaAbTest`.
diagnostic_model::DiagnosticCheckResult check_tcp_media_capacity(const MediaPerformanceFacts& facts,
                                                                const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_checks
