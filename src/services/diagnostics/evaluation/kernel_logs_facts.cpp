/*
 * Gathers in one pass over the runner's input what the section's checks need, so that they judge
 * the same evidence and do not read the report again. Flags and totals come first, then the tail
 * lines of each source, then the socket evidence and the line sets derived from both. Coverage and
 * readback are settled last and independently: the first tells whether the scan window was
 * limited, the second whether each selected source has the expected form.
 */
#include "services/diagnostics/evaluation/kernel_logs_facts.h"

#include <algorithm>

#include "services/diagnostics/evaluation/failure_indicator.h"
#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/log_evidence/launch_scoping.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/report_members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/saturating.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

namespace members = diagnostic_log_evidence::report_members;
using diagnostic_log_evidence::collect_kernel_log_tail_lines;
using diagnostic_log_evidence::kernel_log_source_names;
using diagnostic_log_evidence::select_kernel_log_sources;

bool read_flag(const json::Value& report, std::string_view key) { return members::flag(report, key); }

// Judges one source entry by its form. A failure inside it decides first, so an entry with
// `exists` false that also carries a failure is not read back.
bool is_source_read_back(const json::Value& source) {
    if (contains_failure_indicator(source)) return false;
    const json::Value* exists = members::find(source, "exists");
    if (!exists || !exists->is_boolean()) return false;
    // A source that does not exist leaves nothing to read and so counts as complete.
    if (!exists->get<bool>()) return true;
    if (!members::count(source, "lineCount")) return false;
    const json::Value* tail = members::array(source, "tail");
    // An empty tail passes, as the test for texts holds for no items; a single item that is not a
    // text fails the source.
    return tail && std::all_of(tail->begin(), tail->end(), [](const json::Value& item) { return item.is_string(); });
}

}  // namespace

// A name for which no source is selected adds nothing to check, so a report without sources is
// complete. Callers that need evidence must also ask whether a source exists.
bool is_kernel_log_source_readback_complete(const json::Value& report) {
    for (std::string_view name : kernel_log_source_names) {
        for (const json::Value* source : select_kernel_log_sources(report, name))
            if (!is_source_read_back(*source)) return false;
    }
    return true;
}

// "  ===== x" is not usable, since the marker is looked for after the leading white space; "===="
// is usable, being one sign short.
bool is_usable_kernel_log_tail_line(std::string_view line) {
    if (text::trim(line).empty()) return false;
    std::size_t at = 0;
    while (std::size_t width = text::white_space_length(line, at)) at += width;
    const std::string_view rest = line.substr(at);
    return rest.size() < 5 || !rest.starts_with("=====");
}

KernelLogsFacts read_kernel_logs_facts(const diagnostic_model::RunnerInput& input) {
    const json::Value& report = input.sing_box_diagnostic_logs;
    KernelLogsFacts facts;
    facts.prepared = read_flag(report, "prepared");
    facts.captured = read_flag(report, "captured");
    facts.active = read_flag(report, "active");
    facts.temporary_connection_used = input.temporary_connection_used;
    facts.attached_launch_count = members::count(report, "attachedLaunchCount").value_or(0);
    facts.launch_count = diagnostic_log_evidence::count_kernel_launches(report);

    // Indexed together with `kernel_log_source_names`, so it needs the same order and at least as
    // many entries: a name added there without a flag here would index past the end.
    bool* exists_flags[] = {&facts.access_exists, &facts.error_exists, &facts.process_exists};
    for (std::size_t i = 0; i < kernel_log_source_names.size(); ++i) {
        for (const json::Value* source : select_kernel_log_sources(report, kernel_log_source_names[i])) {
            // A name can select several sources. The flag is only ever raised, so one existing
            // source is enough and a later absent one does not clear it.
            if (members::flag(*source, "exists")) *exists_flags[i] = true;
            // Saturating, so that huge stated counts stay at the maximum. A wrapped sum could come
            // out as 0, which the tail check reads as no lines.
            add_saturating(facts.line_total, members::count(*source, "lineCount").value_or(0));
        }
    }
    facts.error_tail = collect_kernel_log_tail_lines(report, "error");
    for (std::string_view name : kernel_log_source_names) {
        std::vector<std::string> lines = collect_kernel_log_tail_lines(report, name);
        std::move(lines.begin(), lines.end(), std::back_inserter(facts.all_tail_lines));
    }
    facts.socket_pressure_lines = gather_socket_pressure_lines(input);
    facts.socket_error_lines = gather_socket_error_lines(report);
    facts.any_source_exists = facts.access_exists || facts.error_exists || facts.process_exists;

    facts.socket_error_class_counts = sum_socket_error_class_counts(report);
    facts.launch_summaries = diagnostic_log_evidence::scope_kernel_log_by_launch(report);
    // The error tail goes first, then the pressure lines; a line present in both is handed to the
    // split twice.
    std::vector<std::string> candidates = facts.error_tail;
    candidates.insert(candidates.end(), facts.socket_pressure_lines.begin(), facts.socket_pressure_lines.end());
    facts.pressure = split_pressure_lines_by_transport(candidates);

    facts.pattern_input_lines = facts.all_tail_lines;
    facts.pattern_input_lines.insert(facts.pattern_input_lines.end(), facts.socket_pressure_lines.begin(),
                                     facts.socket_pressure_lines.end());
    // The sort is needed for the next step, as std::unique drops only equal neighbours. Tails b,
    // a, b with the pressure line a become a, b. The order in time is lost here but kept in
    // `all_tail_lines`.
    std::sort(facts.pattern_input_lines.begin(), facts.pattern_input_lines.end());
    facts.pattern_input_lines.erase(std::unique(facts.pattern_input_lines.begin(), facts.pattern_input_lines.end()),
                                    facts.pattern_input_lines.end());
    facts.coverage = summarize_kernel_log_coverage(input);
    const json::Value* limited = members::find(facts.coverage, "limited");
    // A coverage summary without a boolean `limited` counts as not limited.
    facts.scan_window_limited = limited && limited->is_boolean() && limited->get<bool>();
    facts.source_readback_complete = is_kernel_log_source_readback_complete(report);
    return facts;
}

}  // namespace pyrrox::diagnostic_evaluation
