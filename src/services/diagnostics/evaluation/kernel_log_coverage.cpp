#include "services/diagnostics/evaluation/kernel_log_coverage.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/report_members.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

namespace members = diagnostic_log_evidence::report_members;
using diagnostic_log_evidence::kernel_log_source_names;
using diagnostic_log_evidence::select_kernel_log_sources;

// The byte bounds a name summary takes the largest of.
constexpr std::array<std::string_view, 4> kByteBounds = {"fileSizeBefore", "fileSizeAfter", "scanStartByte",
                                                         "scanEndByte"};

bool reaches_tail_limit(std::uint64_t truncated_bytes, std::uint64_t line_count, std::uint64_t cap) {
    return truncated_bytes > 0 || (cap != 0 && line_count >= cap);
}

struct NameTotals {
    bool scan_truncated = false;
    bool file_changed = false;
    bool entry_tail_limit = false;
    std::uint64_t truncated_bytes = 0;
    std::uint64_t line_count = 0;
    std::uint64_t scanned_bytes = 0;
    std::uint64_t tail_lines_max = 0;
    std::array<std::optional<std::uint64_t>, kByteBounds.size()> largest_bounds{};
    json::Value sources = json::Value::array();
};

json::Value entry_of(const json::Value& source, NameTotals& totals) {
    const bool scan_truncated = members::flag(source, "scanTruncated");
    const bool file_changed = members::flag(source, "fileChangedDuringScan");
    const std::uint64_t truncated_bytes = members::count(source, "truncatedBytes").value_or(0);
    const std::uint64_t line_count = members::count(source, "lineCount").value_or(0);
    const std::uint64_t cap = members::count(source, "tailLinesMax").value_or(0);
    const bool tail_limit = reaches_tail_limit(truncated_bytes, line_count, cap);

    json::Value entry = json::Value::object();
    entry["scanTruncated"] = scan_truncated;
    entry["fileChangedDuringScan"] = file_changed;
    entry["tailLimitReached"] = tail_limit;
    entry["limited"] = scan_truncated || file_changed || tail_limit;
    entry["truncatedBytes"] = truncated_bytes;
    entry["lineCount"] = line_count;
    entry["tailLinesMax"] = cap;
    for (std::size_t i = 0; i < kByteBounds.size(); ++i) {
        const auto bound = members::count(source, kByteBounds[i]);
        entry[std::string(kByteBounds[i])] = json::or_null(bound);
        if (bound) totals.largest_bounds[i] = std::max(totals.largest_bounds[i].value_or(0), *bound);
    }
    const auto scanned = members::count(source, "scannedBytes");
    entry["scannedBytes"] = json::or_null(scanned);

    totals.scan_truncated = totals.scan_truncated || scan_truncated;
    totals.file_changed = totals.file_changed || file_changed;
    totals.entry_tail_limit = totals.entry_tail_limit || tail_limit;
    add_saturating(totals.truncated_bytes, truncated_bytes);
    add_saturating(totals.line_count, line_count);
    if (scanned) add_saturating(totals.scanned_bytes, *scanned);
    totals.tail_lines_max = std::max(totals.tail_lines_max, cap);
    return entry;
}

json::Value name_summary(const json::Value& report, std::string_view name) {
    NameTotals totals;
    for (const json::Value* source : select_kernel_log_sources(report, name))
        totals.sources.push_back(entry_of(*source, totals));
    const bool tail_limit =
        reaches_tail_limit(totals.truncated_bytes, totals.line_count, totals.tail_lines_max) || totals.entry_tail_limit;

    json::Value summary = json::Value::object();
    summary["scanTruncated"] = totals.scan_truncated;
    summary["fileChangedDuringScan"] = totals.file_changed;
    summary["tailLimitReached"] = tail_limit;
    summary["limited"] = totals.scan_truncated || totals.file_changed || tail_limit;
    for (std::size_t i = 0; i < kByteBounds.size(); ++i)
        summary[std::string(kByteBounds[i])] = json::or_null(totals.largest_bounds[i]);
    summary["scannedBytes"] = totals.scanned_bytes;
    summary["truncatedBytes"] = totals.truncated_bytes;
    summary["lineCount"] = totals.line_count;
    summary["tailLinesMax"] = totals.tail_lines_max;
    summary["sourceCount"] = totals.sources.size();
    summary["sources"] = std::move(totals.sources);
    return summary;
}

}  // namespace

json::Value summarize_kernel_log_coverage(const diagnostic_model::RunnerInput& input) {
    json::Value logs = json::Value::object();
    bool limited = false, scan_truncated = false, file_changed = false;
    for (std::string_view name : kernel_log_source_names) {
        json::Value summary = name_summary(input.sing_box_diagnostic_logs, name);
        limited = limited || summary["limited"].get<bool>();
        scan_truncated = scan_truncated || summary["scanTruncated"].get<bool>();
        file_changed = file_changed || summary["fileChangedDuringScan"].get<bool>();
        logs[std::string(name)] = std::move(summary);
    }
    json::Value coverage = json::Value::object();
    coverage["limited"] = limited;
    coverage["scanTruncated"] = scan_truncated;
    coverage["fileChangedDuringScan"] = file_changed;
    coverage["logs"] = std::move(logs);
    coverage["note"] = kLimitedScanNote;
    return coverage;
}

std::vector<std::string> collect_kernel_log_socket_pressure_lines(const diagnostic_model::RunnerInput& input,
                                                                  std::string_view name) {
    std::vector<std::string> lines;
    for (const json::Value* source : select_kernel_log_sources(input.sing_box_diagnostic_logs, name)) {
        const json::Value* items = members::array(*source, "socketPressureLines");
        if (!items) continue;
        for (const auto& item : *items)
            if (item.is_string()) lines.push_back(item.get<std::string>());
    }
    return lines;
}

KernelLogSourceLineCursor::KernelLogSourceLineCursor(const diagnostic_model::RunnerInput& input,
                                                     std::span<const std::string_view> names)
    : input(input), names(names) {}

std::optional<std::string> next_kernel_log_line_of_sources(KernelLogSourceLineCursor& cursor) {
    while (cursor.name_index < cursor.names.size()) {
        if (!cursor.loaded) {
            const std::string_view name = cursor.names[cursor.name_index];
            cursor.lines = cursor.pressure_phase ? collect_kernel_log_socket_pressure_lines(cursor.input, name)
                                                 : diagnostic_log_evidence::collect_kernel_log_tail_lines(
                                                       cursor.input.sing_box_diagnostic_logs, name);
            cursor.next = 0;
            cursor.loaded = true;
        }
        if (cursor.next < cursor.lines.size()) return std::move(cursor.lines[cursor.next++]);
        cursor.loaded = false;
        if (cursor.pressure_phase) ++cursor.name_index;
        cursor.pressure_phase = !cursor.pressure_phase;
    }
    return std::nullopt;
}

}  // namespace pyrrox::diagnostic_evaluation
