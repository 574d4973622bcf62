/*
 * Rebuilds kernel launches from marker lines and assigns the other log lines to them by time.
 * Marker texts are gathered without duplicates, parsed, sorted by start and then closed, each by
 * the next start and the last by a finish marker. The split runs that parse first, then drops the
 * marker lines and stamps the rest with the id of the launch whose window holds them. The windows
 * rely on the sort: both the end times and the choice between overlapping launches assume
 * ascending starts.
 */
#include "services/diagnostics/log_evidence/launch_markers.h"

#include <algorithm>
#include <set>

#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "vocabulary/saturating.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// The space at the end belongs to the word: it keeps the longer launch-error word from matching.
constexpr std::string_view launch_word = "kernel-diagnostic-launch ";
constexpr std::string_view launch_error_word = "kernel-diagnostic-launch-error";
constexpr std::string_view finish_word = "kernel-diagnostic-finish";

// The run of non-white-space after the white space at `at`; empty when none.
std::string_view next_token(std::string_view text, std::size_t at) {
    while (std::size_t length = text::white_space_length(text, at)) at += length;
    std::size_t end = at;
    while (end < text.size() && text::white_space_length(text, end) == 0) ++end;
    // `substr` throws when its start lies past the end, hence the clamp.
    return text.substr(std::min(at, text.size()), end - std::min(at, text.size()));
}

// The end is excluded, so a line stamped exactly at the next launch's start belongs to that next
// launch alone.
bool holds(const LaunchMarker& marker, const timestamp::Instant& at) {
    return marker.start <= at && (!marker.end || at < *marker.end);
}

}  // namespace

bool has_launch_marker_word(std::string_view line) {
    return line.find(launch_word) != std::string_view::npos && line.find(launch_error_word) == std::string_view::npos;
}

bool has_finish_marker_word(std::string_view line) { return line.find(finish_word) != std::string_view::npos; }

std::optional<timestamp::Instant> parse_launch_marker_time(std::string_view line) {
    constexpr std::string_view opening = "===== ";
    std::size_t at = line.find(opening);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view token = next_token(line, at + opening.size());
    if (token.empty()) return std::nullopt;
    return timestamp::parse_rfc3339(token);
}

