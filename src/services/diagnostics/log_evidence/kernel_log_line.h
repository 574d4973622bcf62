// One kernel log line as the evidence keeps it: the text as read, where it
// came from, the instants its leading timestamp stands for, the kernel launch
// it belongs to and the kernel request it concerns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "foundation/timestamp.h"

namespace pyrrox::diagnostic_log_evidence {

struct KernelLogLine {
    std::string line;
    // "<family>-<log>-<line set kind>"; merged lines join theirs with "|".
    std::string source;
    // Earlier first; empty without a readable timestamp.
    std::vector<timestamp::Instant> candidate_instants;
    std::optional<std::string> launch_id;
    std::optional<std::string> request_id;
    // The first candidate.
    std::optional<timestamp::Instant> timestamp;
};

// The record of a line as read from `source`, its timestamp through `zone`.
KernelLogLine read_kernel_log_line(std::string line, std::string source, std::optional<std::string> launch_id,
                                   const LocalZone& zone = process_local_zone());

// The first bracketed group of 5 to 20 ASCII digits.
std::optional<std::string> extract_request_id(std::string_view line);

// {"launchId", "line" (query strings redacted), "requestId", "source",
// "timestamp" (RFC 3339 UTC)}, null where a value is absent.
json::Value kernel_log_line_to_json(const KernelLogLine& record);

}  // namespace pyrrox::diagnostic_log_evidence
