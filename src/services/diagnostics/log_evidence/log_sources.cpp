/*
 * Reads log scan objects back out of a report. Everything goes through select_kernel_log_sources,
 * which picks the objects for one log name; the collectors, the counter sum and the flag checks
 * then walk what it returns. collect_kernel_log_lines_by_kind goes over all names and kinds, turns
 * each text into a labelled record and ends in merge_duplicate_log_lines. The selected sources are
 * pointers into the report, so the report must outlive them and stay unchanged while they are
 * used.
 */
#include "services/diagnostics/log_evidence/log_sources.h"

#include <functional>
#include <tuple>
#include <unordered_map>

#include "services/diagnostics/log_evidence/report_members.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

using report_members::find;

const json::Value* source_of(const json::Value& scope, std::string_view name) {
    const json::Value* logs = find(scope, "logs");
    return logs && logs->is_object() ? find(*logs, name) : nullptr;
}

// Keeps duplicates: a file shared by two launches was scanned for each, so its lines come back
// twice. Only merge_duplicate_log_lines removes repeats.
std::vector<std::string> collect_kind(const json::Value& report, std::string_view name, std::string_view kind) {
    std::vector<std::string> texts;
    for (const json::Value* source : select_kernel_log_sources(report, name)) {
        const json::Value* items = report_members::array(*source, kind);
        if (!items) continue;
        for (const auto& item : *items) {
            if (item.is_string()) texts.push_back(item.get<std::string>());
        }
    }
    return texts;
}

// A record's merge key: whether it has a launch id, the id, the text.
using MergeKey = std::tuple<bool, std::string_view, std::string_view>;

// The standard library has no hash for tuples, so the parts are mixed by hand. The map still
// compares whole keys, so a collision costs time but never merges different records.
struct MergeKeyHash {
    std::size_t operator()(const MergeKey& key) const {
        const std::hash<std::string_view> hash;
        std::size_t h = hash(std::get<2>(key));
        h ^= hash(std::get<1>(key)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        // The flag keeps a record without a launch id apart from one whose id is an empty string;
        // the id view is empty for both.
        return h ^ static_cast<std::size_t>(std::get<0>(key));
    }
};

// Compares whole parts between the bars, so "x-error-tail" is not found in "x-error-tail2|y",
// which a plain substring search would report.
bool is_label_part(std::string_view label, std::string_view part) {
    while (true) {
        std::size_t bar = label.find('|');
        // With no bar left, substr takes all the rest, so the last part is compared before the
        // loop gives up.
        if (label.substr(0, bar) == part) return true;
        if (bar == std::string_view::npos) return false;
        label.remove_prefix(bar + 1);
    }
}

}  // namespace

std::vector<const json::Value*> select_kernel_log_sources(const json::Value& scope, std::string_view name) {
    std::vector<const json::Value*> sources;
    if (const json::Value* launches = find(scope, "launches"); launches && launches->is_array()) {
        for (const auto& launch : *launches) {
            if (const json::Value* source = source_of(launch, name)) sources.push_back(source);
        }
        // One launch with this source is enough to leave out the capture's own logs. Both levels
        // of a report can name the same file, and taking both would count its lines twice.
        if (!sources.empty()) return sources;
    }
    if (const json::Value* source = source_of(scope, name)) sources.push_back(source);
    return sources;
}

std::vector<std::string> collect_kernel_log_tail_lines(const json::Value& report, std::string_view name) {
    return collect_kind(report, name, "tail");
}

std::vector<std::string> collect_kernel_log_media_lines(const json::Value& report, std::string_view name) {
    return collect_kind(report, name, "mediaLines");
}

std::vector<std::string> collect_kernel_log_unsniffed_tcp443_lines(const json::Value& report, std::string_view name) {
    return collect_kind(report, name, "unsniffedTcp443Lines");
}

std::vector<std::string> collect_kernel_log_media_carrier_lines(const json::Value& report, std::string_view name) {
    return collect_kind(report, name, "mediaCarrierLines");
}

std::vector<std::string> collect_kernel_log_quic_block_lines(const json::Value& report, std::string_view name) {
    return collect_kind(report, name, "quicBlockLines");
}

std::uint64_t sum_kernel_log_source_counter(const json::Value& report, std::string_view name,
                                            std::string_view counter) {
    std::uint64_t sum = 0;
    for (const json::Value* source : select_kernel_log_sources(report, name)) {
        // A source without a usable counter adds 0, and the sum stays at its maximum instead of
        // wrapping.
        add_saturating(sum, report_members::count(*source, counter).value_or(0));
    }
    return sum;
}