std::optional<std::string> marker_field_value(std::string_view line, std::string_view key) {
    // The leading space keeps a key from matching the end of a longer one: "pid" is not found in "
    // parent_pid=7".
    const std::string pattern = " " + std::string(key) + "=";
    std::size_t at = line.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    // The closing "=====" of a marker may touch the value or stand in for a missing one.
    // "mode=tun=====" gives "tun", and "mode= =====" is stripped to nothing and gives none.
    std::string_view token = next_token(line, at + pattern.size());
    while (!token.empty() && token.back() == '=') token.remove_suffix(1);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::optional<LaunchMarker> parse_launch_marker(std::string_view line, std::size_t ordinal) {
    if (!has_launch_marker_word(line)) return std::nullopt;
    auto start = parse_launch_marker_time(line);
    if (!start) return std::nullopt;
    LaunchMarker marker;
    marker.launch_id = marker_field_value(line, "launch_id").value_or("legacy-launch-" + std::to_string(ordinal));
    // The fallback depends on the field being absent, not on its being a number: an unreadable
    // "parent_pid" leaves the pid unset even when "pid" is there.
    auto pid = marker_field_value(line, "parent_pid");
    if (!pid) pid = marker_field_value(line, "pid");
    if (pid) marker.parent_pid = text::parse_decimal_u32(*pid);
    marker.proxy_type = marker_field_value(line, "type");
    marker.proxy_mode = marker_field_value(line, "mode");
    // A node name may contain spaces, so it runs to the nearest known follower instead of the next
    // white space: " node=Node 01 pid=7 =====" gives "Node 01". A follower that is not found
    // yields the largest index and so never wins the minimum.
    constexpr std::string_view node_key = " node=";
    if (std::size_t at = line.find(node_key); at != std::string_view::npos) {
        std::string_view rest = line.substr(at + node_key.size());
        std::size_t cut = rest.size();
        for (std::string_view stop : {" parent_pid=", " pid=", " ====="}) cut = std::min(cut, rest.find(stop));
        std::string_view node = text::trim(rest.substr(0, cut));
        if (!node.empty()) marker.node_name = std::string(node);
    }
    marker.line = std::string(line);
    marker.start = *start;
    return marker;
}

void sort_launch_markers(std::vector<LaunchMarker>& markers) {
    std::stable_sort(markers.begin(), markers.end(), [](const LaunchMarker& a, const LaunchMarker& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.line < b.line;
    });
}

std::optional<timestamp::Instant> next_finish_marker_time(std::span<const std::string_view> marker_lines,
                                                          std::size_t& position) {
    while (position < marker_lines.size()) {
        // The position moves on before any test, so lines that do not fit are not read again and a
        // caller's loop comes to an end.
        std::string_view line = marker_lines[position++];
        if (!has_finish_marker_word(line)) continue;
        if (auto at = parse_launch_marker_time(line)) return at;
    }
    return std::nullopt;
}

std::vector<LaunchMarker> parse_legacy_launch_markers(std::span<const KernelLogLine> lines) {
    // Holds views into `lines`, which must stay in place until this returns; the markers copy
    // their text and do not depend on it. The set removes duplicates and fixes the byte order the
    // ordinals follow.
    std::set<std::string_view> texts;
    for (const auto& line : lines) {
        if ((has_launch_marker_word(line.line) || has_finish_marker_word(line.line)) &&
            parse_launch_marker_time(line.line))
            texts.insert(line.line);
    }
    const std::vector<std::string_view> ordered(texts.begin(), texts.end());
    std::vector<timestamp::Instant> finishes;
    std::size_t position = 0;
    while (auto at = next_finish_marker_time(ordered, position)) finishes.push_back(*at);

    std::vector<LaunchMarker> markers;
    for (std::string_view text : ordered) {
        if (!has_launch_marker_word(text)) continue;
        // A launch line that fails to parse uses up no ordinal. Numbers are given before the sort
        // by time, so "legacy-launch-1" need not be the earliest launch.
        if (auto marker = parse_launch_marker(text, markers.size() + 1)) markers.push_back(std::move(*marker));
    }
    sort_launch_markers(markers);
    // Of two launches with the same start, the first gets an empty window that holds no line.
    for (std::size_t i = 0; i + 1 < markers.size(); ++i) markers[i].end = markers[i + 1].start;
    if (!markers.empty()) {
        LaunchMarker& last = markers.back();
        // With a start at 10:00 and finishes at 09:50, 10:30 and 10:20, the end becomes 10:20.
        // Earlier launches keep the next start as their end, even when a finish marker lies inside
        // their window.
        for (const auto& finish : finishes) {
            if (finish > last.start && (!last.end || finish < *last.end)) last.end = finish;
        }
    }
    return markers;
}

LaunchSplit split_lines_by_launch_marker(std::vector<KernelLogLine> lines) {
    LaunchSplit split;
    split.launches = parse_legacy_launch_markers(lines);
    if (split.launches.empty()) {
        split.lines = std::move(lines);
        return split;
    }
    // The lines are compacted in place: `kept` never runs ahead of the line being read, so a write
    // only hits a slot already dealt with.
    std::size_t kept = 0;
    for (auto& line : lines) {
        if (has_launch_marker_word(line.line) || has_finish_marker_word(line.line)) continue;
        const LaunchMarker* owner = nullptr;
        for (const auto& marker : split.launches) {
            // Sorted by start: a later holder starts at least as late, so it wins.
            for (const auto& at : line.candidate_instants) {
                if (holds(marker, at)) {
                    // The break leaves only the loop over instants. The loop over launches goes
                    // on, so that a later launch can take the line over.
                    owner = &marker;
                    break;
                }
            }
        }
        line.launch_id = owner ? std::optional<std::string>(owner->launch_id) : std::nullopt;
        // The test avoids moving a line onto itself, which could lose its text.
        if (&lines[kept] != &line) lines[kept] = std::move(line);
        ++kept;
    }
    lines.resize(kept);
    split.lines = std::move(lines);
    return split;
}

json::Value count_socket_error_classes(std::span<const std::string_view> texts) {
    TextTally counts;
    for (std::string_view text : texts) {
        // Texts without a class are left out, so the counts may add up to less than the number of
        // texts.
        if (auto found = classify_socket_error_line(text)) {
            auto [entry, inserted] = counts.try_emplace(std::string(*found), 0);
            add_saturating(entry->second);
        }
    }
    json::Value out = json::Value::object();
    for (const auto& [name, count] : counts) out[name] = count;
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
