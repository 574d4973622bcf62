// The timestamp a kernel log line begins with: RFC 3339 as a first token,
// sing-box's "<offset> <date> <time>" (offset "+0800" or "-07:00"), or Xray's
// "YYYY/MM/DD HH:MM:SS[.f]" in local time. A local time names 0, 1 or 2
// instants (a change of offset skips or repeats it), so the reader gives the
// candidate instants, earlier first; the first is the line's timestamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/local_zone.h"
#include "foundation/timestamp.h"

namespace pyrrox::diagnostic_log_evidence {

std::vector<timestamp::Instant> parse_kernel_log_timestamp(std::string_view line,
                                                           const LocalZone& zone = process_local_zone());

// An Xray line's first 19 characters as they stand; else the RFC 3339 UTC
// text ("+00:00", 0, 3, 6 or 9 fraction digits) of the line's timestamp.
std::optional<std::string> kernel_log_line_timestamp_text(std::string_view line,
                                                          const LocalZone& zone = process_local_zone());

// By instant when both texts have a timestamp, else by bytes.
bool is_timestamp_text_earlier(std::string_view a, std::string_view b, const LocalZone& zone = process_local_zone());

struct ObservedTimeRange {
    std::optional<std::string> first, last;
};
// Widens the range to hold `text`.
void note_observed_time_range(ObservedTimeRange& range, std::string_view text,
                              const LocalZone& zone = process_local_zone());

// The RFC 3339 UTC text of an instant as the evidence writes it; none outside
// the years 0000 to 9999.
std::optional<std::string> format_log_instant(const timestamp::Instant& instant);

}  // namespace pyrrox::diagnostic_log_evidence
