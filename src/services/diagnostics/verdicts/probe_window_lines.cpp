/*
 * Picks out the kernel log lines that belong to the throughput probe, by time and destination host
 * or by shared kernel request. Lines found by next_probe_window_target_line can seed a
 * RequestScope, and next_probe_related_line then also selects lines that carry such a request
 * without naming the host. Both steps keep their place solely in the caller's cursor, so another
 * pass over the same log needs a fresh span. The direct-outbound filter and the DNS test look at
 * the line's text alone.
 */
#include "services/diagnostics/verdicts/probe_window_lines.h"

#include <algorithm>
#include <utility>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

// Length-prefixed, so that no two (request, launch) pairs share a key.
std::string request_key(const std::string& request_id, const std::optional<std::string>& launch_id) {
    // Request "12" with launch "3" gives "2:12+3", while request "1" with launch "23" gives
    // "1:1+23". The sign keeps a missing launch id ("2:12-") apart from an empty one ("2:12+").
    std::string key = std::to_string(request_id.size());
    key += ':';
    key += request_id;
    key += launch_id ? '+' : '-';
    if (launch_id) key += *launch_id;
    return key;
}

bool contains_any(std::string_view lower, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return lower.find(needle) != std::string_view::npos; });
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` (already lower-case) stands in `line` with ASCII case ignored.
bool contains_folded(std::string_view line, std::string_view lower) {
    if (lower.empty()) return true;
    const char first = lower[0];
    const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    // The candidates are the places of the first letter in either case.
    auto next = [&](std::size_t from) { return std::min(line.find(first, from), line.find(upper, from)); };
    // npos is the largest size_t, so min picks the nearer hit, or the one that exists. The length
    // test ends the search once the rest is shorter than `lower`, which keeps line[at + i] in
    // bounds.
    for (std::size_t at = next(0); at != std::string_view::npos && line.size() - at >= lower.size(); at = next(at + 1)) {
        std::size_t i = 1;
        while (i < lower.size() && fold(line[at + i]) == lower[i]) ++i;
        if (i == lower.size()) return true;
    }
    return false;
}

}  // namespace

bool falls_in(const KernelLogLine& line, const TimeWindow& window) {
    return std::any_of(line.candidate_instants.begin(), line.candidate_instants.end(),
                       [&](const timestamp::Instant& at) { return window.start <= at && at <= window.end; });
}

bool log_line_targets_host(std::string_view line, const LogLineTarget& target) {
    // Every destination is a lower-cased piece of the line's own bytes, so a
    // line without the host's bytes names no such target: most lines stop here.
    if (!contains_folded(line, target.host)) return false;
    const auto targets = diagnostic_log_evidence::extract_log_line_targets(line);
    // The byte test also passes when the host is just part of a longer name, so a parsed
    // destination still has to match exactly.
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

std::optional<KernelLogLine> next_probe_window_target_line(LineCursor& lines, const TimeWindow& window,
                                                           const LogLineTarget& target) {
    while (!lines.empty()) {
        const KernelLogLine& line = lines.front();
        // The cursor moves before the test, so a rejected line is not read again. `line` stays
        // valid because the span does not own its elements.
        lines = lines.subspan(1);
        if (falls_in(line, window) && log_line_targets_host(line.line, target)) return line;
    }
    return std::nullopt;
}

RequestScope::RequestScope(std::span<const KernelLogLine> reference_lines) {
    for (const KernelLogLine& line : reference_lines) {
        if (line.request_id) keys_.insert(request_key(*line.request_id, line.launch_id));
    }
}

bool RequestScope::relates(const KernelLogLine& line) const {
    return line.request_id && !keys_.empty() && keys_.contains(request_key(*line.request_id, line.launch_id));
}

std::optional<KernelLogLine> next_probe_related_line(LineCursor& lines, const RequestScope& references,
                                                     const std::optional<LogLineTarget>& target,
                                                     const TimeWindow& window) {
    while (!lines.empty()) {
        const KernelLogLine& line = lines.front();
        lines = lines.subspan(1);
        // Tested without the window: a line of a reference request qualifies even when its time
        // lies outside.
        if (references.relates(line)) return line;
        if (target && falls_in(line, window) && log_line_targets_host(line.line, *target)) return line;
    }
    return std::nullopt;
}

std::vector<KernelLogLine> drop_direct_policy_lines(std::vector<KernelLogLine> lines) {
    std::erase_if(lines, [](const KernelLogLine& line) {
        return contains_any(text::ascii_lower(line.line),
                            {"proxy/freedom", "taking detour [direct]", "-> direct]", "proxy/direct"});
    });
    return lines;
}

bool is_dns_evidence_line(std::string_view line) {
    return diagnostic_log_evidence::is_dns_failure_line(line) ||
           contains_any(text::ascii_lower(line), {"dns-query", "doh//"});
}

}  // namespace pyrrox::diagnostic_verdicts
