#include "services/diagnostics/verdicts/log_coverage_flags.h"

#include <algorithm>

#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/verdicts/probe_readers.h"

namespace pyrrox::diagnostic_verdicts {

KernelLogCoverageFlags read_kernel_log_coverage_flags(const diagnostic_model::RunnerInput& input) {
    const json::Value& logs = input.sing_box_diagnostic_logs;
    KernelLogCoverageFlags flags;
    flags.log_captured = flag_at(logs, "captured").value_or(false);
    flags.tail_window_limited = std::ranges::any_of(diagnostic_log_evidence::kernel_log_source_names, [&](auto name) {
        return diagnostic_log_evidence::is_kernel_log_scan_window_limited(logs, name);
    });
    flags.coverage_limited =
        flag_at(diagnostic_evaluation::summarize_kernel_log_coverage(input), "limited").value_or(false);
    flags.media_evidence_limited = diagnostic_log_evidence::kernel_media_lines_truncated(logs);
    return flags;
}

}  // namespace pyrrox::diagnostic_verdicts
