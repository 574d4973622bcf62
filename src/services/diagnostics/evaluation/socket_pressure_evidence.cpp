/*
 * Turns the captured kernel log evidence into three pressure checks by way of small helpers that a
 * caller chains together. The gather and sum functions read kernel_log_source_names in order and
 * skip members of the wrong shape. Pressure lines then pass through
 * split_pressure_lines_by_transport, and its three lists go to build_socket_pressure_checks along
 * with the error lines and a coverage flag. Nothing is kept between calls, so the caller carries
 * each result to the next step.
 */
#include "services/diagnostics/evaluation/socket_pressure_evidence.h"

#include <algorithm>

#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/report_members.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

namespace members = diagnostic_log_evidence::report_members;
using diagnostic_log_evidence::kernel_log_source_names;
using diagnostic_log_evidence::select_kernel_log_sources;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

// Sorting has to come first because std::unique drops only neighbouring repeats: {"b","a","b"}
// becomes {"a","b","b"} and then {"a","b"}. The original log order is lost here.
std::vector<std::string> sorted_unique(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

json::Value text_array(std::span<const std::string> lines) {
    json::Value array = json::Value::array();
    for (const std::string& line : lines) array.push_back(line);
    return array;
}

// One row of fixed texts for a check. The message is picked by outcome: warn when lines matched,
// pass when none matched and coverage was complete, limited when none matched and coverage was
// incomplete.
struct PressureFamily {
    const char* name;
    const char* pass;
    const char* limited;
    const char* warn;
    bool carries_error_tail;  // also the environment category when lines were seen
};

// build_socket_pressure_checks addresses these rows by position, so their order must stay UDP,
// TCP, unknown.
constexpr std::array<PressureFamily, 3> kFamilies = {{
    {"kernel-udp-resource-pressure", "No UDP buffer or queue pressure was visible in captured Kernel error logs",
     "UDP pressure absence could not be verified because capture coverage was incomplete",
     "Captured Kernel error logs show local UDP buffer or queue pressure", true},
    {"kernel-tcp-resource-pressure", "No TCP buffer or queue pressure was visible in captured Kernel logs",
     "TCP pressure absence could not be verified because capture coverage was incomplete",
     "Captured Kernel logs show local TCP buffer or queue pressure", true},
    {"kernel-unknown-socket-resource-pressure",
     "No unclassified socket buffer or queue pressure was visible in captured Kernel logs",
     "Unclassified socket pressure absence could not be verified because capture coverage was incomplete",
     "Captured Kernel logs show socket buffer or queue pressure without a reliable TCP/UDP classification", false},
}};

// Matched lines outrank coverage: two matches with incomplete coverage still give Warn with high
// confidence, because evidence that was found stands however much was captured. Coverage only
// decides what an empty list means: Pass when complete, Limited when not.
DiagnosticCheckResult pressure_check(const PressureFamily& family, std::span<const std::string> matches,
                                     std::span<const std::string> error_tail, bool coverage_complete) {
    const bool seen = !matches.empty();
    const DiagnosticStatus status =
        seen ? DiagnosticStatus::Warn : (coverage_complete ? DiagnosticStatus::Pass : DiagnosticStatus::Limited);
    const char* message = seen ? family.warn : (coverage_complete ? family.pass : family.limited);
    json::Value details = json::Value::object();
    // The count is that of the list as passed in, so repeats the caller left in are counted.
    details["matchCount"] = matches.size();
    details["matches"] = text_array(matches);
    details["captureCoverageComplete"] = coverage_complete;
    if (family.carries_error_tail) details["errorTail"] = text_array(error_tail);
    // For the unknown family this stays "observability" even on a Warn, since its
    // carries_error_tail is false.
    const char* category = seen && family.carries_error_tail ? "environment" : "observability";
    // Medium is used just for the Limited outcome, where nothing matched and coverage was
    // incomplete.
    const char* confidence = !seen && !coverage_complete ? "medium" : "high";
    return DiagnosticCheckResult::make(
        family.name, status, message,
        diagnostic_model::annotate_check_details(std::move(details), category, confidence, kKernelLogEvidenceSource));
}

}  // namespace

std::vector<std::string> gather_socket_pressure_lines(const diagnostic_model::RunnerInput& input) {
    std::vector<std::string> lines;
    // Lines from the sources are pooled before deduplication, so the same text found under two
    // source names appears once in the result.
    for (std::string_view name : kernel_log_source_names) {
        std::vector<std::string> more = collect_kernel_log_socket_pressure_lines(input, name);
        std::move(more.begin(), more.end(), std::back_inserter(lines));
    }
    return sorted_unique(std::move(lines));
}

std::vector<std::string> gather_socket_error_lines(const json::Value& report) {
    std::vector<std::string> lines;
    for (std::string_view name : kernel_log_source_names) {
        // One name can select several sources, and the lines of each are added.
        for (const json::Value* source : select_kernel_log_sources(report, name)) {
            const json::Value* items = members::array(*source, "socketErrorLines");
            // A source without a usable array is passed over, and the remaining sources still
            // count.
            if (!items) continue;
            for (const auto& item : *items)
                if (item.is_string()) lines.push_back(item.get<std::string>());
        }
    }
    return sorted_unique(std::move(lines));
}

std::map<std::string, std::uint64_t> sum_socket_error_class_counts(const json::Value& report) {
    std::map<std::string, std::uint64_t> counts;
    for (std::string_view name : kernel_log_source_names) {
        for (const json::Value* source : select_kernel_log_sources(report, name)) {
            const json::Value* classes = members::find(*source, "socketErrorClassCounts");
            if (!classes || !classes->is_object()) continue;
            for (const auto& [label, value] : classes->items()) {
                const auto count = diagnostic_model::unsigned_integer_value(value);
                // The map entry is created by this access, so a class reported with 0 is present
                // in the result with 0, while one whose values are not unsigned integers gets no
                // entry. Counts of 3 and 4 for one class in two sources give 7.
                if (count) add_saturating(counts[label], *count);
            }
        }
    }
    return counts;
}

PressureLinesByTransport split_pressure_lines_by_transport(std::span<const std::string> candidates) {
    PressureLinesByTransport split;
    for (const std::string& line : candidates) {
        const auto transport = diagnostic_log_evidence::classify_buffer_pressure_transport(line);
        // An empty result means the classifier sees no buffer pressure in the line, so it is
        // dropped. That differs from a pressure line whose transport is neither "udp" nor "tcp",
        // which goes to unknown and still raises a check.
        if (!transport) continue;
        if (*transport == "udp")
            split.udp.push_back(line);
        else if (*transport == "tcp")
            split.tcp.push_back(line);
        else
            split.unknown.push_back(line);
    }
    return split;
}

std::array<DiagnosticCheckResult, 3> build_socket_pressure_checks(std::span<const std::string> udp,
                                                                  std::span<const std::string> tcp,
                                                                  std::span<const std::string> unknown,
                                                                  std::span<const std::string> error_tail,
                                                                  bool coverage_complete) {
    // All three checks share one coverage flag. The error tail is passed to each, but
    // pressure_check writes it only for the families that carry it.
    return {pressure_check(kFamilies[0], udp, error_tail, coverage_complete),
            pressure_check(kFamilies[1], tcp, error_tail, coverage_complete),
            pressure_check(kFamilies[2], unknown, error_tail, coverage_complete)};
}

}  // namespace pyrrox::diagnostic_evaluation
