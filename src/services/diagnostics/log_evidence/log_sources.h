// The captured kernel logs of a diagnostic report, read leniently: which
// source objects stand for "access", "error" and "process" (per launch, else
// for the whole capture), the plain lines of one kind, all kinds at once as
// evidence line records, and whether the bounded scan cut anything. A text
// counts only as a JSON string, a count only as a non-negative integer, a flag
// only as true. Pure; borrowed values; nothing fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"

namespace pyrrox::diagnostic_log_evidence {

// Always visited in this order.
inline constexpr std::array<std::string_view, 3> kernel_log_source_names = {"access", "error", "process"};
inline constexpr std::array<std::string_view, 7> kernel_log_line_kinds = {
    "tail",           "mediaLines",       "mediaCarrierLines",  "unsniffedTcp443Lines",
    "quicBlockLines", "socketErrorLines", "socketPressureLines"};

// The `logs.<name>` members of the launches that have one, in order; else the
// scope's own `logs.<name>`; else nothing. Values of any kind, borrowed.
std::vector<const json::Value*> select_kernel_log_sources(const json::Value& scope, std::string_view name);

// The string items of the selected sources' "tail" (resp. "mediaLines") arrays.
std::vector<std::string> collect_kernel_log_tail_lines(const json::Value& report, std::string_view name);
std::vector<std::string> collect_kernel_log_media_lines(const json::Value& report, std::string_view name);
// The same over "unsniffedTcp443Lines", "mediaCarrierLines" and "quicBlockLines".
std::vector<std::string> collect_kernel_log_unsniffed_tcp443_lines(const json::Value& report, std::string_view name);
std::vector<std::string> collect_kernel_log_media_carrier_lines(const json::Value& report, std::string_view name);
std::vector<std::string> collect_kernel_log_quic_block_lines(const json::Value& report, std::string_view name);

// The selected sources' `counter` members that are non-negative integers,
// summed saturating (3.0, -2 and "5" add nothing).
std::uint64_t sum_kernel_log_source_counter(const json::Value& report, std::string_view name,
                                            std::string_view counter);

// Some selected source left bytes unread, reached its tail cap, stopped early
// or saw its file change.
bool is_kernel_log_scan_window_limited(const json::Value& report, std::string_view name);

// Some selected source of `name` holds `member` as the value true.
bool any_kernel_log_source_flag(const json::Value& scope, std::string_view name, std::string_view member);

// Some source's media, carrier, unsniffed port-443 or QUIC block lines hit their cap.
bool kernel_media_lines_truncated(const json::Value& report);

// One record per string item, sources and kinds in their order, labelled
// "<prefix>-<source>-<kind>" and stamped with `launch_id`; then duplicates merged.
std::vector<KernelLogLine> collect_kernel_log_lines_by_kind(const json::Value& scope,
                                                            const std::optional<std::string>& launch_id,
                                                            std::string_view prefix,
                                                            const LocalZone& zone = process_local_zone());

// One record per (launch id, text), in first-seen order; each later record's
// label is appended to the first's behind "|" unless it is already one of its parts.
std::vector<KernelLogLine> merge_duplicate_log_lines(std::vector<KernelLogLine> lines);

}  // namespace pyrrox::diagnostic_log_evidence
