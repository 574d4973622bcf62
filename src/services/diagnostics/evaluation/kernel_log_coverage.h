// How completely the capture's bounded scan read the kernel's log files: one
// entry per selected source, a summary per source name and one for the whole
// capture, with a fixed note that a limited scan proves no failure; and the
// lines a census of the captured logs walks (tail lines, then socket-pressure
// lines, per source name). Pure over the borrowed runner input; nothing fails.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

inline constexpr std::string_view kLimitedScanNote =
    "A limited scan narrows observability; it is not proof of a runtime or transport failure.";

// {"fileChangedDuringScan", "limited", "logs": {"access", "error", "process"},
// "note", "scanTruncated"}; each name summary holds its any-flags, the
// saturating sums, the largest bounds and cap, `sourceCount` and `sources`.
json::Value summarize_kernel_log_coverage(const diagnostic_model::RunnerInput& input);

// The string items of the selected `name` sources' "socketPressureLines", in
// order, repeats kept.
std::vector<std::string> collect_kernel_log_socket_pressure_lines(const diagnostic_model::RunnerInput& input,
                                                                  std::string_view name);

// Walks, name by name, the tail lines and then the socket-pressure lines of
// the input's sources; nothing sorted or merged. Keeps a reference to the
// input and to the names, which must outlive it.
struct KernelLogSourceLineCursor {
    KernelLogSourceLineCursor(const diagnostic_model::RunnerInput& input, std::span<const std::string_view> names);

    const diagnostic_model::RunnerInput& input;
    std::span<const std::string_view> names;
    std::size_t name_index = 0;
    bool pressure_phase = false;  // false: the current name's tail lines
    bool loaded = false;
    std::vector<std::string> lines;  // the current name's lines of the current phase
    std::size_t next = 0;
};

// The next line, or none after the last name's last line.
std::optional<std::string> next_kernel_log_line_of_sources(KernelLogSourceLineCursor& cursor);

}  // namespace pyrrox::diagnostic_evaluation
