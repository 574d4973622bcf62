/*
 * Narrows the captured log lines to those that belong to one probe. The probe times give a
 * transfer window, a grace margin widens it, and select_lines picks lines within it by request id,
 * else by target host, else by time. Matched lines are then divided into causal ones, inside the
 * transfer of a ready scope, and grace_only ones outside it. When times are missing or reversed,
 * or no line has an instant, unscoped returns each line as matched and none becomes causal. Lines
 * are moved between stages, so counts are taken before their source is emptied.
 */
#include "services/diagnostics/verdicts/probe_window_correlation.h"

#include <algorithm>
#include <set>
#include <utility>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/verdicts/probe_readers.h"
#include "services/diagnostics/verdicts/probe_window_lines.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

using diagnostic_log_evidence::KernelLogLine;

std::optional<timestamp::Instant> instant_at(const json::Value& probe, std::string_view key) {
    auto text = text_at(probe, key);
    return text ? timestamp::parse_rfc3339(*text) : std::nullopt;
}

// A string `probeTransferFinishedAt` decides alone, parsed or not.
std::optional<timestamp::Instant> transfer_end(const json::Value& probe) {
    // A malformed finish text therefore yields no end, and correlate_probe_window falls back to
    // the unscoped result without trying probeFinishedAt.
    if (text_at(probe, "probeTransferFinishedAt")) return instant_at(probe, "probeTransferFinishedAt");
    return instant_at(probe, "probeFinishedAt");
}

// Every line matched, none scoped by its timestamps.
ProbeWindowLines unscoped(ProbeWindowLogCorrelation c, std::vector<KernelLogLine> captured, std::string mode) {
    ProbeWindowLines out;
    c.mode = std::move(mode);
    // Zeroed even if lines carry instants, because none of them was used for scoping; with any
    // source lines the coverage ratio in the JSON is then 0.
    c.timestamped_line_count = 0;
    c.unscoped_line_count = c.source_line_count;
    c.matched_line_count = captured.size();
    out.correlation = std::move(c);
    out.matched = std::move(captured);
    return out;
}

void select_lines(ProbeWindowLines& out, std::vector<KernelLogLine> window_lines, const TimeWindow& transfer,
                  const std::optional<LogLineTarget>& target) {
    ProbeWindowLogCorrelation& c = out.correlation;
    std::vector<KernelLogLine> target_lines;
    if (target) {
        for (LineCursor cursor(window_lines);;) {
            auto line = next_probe_window_target_line(cursor, transfer, *target);
            if (!line) break;
            target_lines.push_back(std::move(*line));
        }
    }
    // A set makes the ids unique and orders them as text, so "7", "12", "7" are reported as "12",
    // "7".
    std::set<std::string> ids;
    for (const KernelLogLine& line : target_lines) {
        if (line.request_id) ids.insert(*line.request_id);
    }
    c.probe_request_ids.assign(ids.begin(), ids.end());
    c.excluded_policy_line_count = static_cast<std::uint64_t>(std::count_if(
        window_lines.begin(), window_lines.end(),
        [](const KernelLogLine& line) { return diagnostic_log_evidence::is_blocked_quic_line(line.line); }));

    // Taken now because the timestamp branch below moves window_lines away, while the mode and the
    // excluded count still need the size.
    const std::size_t window_count = window_lines.size();
    // Request ids found on target lines take precedence: the whole window is scanned again with a
    // scope built from those lines, instead of keeping the target lines alone.
    if (!ids.empty()) {
        const RequestScope scope(target_lines);
        for (LineCursor cursor(window_lines);;) {
            auto line = next_probe_related_line(cursor, scope, target, transfer);
            if (!line) break;
            out.matched.push_back(std::move(*line));
        }
        c.mode = "probe_window_request_id";
        c.scope_ready = true;
    } else if (!target_lines.empty()) {
        out.matched = std::move(target_lines);
        c.mode = "probe_window_target";
        c.scope_ready = true;
    } else if (c.target_host) {
        // With a host wanted but not seen, matched stays empty; falling back to the window's other
        // lines would present unrelated traffic as the probe's.
        c.mode = "probe_target_not_observed";
    } else {
        // Without a host, time is the main criterion, so scope_ready is not set here and no line
        // becomes causal. The mode tells whether direct policy lines were dropped.
        out.matched = drop_direct_policy_lines(std::move(window_lines));
        c.mode = out.matched.size() == window_count ? "probe_window_timestamp_unscoped"
                                                     : "probe_window_timestamp_proxy_scoped";
    }
    c.matched_line_count = out.matched.size();
    // With 40 lines in the window and 12 matched, 28 are excluded; the comparison keeps the
    // unsigned subtraction from wrapping.
    c.excluded_unrelated_line_count = window_count > out.matched.size() ? window_count - out.matched.size() : 0;
    for (const KernelLogLine& line : out.matched) {
        if (target && log_line_targets_host(line.line, *target)) ++c.target_match_count;
        if (!ids.empty() && line.request_id && ids.contains(*line.request_id)) ++c.request_id_match_count;
    }
}