bool is_kernel_log_scan_window_limited(const json::Value& report, std::string_view name) {
    using report_members::count;
    using report_members::flag;
    for (const json::Value* source : select_kernel_log_sources(report, name)) {
        // An absent cap reads as 0 and must not be compared: a line count of 0 would reach it and
        // mark the source as limited. With a cap of 1000, a count of 1000 is limited and 999 is
        // not.
        const std::uint64_t cap = count(*source, "tailLinesMax").value_or(0);
        if (count(*source, "truncatedBytes").value_or(0) > 0 ||
            (cap > 0 && count(*source, "lineCount").value_or(0) >= cap) || flag(*source, "scanTruncated") ||
            flag(*source, "fileChangedDuringScan"))
            return true;
    }
    return false;
}

bool any_kernel_log_source_flag(const json::Value& scope, std::string_view name, std::string_view member_name) {
    for (const json::Value* source : select_kernel_log_sources(scope, name)) {
        if (report_members::flag(*source, member_name)) return true;
    }
    return false;
}

bool kernel_media_lines_truncated(const json::Value& report) {
    // The tail, socket error and socket pressure lines are not covered by these flags.
    static constexpr std::string_view flags[] = {"mediaLinesTruncated", "mediaCarrierLinesTruncated",
                                                 "unsniffedTcp443LinesTruncated", "quicBlockLinesTruncated"};
    for (std::string_view name : kernel_log_source_names) {
        for (std::string_view flag : flags) {
            if (any_kernel_log_source_flag(report, name, flag)) return true;
        }
    }
    return false;
}

std::vector<KernelLogLine> collect_kernel_log_lines_by_kind(const json::Value& scope,
                                                            const std::optional<std::string>& launch_id,
                                                            std::string_view prefix, const LocalZone& zone) {
    std::vector<KernelLogLine> lines;
    // The first pass only adds up array sizes. Items that are not strings are counted too, so the
    // sum is an upper bound and the records are never moved by growth while they are collected.
    std::size_t texts = 0;
    for (std::string_view name : kernel_log_source_names) {
        for (const json::Value* source : select_kernel_log_sources(scope, name)) {
            for (std::string_view kind : kernel_log_line_kinds) {
                if (const json::Value* items = report_members::array(*source, kind)) texts += items->size();
            }
        }
    }
    lines.reserve(texts);
    for (std::string_view name : kernel_log_source_names) {
        const auto sources = select_kernel_log_sources(scope, name);
        // Kinds are the outer loop and sources the inner one, so for one log name the tails of all
        // launches come before the first media line. First-seen order in the merge rests on this.
        for (std::string_view kind : kernel_log_line_kinds) {
            const std::string label = std::string(prefix) + "-" + std::string(name) + "-" + std::string(kind);
            for (const json::Value* source : sources) {
                const json::Value* items = report_members::array(*source, kind);
                if (!items) continue;
                for (const auto& item : *items) {
                    if (item.is_string()) lines.push_back(read_kernel_log_line(item.get<std::string>(), label, launch_id, zone));
                }
            }
        }
    }
    // A line kept both in the tail and among the media lines ends as one record labelled
    // "p-access-tail|p-access-mediaLines" for the prefix "p". All records here carry the same
    // launch id, so equal texts from different launches in the scope merge as well.
    return merge_duplicate_log_lines(std::move(lines));
}

std::vector<KernelLogLine> merge_duplicate_log_lines(std::vector<KernelLogLine> lines) {
    std::vector<KernelLogLine> merged;
    merged.reserve(lines.size());  // no reallocation: the keys below view the kept records
    using Key = MergeKey;
    // Looked up only, never walked: the order is the records' own.
    std::unordered_map<Key, std::size_t, MergeKeyHash> first;
    first.reserve(lines.size());
    for (auto& line : lines) {
        // This key views the incoming record and serves only for the lookup, before the record is
        // moved.
        Key key{line.launch_id.has_value(), line.launch_id ? std::string_view(*line.launch_id) : std::string_view(),
                std::string_view(line.line)};
        auto found = first.find(key);
        if (found == first.end()) {
            merged.push_back(std::move(line));
            const KernelLogLine& kept = merged.back();
            // The stored key is built anew from the kept record: the views in the lookup key point
            // into the record just moved from, and a short string's characters change place when
            // it moves.
            first.emplace(Key{kept.launch_id.has_value(),
                              kept.launch_id ? std::string_view(*kept.launch_id) : std::string_view(),
                              std::string_view(kept.line)},
                          merged.size() - 1);
            continue;
        }
        // Only the label of a later duplicate survives; its other fields are dropped in favour of
        // the first record's. Labels "a", "b", "a" for one text give "a|b".
        std::string& label = merged[found->second].source;
        if (label.empty()) {
            label = line.source;
        } else if (!is_label_part(label, line.source)) {
            label += "|";
            label += line.source;
        }
    }
    return merged;
}

}  // namespace pyrrox::diagnostic_log_evidence
