// What the kernel diagnostic logs section reads of the captured logs, taken
// once in the section's order of steps, and its two checks of its own: the
// capture coverage ("kernel-diagnostic-log-tail") and the pattern census
// ("kernel-log-patterns").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/evaluation/socket_pressure_evidence.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

struct KernelLogsFacts {
    bool prepared = false;
    bool captured = false;
    bool active = false;
    bool temporary_connection_used = false;
    std::uint64_t attached_launch_count = 0;
    std::uint64_t launch_count = 0;
    bool access_exists = false;
    bool error_exists = false;
    bool process_exists = false;
    bool any_source_exists = false;
    std::uint64_t line_total = 0;  // the sources' `lineCount`, summed
    std::vector<std::string> error_tail;
    std::vector<std::string> all_tail_lines;  // access, error, process; repeats kept
    std::vector<std::string> socket_pressure_lines;
    std::vector<std::string> socket_error_lines;
    std::map<std::string, std::uint64_t> socket_error_class_counts;
    std::vector<json::Value> launch_summaries;
    PressureLinesByTransport pressure;
    std::vector<std::string> pattern_input_lines;  // sorted, unique
    json::Value coverage;
    bool scan_window_limited = false;
    bool source_readback_complete = false;
};

KernelLogsFacts read_kernel_logs_facts(const diagnostic_model::RunnerInput& input);

// Every selected source read back whole: no failure inside it, `exists` a
// boolean, and when true an unsigned `lineCount` and a `tail` of texts only.
bool is_kernel_log_source_readback_complete(const json::Value& report);

// Not blank after a trim, and after its leading white space shorter than 5
// bytes or not beginning "=====" (the capture's launch markers).
bool is_usable_kernel_log_tail_line(std::string_view line);

diagnostic_model::DiagnosticCheckResult build_kernel_log_tail_check(const KernelLogsFacts& facts,
                                                                    const json::Value& report);
diagnostic_model::DiagnosticCheckResult build_kernel_log_patterns_check(const KernelLogsFacts& facts,
                                                                        bool coverage_complete);

}  // namespace pyrrox::diagnostic_evaluation