json::Value instant_or_null(const std::optional<timestamp::Instant>& at) {
    if (!at) return nullptr;
    auto text = diagnostic_log_evidence::format_log_instant(*at);
    return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

std::optional<std::string> prepare_probe_target_host(const json::Value& probe) {
    auto host = text_at(probe, "endpointHost");
    if (!host) return std::nullopt;
    // "Example.COM.." becomes "example.com", and a text of dots alone counts as no host.
    std::string_view trimmed = text::trim(*host);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    if (trimmed.empty()) return std::nullopt;
    return text::ascii_lower(trimmed);
}

ProbeWindowLines correlate_probe_window(const json::Value& probe, std::vector<KernelLogLine> captured) {
    ProbeWindowLogCorrelation c;
    c.source_line_count = captured.size();
    c.probe_started_at = instant_at(probe, "probeStartedAt");
    c.probe_finished_at = transfer_end(probe);
    c.target_host = prepare_probe_target_host(probe);

    if (!c.probe_started_at || !c.probe_finished_at) {
        ProbeWindowLines out = unscoped(std::move(c), std::move(captured), "diagnostic_window_cooccurrence");
        out.grace_only = out.matched;
        return out;
    }
    const TimeWindow transfer{*c.probe_started_at, *c.probe_finished_at};
    // Equal times pass as a window of zero length. A reversed one gives no usable span, so all
    // lines are matched unscoped under a mode of their own.
    if (transfer.end < transfer.start) {
        ProbeWindowLines out = unscoped(std::move(c), std::move(captured), "invalid_probe_window");
        out.grace_only = out.matched;
        return out;
    }
    // An end that RFC 3339 cannot name stays unshifted.
    const TimeWindow grace{timestamp::shift_milliseconds(transfer.start, -kGraceBeforeMs).value_or(transfer.start),
                           timestamp::shift_milliseconds(transfer.end, kGraceAfterMs).value_or(transfer.end)};
    c.window_start_at = grace.start;
    c.window_end_at = grace.end;

    std::uint64_t timestamped = 0;
    for (const KernelLogLine& line : captured) timestamped += line.candidate_instants.empty() ? 0 : 1;
    // An empty capture does not stop here; it goes on to the normal path and ends there with no
    // matches.
    if (timestamped == 0 && !captured.empty()) {
        ProbeWindowLines out = unscoped(std::move(c), std::move(captured), "probe_window_unscoped_lines");
        for (const KernelLogLine& line : out.matched) {
            if (!falls_in(line, transfer)) out.grace_only.push_back(line);
        }
        return out;
    }
    // The captured lines are not needed beyond this point: the window takes its own.
    std::vector<KernelLogLine> window_lines;
    for (KernelLogLine& line : captured) {
        if (falls_in(line, grace)) window_lines.push_back(std::move(line));
    }
    c.timestamped_line_count = timestamped;
    // Cannot wrap, as timestamped counts a subset of the captured lines: 100 lines with 80
    // timestamped leave 20.
    c.unscoped_line_count = c.source_line_count - timestamped;

    std::optional<LogLineTarget> target;
    if (c.target_host) target = diagnostic_log_evidence::normalize_log_target_host(*c.target_host);

    ProbeWindowLines out;
    // select_lines writes through out.correlation, so c is handed over first, and the target had
    // to be read from it before that.
    out.correlation = std::move(c);
    select_lines(out, std::move(window_lines), transfer, target);
    // A line inside the transfer goes to neither list when the scope is not ready: it stays in
    // matched as co-occurring, without counting as a cause.
    for (const KernelLogLine& line : out.matched) {
        if (!falls_in(line, transfer)) {
            out.grace_only.push_back(line);
        } else if (out.correlation.scope_ready) {
            out.causal.push_back(line);
        }
    }
    return out;
}

json::Value probe_window_log_correlation_to_json(const ProbeWindowLogCorrelation& c) {
    json::Value ratio = nullptr;
    // No source lines leave the ratio null instead of dividing by zero; 80 timestamped lines of
    // 100 give 0.8.
    if (c.source_line_count != 0) {
        const double value = static_cast<double>(c.timestamped_line_count) / static_cast<double>(c.source_line_count);
        if (std::isfinite(value)) ratio = value;
    }
    return {
        {"mode", c.mode},
        {"scopeReady", c.scope_ready},
        {"sourceLineCount", c.source_line_count},
        {"timestampedLineCount", c.timestamped_line_count},
        {"matchedLineCount", c.matched_line_count},
        {"unscopedLineCount", c.unscoped_line_count},
        {"targetHost", json::or_null(c.target_host)},
        {"probeRequestIdCount", static_cast<std::uint64_t>(c.probe_request_ids.size())},
        {"probeRequestIds", c.probe_request_ids},
        {"targetMatchCount", c.target_match_count},
        {"requestIdMatchCount", c.request_id_match_count},
        {"excludedUnrelatedLineCount", c.excluded_unrelated_line_count},
        {"excludedPolicyLineCount", c.excluded_policy_line_count},
        {"timestampCoverageRatio", ratio},
        {"probeStartedAt", instant_or_null(c.probe_started_at)},
        {"probeFinishedAt", instant_or_null(c.probe_finished_at)},
        {"windowStartAt", instant_or_null(c.window_start_at)},
        {"windowEndAt", instant_or_null(c.window_end_at)},
        {"causalWindowStartAt", instant_or_null(c.probe_started_at)},
        {"causalWindowEndAt", instant_or_null(c.probe_finished_at)},
        {"graceBeforeMs", static_cast<std::uint64_t>(kGraceBeforeMs)},
        {"graceAfterMs", static_cast<std::uint64_t>(kGraceAfterMs)},
        {"graceWindowEvidenceOnly", true},
        {"unscopedLinesExcludedWhenTimestamped", c.timestamped_line_count > 0},
    };
}

}  // namespace pyrrox::diagnostic_verdicts
