/*
 * Derives an EvidenceLine from a kernel log record and names the rule, if one applies, that ties
 * the line to the media requests handed in. The overloads taking EvidenceLine do the work; those
 * taking raw records derive every line first and forward to them. Bases are string literals, so a
 * result outlives its arguments, whereas an EvidenceLine only points at its record, which has to
 * stay alive and in place.
 */
#include "services/diagnostics/log_evidence/media_association.h"

#include <algorithm>

#include "foundation/timestamp.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// An absent error class equals none of the literals, so a line without one is no pressure line.
bool is_resource_pressure_class(std::optional<std::string_view> error_class) {
    return error_class == "bind-conflict" || error_class == "tcp-resource-pressure" ||
           error_class == "udp-resource-pressure";
}

// Two absent launch ids would compare equal, so the first test keeps records without a launch from
// being paired.
bool same_launch(const KernelLogLine& a, const KernelLogLine& b) { return a.launch_id && a.launch_id == b.launch_id; }

// Looks at every target of both lines, whereas is_same_media_request compares only the first ones.
bool shares_a_target(const EvidenceLine& a, const EvidenceLine& b) {
    return std::any_of(a.targets.begin(), a.targets.end(), [&](const LogLineTarget& t) {
        return std::find(b.targets.begin(), b.targets.end(), t) != b.targets.end();
    });
}

std::vector<EvidenceLine> derive_all(std::span<const KernelLogLine> records) {
    std::vector<EvidenceLine> out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(derive_evidence_line(record));
    return out;
}

// The pointers refer to the elements of the given vector, so it may be neither resized nor
// destroyed while they are in use. That is why the callers hold the derived lines in a named
// local.
std::vector<const EvidenceLine*> pointers_to(const std::vector<EvidenceLine>& lines) {
    std::vector<const EvidenceLine*> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(&line);
    return out;
}

}  // namespace

EvidenceLine derive_evidence_line(const KernelLogLine& record) {
    EvidenceLine line;
    line.record = &record;
    // The lower-cased text comes first and the targets second: the classifiers below read them.
    line.lower = text::ascii_lower(record.line);
    line.targets = extract_log_line_targets_lower(line.lower);
    line.media_class = classify_media_domain(line.lower, line.targets);
    // The socket error class already falls back to the carrier failure class,
    // under the same benign and DNS screens.
    line.error_class = classify_socket_error_line_lower(line.lower);
    line.cdn = line.media_class == "googlevideo" || line.media_class == "videoplayback";
    line.carrier = mentions_proxy_transport(line.lower);
    return line;
}

bool is_close_in_time(const KernelLogLine& a, const KernelLogLine& b) {
    for (const auto& at_a : a.candidate_instants)
        for (const auto& at_b : b.candidate_instants) {
            // The difference is signed, so both bounds are tested and the order of the two records
            // does not matter: 5000 and -5000 pass, 5001 and -5001 do not. The first close pair
            // settles the answer.
            std::int64_t apart = timestamp::milliseconds_between(at_a, at_b);
            if (apart <= media_closeness_limit_ms && apart >= -media_closeness_limit_ms) return true;
        }
    return false;
}

bool is_same_media_request(const EvidenceLine& a, const EvidenceLine& b) {
    const KernelLogLine& x = *a.record;
    const KernelLogLine& y = *b.record;
    // The presence test stops two missing request ids from matching, and the emptiness tests must
    // come before front() is read.
    return x.request_id && x.request_id == y.request_id && same_launch(x, y) && is_close_in_time(x, y) &&
           !a.targets.empty() && !b.targets.empty() && a.targets.front() == b.targets.front();
}

bool is_same_media_request(const KernelLogLine& a, const KernelLogLine& b) {
    return is_same_media_request(derive_evidence_line(a), derive_evidence_line(b));
}

std::optional<std::string_view> media_association_basis(const EvidenceLine& line,
                                                        std::span<const EvidenceLine* const> media_requests) {
    if (line.cdn) return "direct-media";
    const KernelLogLine& record = *line.record;
    // Without a launch or an instant no request could pass the loop's first test, so the scan is
    // skipped.
    if (!record.launch_id || record.candidate_instants.empty()) return std::nullopt;
    bool time_window = false;
    for (const EvidenceLine* request : media_requests) {
        const KernelLogLine& other = *request->record;
        if (!same_launch(record, other) || !is_close_in_time(record, other)) continue;
        if (record.request_id && record.request_id == other.request_id) return "request-id";
        // A time match is only remembered, because a later request may still share the id. For a
        // line with id 9 and close requests with ids 7 and 9, the first sets the flag and the
        // second returns "request-id".
        time_window = true;
    }
    if (time_window) return "time-window";
    return std::nullopt;
}

std::optional<std::string_view> media_association_basis(const KernelLogLine& record,
                                                        std::span<const KernelLogLine> media_request_lines) {
    auto requests = derive_all(media_request_lines);
    return media_association_basis(derive_evidence_line(record), pointers_to(requests));
}

std::optional<std::string_view> error_association_basis(const EvidenceLine& line,
                                                        std::span<const EvidenceLine* const> media_requests) {
    if (matches_kernel_log_pattern_lower("ackTimeoutCount", line.lower)) return std::nullopt;
    // The strict match goes first. A line that shares the request id but has another first target
    // fails here and can still earn a weaker basis below.
    if (std::any_of(media_requests.begin(), media_requests.end(),
                    [&](const EvidenceLine* request) { return is_same_media_request(line, *request); }))
        return "request-id";
    const KernelLogLine& record = *line.record;
    if (!record.launch_id || record.candidate_instants.empty()) return std::nullopt;
    bool pressure_window = false;
    for (const EvidenceLine* request : media_requests) {
        const KernelLogLine& other = *request->record;
        if (!same_launch(record, other) || !is_close_in_time(record, other)) continue;
        // A shared target wins at once, while mere closeness in time is kept for the end, where it
        // counts only together with a resource pressure class.
        if (shares_a_target(*request, line)) return "target-time-window";
        pressure_window = true;
    }
    if (pressure_window && is_resource_pressure_class(line.error_class)) return "resource-pressure-window";
    return std::nullopt;
}

std::optional<std::string_view> error_association_basis(const KernelLogLine& record,
                                                        std::span<const KernelLogLine> media_request_lines) {
    auto requests = derive_all(media_request_lines);
    return error_association_basis(derive_evidence_line(record), pointers_to(requests));
}

}  // namespace pyrrox::diagnostic_log_evidence
