/*
 * Builds the record of one kernel log line from its text and turns such a record into JSON. The
 * timestamp and the request id are both read from the raw text, which the record keeps unchanged;
 * query strings are redacted only on the way out.
 */
#include "services/diagnostics/log_evidence/kernel_log_line.h"

#include <algorithm>

#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"

namespace pyrrox::diagnostic_log_evidence {

KernelLogLine read_kernel_log_line(std::string line, std::string source, std::optional<std::string> launch_id,
                                   const LocalZone& zone) {
    KernelLogLine record;
    record.candidate_instants = parse_kernel_log_timestamp(line, zone);
    if (!record.candidate_instants.empty()) record.timestamp = record.candidate_instants.front();
    record.request_id = extract_request_id(line);
    // Moved last, since the timestamp and request id are read from `line` above.
    record.line = std::move(line);
    record.source = std::move(source);
    record.launch_id = std::move(launch_id);
    return record;
}

std::optional<std::string> extract_request_id(std::string_view line) {
    std::size_t from = 0;
    while (true) {
        std::size_t open = line.find('[', from);
        if (open == std::string_view::npos) return std::nullopt;
        std::size_t close = line.find(']', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // In "[12] [4815162342] ok" the group "12" is too short, so the search goes on behind its
        // bracket and returns "4815162342". A group with anything but digits, such as "123456
        // 8ms", is passed over.
        std::string_view group = line.substr(open + 1, close - open - 1);
        if (group.size() >= 5 && group.size() <= 20 &&
            std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(group);
        from = close + 1;
    }
}

json::Value kernel_log_line_to_json(const KernelLogLine& record) {
    json::Value out = json::Value::object();
    out["launchId"] = json::or_null(record.launch_id);
    out["line"] = redact_query_strings(record.line);
    out["requestId"] = json::or_null(record.request_id);
    out["source"] = record.source;
    std::optional<std::string> timestamp;
    if (record.timestamp) timestamp = format_log_instant(*record.timestamp);
    out["timestamp"] = json::or_null(timestamp);
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
