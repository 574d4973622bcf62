// The launch and finish marker lines of kernel diagnostic logs written without
// a launch list, read back into launches with time windows, and the evidence
// lines split among those windows. Only "kernel-diagnostic-launch " (never
// "kernel-diagnostic-launch-error") opens a launch and only
// "kernel-diagnostic-finish" closes one; the client's own
// "sing-box-diagnostic-…" lines are ordinary lines, since its reports list
// their launches. One word test serves the collector and the split, so the two
// always agree. Pure; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"

namespace pyrrox::diagnostic_log_evidence {

struct LaunchMarker {
    std::string launch_id;  // "launch_id", else "legacy-launch-<ordinal>"
    std::string line;       // the marker line as captured
    std::optional<std::string> proxy_type, proxy_mode, node_name;
    std::optional<std::uint32_t> parent_pid;
    timestamp::Instant start;
    std::optional<timestamp::Instant> end;  // none: open-ended

    bool operator==(const LaunchMarker&) const = default;
};
using LegacyLaunchMarker = LaunchMarker;

// The word tests alone, whether or not the line's time reads.
bool has_launch_marker_word(std::string_view line);
bool has_finish_marker_word(std::string_view line);

// The first token after the first "===== " as an RFC 3339 date-time, in UTC.
std::optional<timestamp::Instant> parse_launch_marker_time(std::string_view line);

// The first token after the first " <key>=" (white space before it skipped, so
// an empty value gives the next token), trailing "=" removed; none when empty.
std::optional<std::string> marker_field_value(std::string_view line, std::string_view key);

// A launch marker with a readable time; `ordinal` (from 1) names a marker
// without "launch_id". The pid is "parent_pid", only when that is absent "pid".
std::optional<LaunchMarker> parse_launch_marker(std::string_view line, std::size_t ordinal);

// By start, equal starts by the marker line's bytes.
void sort_launch_markers(std::vector<LaunchMarker>& markers);

// From `position` on, the time of the next finish marker among `marker_lines`;
// `position` is left after it.
std::optional<timestamp::Instant> next_finish_marker_time(std::span<const std::string_view> marker_lines,
                                                          std::size_t& position);

// The launches of `lines`, sorted, each ending at the next one's start and the
// last at the earliest finish strictly after its start. Distinct marker texts
// count once; ordinals follow the byte order of the launch marker texts.
std::vector<LaunchMarker> parse_legacy_launch_markers(std::span<const KernelLogLine> lines);

struct LaunchSplit {
    std::vector<KernelLogLine> lines;  // input order, marker lines removed, launch ids assigned
    std::vector<LaunchMarker> launches;
};
// Without launches the lines come back untouched. Otherwise every launch or
// finish marker line goes, and every other line takes the id of the
// latest-starting launch whose window (start included, end excluded) holds
// one of its candidate instants, else no id.
LaunchSplit split_lines_by_launch_marker(std::vector<KernelLogLine> lines);

// Socket error class to count over `texts`, keys sorted; counts saturate.
json::Value count_socket_error_classes(std::span<const std::string_view> texts);

}  // namespace pyrrox::diagnostic_log_evidence
