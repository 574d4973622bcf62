/*
 * Summarises kernel log evidence per launch and merges it across launches. A report that lists its
 * launches is read entry by entry; otherwise the launches come from marker lines, and the lines
 * are divided among them by time. Both routes run the same media, socket error and carrier
 * summaries over their own lines. The merged scan instead aggregates each listed launch and folds
 * the results into one, going back to the report as a whole when that yields nothing. Inputs are
 * only read, and positions count from 1 throughout.
 */
#include "services/diagnostics/log_evidence/launch_scoping.h"

#include <algorithm>
#include <map>
#include <string>

#include "services/diagnostics/log_evidence/carrier_outcomes.h"
#include "services/diagnostics/log_evidence/launch_markers.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/report_members.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

using Evidence = KernelMediaEvidence;
using report_members::find;
using report_members::text;

// Every count the merge adds; the window peak is not one of them.
constexpr Evidence::Count Evidence::*added_counts[] = {
    &Evidence::media_domain_hit_count, &Evidence::youtube_entry_count, &Evidence::googlevideo_count,
    &Evidence::video_playback_count, &Evidence::youtube_api_count, &Evidence::static_asset_count,
    &Evidence::gvt_count, &Evidence::unsniffed_tcp443_candidate_count, &Evidence::media_error_like_count,
    &Evidence::direct_media_error_count, &Evidence::associated_media_error_count,
    &Evidence::request_id_associated_error_count, &Evidence::request_id_association_candidate_count,
    &Evidence::request_id_strict_association_count, &Evidence::request_id_weak_observation_count,
    &Evidence::request_id_conflict_count, &Evidence::request_id_reuse_count,
    &Evidence::launch_time_associated_error_count, &Evidence::target_associated_error_count,
    &Evidence::resource_pressure_associated_error_count, &Evidence::unattributed_transport_error_count,
    &Evidence::confirmed_media_error_like_count, &Evidence::media_request_count,
    &Evidence::media_request_idless_count, &Evidence::media_connection_attempt_count,
    &Evidence::media_failed_connection_count, &Evidence::media_carrier_connection_attempt_count,
    &Evidence::media_carrier_stream_open_count, &Evidence::media_carrier_failure_count,
    &Evidence::media_carrier_dial_failure_count, &Evidence::media_carrier_retry_count,
    &Evidence::media_carrier_success_evidence_count, &Evidence::media_carrier_request_id_association_count,
    &Evidence::media_carrier_time_window_association_count, &Evidence::media_carrier_concurrent_window_count,
    &Evidence::media_socket_pressure_count, &Evidence::media_bind_conflict_count, &Evidence::media_http502_count,
    &Evidence::media_http404_count, &Evidence::media_http_status_failure_count,
    &Evidence::media_response_header_decode_count, &Evidence::media_payload_transfer_count,
    &Evidence::media_abnormal_close_count, &Evidence::media_timeout_count, &Evidence::media_wsarecv_timeout_count,
    &Evidence::normal_websocket_close1000_count, &Evidence::media_normal_websocket_close1000_count,
    &Evidence::proxy_route_count, &Evidence::direct_route_count, &Evidence::media_direct_route_count,
    &Evidence::unknown_route_count, &Evidence::quic_block_event_count, &Evidence::tcp_media_event_count,
    &Evidence::same_launch_fallback_pair_count, &Evidence::media_cdn_event_count,
    &Evidence::media_cdn_interval_count, &Evidence::media_cdn_gap_over1s_count,
    &Evidence::media_cdn_gap_over5s_count, &Evidence::media_carrier_event_count,
    &Evidence::media_carrier_interval_count, &Evidence::media_carrier_gap_over1s_count,
    &Evidence::media_carrier_gap_over5s_count, &Evidence::media_retry_marker_count,
    &Evidence::media_error_before_cdn_count, &Evidence::media_error_after_cdn_count,
    &Evidence::media_error_unknown_phase_count, &Evidence::media_resource_pressure_associated_count,
};

// The times of which a merge keeps the earliest. A time missing from this list would stay as it
// was in the target; the first and last observed times are handled apart, as a range.
constexpr Evidence::At Evidence::*first_times[] = {
    &Evidence::first_youtube_entry_at, &Evidence::first_youtube_api_at, &Evidence::first_youtube_static_at,
    &Evidence::first_gvt_at,           &Evidence::first_media_cdn_at,   &Evidence::first_media_request_at,
    &Evidence::first_media_carrier_at, &Evidence::first_quic_blocked_at, &Evidence::first_tcp_media_at,
};

// An absent value never displaces a present one: none and 40 give 40, as do 40 and none. `pick` is
// asked only when both are there.
template <class T, class Pick>
void keep_present(std::optional<T>& into, const std::optional<T>& other, Pick pick) {
    if (other) into = into ? pick(*into, *other) : *other;
}

// Items already held keep their places, so launches merged earlier win the room: with a cap of 3
// and 2 items held, only the first of the other's items is added.
void append_capped(std::vector<json::Value>& into, const std::vector<json::Value>& other, std::size_t cap) {
    for (const auto& item : other) {
        if (into.size() >= cap) return;
        into.push_back(item);
    }
}

void add_tally(TextTally& into, const TextTally& other) {
    // A name that is new to the target starts at zero here.
    for (const auto& [name, count] : other) add_saturating(into[name], count);
}

json::Value text_or_null(const json::Value& object, std::string_view key) {
    return json::or_null(text(object, key));
}

json::Value unsigned_or_null(const json::Value& object, std::string_view key) {
    return json::or_null(report_members::count(object, key));
}

// A missing, a non-array and an empty "launches" are all treated as no list. Callers look the
// member up again without a null test and depend on this having returned true.
bool has_launch_list(const json::Value& report) {
    const json::Value* launches = find(report, "launches");
    return launches && launches->is_array() && !launches->empty();
}

// `position` starts at 1, so a third entry without an id becomes "launch-3", and its source prefix
// is then "launch-launch-3". The summary and the scan share this rule and so name launches alike.
std::string listed_launch_id(const json::Value& launch, std::size_t position) {
    return text(launch, "launchId").value_or("launch-" + std::to_string(position));
}

json::Value listed_launch_summary(const json::Value& launch, std::size_t position, const LocalZone& zone) {
    const std::string id = listed_launch_id(launch, position);
    const std::string prefix = "launch-" + id;
    json::Value out = json::Value::object();
    out["launchId"] = id;
    // Every key is written for every launch, with null for a value that cannot be read, so the
    // summaries share one shape.
    for (std::string_view key : {"launchAt", "attachAt", "attachError", "proxyType", "proxyMode", "nodeName",
                                 "finishedAt", "finishReason"})
        out[std::string(key)] = text_or_null(launch, key);
    // Only a real boolean passes, which keeps false (known not attached) apart from null (not
    // known).
    const json::Value* attached = find(launch, "attached");
    out["attached"] = attached && attached->is_boolean() ? *attached : json::Value(nullptr);
    out["parentPid"] = unsigned_or_null(launch, "parentPid");
    out["childPid"] = unsigned_or_null(launch, "childPid");

    json::Value line_counts = json::Value::object();
    // Views of strings that live in the report; they are used up before this function returns, so
    // no text is copied.
    std::vector<std::string_view> socket_errors;
    for (std::string_view name : kernel_log_source_names) {
        std::uint64_t count = 0;
        for (const json::Value* source : select_kernel_log_sources(launch, name)) {
            // Adds the count the source states, not the number of lines found in it. A missing
            // count adds 0, and the source's socket error lines are still read.
            add_saturating(count, report_members::count(*source, "lineCount").value_or(0));
            const json::Value* items = report_members::array(*source, "socketErrorLines");
            if (!items) continue;
            for (const auto& item : *items) {
                if (item.is_string()) socket_errors.push_back(item.get_ref<const std::string&>());
            }
        }
        // Written for every source name, with 0 when the launch has no such source.
        line_counts[std::string(name)] = count;
    }
    out["logLineCounts"] = std::move(line_counts);
    // One collection serves both: the media evidence reads the lines stamped
    // with the entry's own `launchId` (else none), the carrier outcomes with
    // `id`. Every line of a collection carries the same stamp, so the stamp
    // changes no merge and the lines can be restamped.
    const std::optional<std::string> own_id = text(launch, "launchId");
    std::vector<KernelLogLine> lines = collect_kernel_log_lines_by_kind(launch, own_id, prefix, zone);
    // Must come before the loop that overwrites the ids in these same lines. That loop matters to
    // the carrier summary, which would set aside every line of an entry without an id as unscoped.
    out["media"] = build_media_evidence_counts(aggregate_kernel_log_evidence(lines, zone));
    if (own_id != id)
        for (KernelLogLine& line : lines) line.launch_id = id;
    // Counts every line the sources list, whether or not it has a class, so it can exceed the sum
    // of the class counts.
    out["socketErrorLineCount"] = static_cast<std::uint64_t>(socket_errors.size());
    out["socketErrorClassCounts"] = count_socket_error_classes(socket_errors);
    out["carrierRequestOutcomes"] = summarize_carrier_request_outcomes(lines);
    return out;
}

json::Value marker_time_or_null(const std::optional<timestamp::Instant>& at) {
    return at ? json::or_null(format_log_instant(*at)) : json::Value(nullptr);
}

// A marker line says nothing about attaching or the reason for finishing, so those members are
// null here. `unscoped` belongs to the whole report and is repeated in each launch's summary, so
// it must not be added up over launches.
json::Value marker_launch_summary(const LaunchMarker& marker, const std::vector<KernelLogLine>& lines,
                                  std::uint64_t unscoped, const LocalZone& zone) {
    json::Value out = json::Value::object();
    out["launchId"] = marker.launch_id;
    out["launchAt"] = marker_time_or_null(marker.start);
    // The end is either a finish marker's time or simply the next launch's start, and `finishedAt`
    // repeats it either way. It is null for an open-ended launch.
    out["endAt"] = marker_time_or_null(marker.end);
    out["finishedAt"] = out["endAt"];
    out["attached"] = nullptr;
    out["attachError"] = nullptr;
    out["finishReason"] = nullptr;
    out["proxyType"] = json::or_null(marker.proxy_type);
    out["proxyMode"] = json::or_null(marker.proxy_mode);
    out["nodeName"] = json::or_null(marker.node_name);
    out["parentPid"] = json::or_null(marker.parent_pid);
    out["legacyMarker"] = true;
    out["associationScope"] = "legacy-marker-time-range";
    out["scopedEvidenceLineCount"] = static_cast<std::uint64_t>(lines.size());
    out["unscopedEvidenceLineCount"] = unscoped;
    // The lines reach this point as one merged pool, so there is a single count instead of one per
    // source.
    out["logLineCounts"] = {{"evidence", static_cast<std::uint64_t>(lines.size())}};
    out["media"] = build_media_evidence_counts(aggregate_kernel_log_evidence(lines, zone));
    std::vector<std::string_view> socket_errors;
    for (const auto& line : lines) {
        // Here the lines are picked by the classifier itself, so each one counted also has a
        // class, unlike in a listed launch.
        if (classify_socket_error_line(line.line)) socket_errors.push_back(line.line);
    }
    out["socketErrorLineCount"] = static_cast<std::uint64_t>(socket_errors.size());
    out["socketErrorClassCounts"] = count_socket_error_classes(socket_errors);
    out["carrierRequestOutcomes"] = summarize_carrier_request_outcomes(lines);
    return out;
}

// The launches the legacy markers of the whole report give. The markers read
// only the texts of the lines that hold a marker word, so those alone are
// taken, without the timestamps, request ids and merge of a full collection.
std::vector<LaunchMarker> legacy_launches_of(const json::Value& report) {
    std::vector<KernelLogLine> marker_lines;
    for (std::string_view name : kernel_log_source_names) {
        const auto sources = select_kernel_log_sources(report, name);
        // The order of sources and kinds does not matter, nor does a line met twice: the parser
        // puts the texts into a sorted set.
        for (std::string_view kind : kernel_log_line_kinds) {
            for (const json::Value* source : sources) {
                const json::Value* items = report_members::array(*source, kind);
                if (!items) continue;
                for (const auto& item : *items) {
                    if (!item.is_string()) continue;
                    const std::string& line = item.get_ref<const std::string&>();
                    if (!has_launch_marker_word(line) && !has_finish_marker_word(line)) continue;
                    KernelLogLine record;
                    record.line = line;
                    marker_lines.push_back(std::move(record));
                }
            }
        }
    }
    return parse_legacy_launch_markers(marker_lines);
}

}  // namespace

// `scope` is either one entry of the launch list or the whole report. Its own "launchId", if any,
// is stamped on the lines, and `prefix` goes into their source names.
KernelMediaEvidence aggregate_launch_evidence(const json::Value& scope, std::string_view prefix,
                                              const LocalZone& zone) {
    const auto lines = collect_kernel_log_lines_by_kind(scope, text(scope, "launchId"), prefix, zone);
    return aggregate_kernel_log_evidence(lines, zone);
}

// Folds one launch's evidence into a running total that starts out empty. Merging the same
// evidence twice would double its counts. Samples depend on the order of the calls, while the
// sums, maxima and minima do not.
void merge_kernel_media_evidence(KernelMediaEvidence& into, const KernelMediaEvidence& other, const LocalZone& zone) {
    // Sums stop at the largest value instead of wrapping round. A count left out of the list would
    // silently keep only the target's value, so a new count needs an entry there.
    for (auto count : added_counts) add_saturating(into.*count, other.*count);
    const auto larger = [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); };
    keep_present(into.media_cdn_max_gap_ms, other.media_cdn_max_gap_ms, larger);
    keep_present(into.media_carrier_max_gap_ms, other.media_carrier_max_gap_ms, larger);
    // The shortest fallback delay wins, whereas the gaps above keep the longest.
    keep_present(into.quic_to_tcp_fallback_delay_ms, other.quic_to_tcp_fallback_delay_ms,
                 [](std::uint64_t a, std::uint64_t b) { return std::min(a, b); });
    // A peak is the most that was seen at one time within a launch, so peaks of 3 and 5 merge to
    // 5; their sum would claim an overlap that no launch showed.
    into.media_carrier_concurrent_window_peak =
        std::max(into.media_carrier_concurrent_window_peak, other.media_carrier_concurrent_window_peak);
    for (auto at : first_times) {
        keep_present(into.*at, other.*at, [](const timestamp::Instant& a, const timestamp::Instant& b) {
            return std::min(a, b);
        });
    }
    // Both ends of the other range are offered separately, because either may be absent. The range
    // is built from the target's own ends, so a launch without observed times leaves them as they
    // are.
    ObservedTimeRange range{into.first_observed_at, into.last_observed_at};
    if (other.first_observed_at) note_observed_time_range(range, *other.first_observed_at, zone);
    if (other.last_observed_at) note_observed_time_range(range, *other.last_observed_at, zone);
    into.first_observed_at = std::move(range.first);
    into.last_observed_at = std::move(range.last);
    // The limit holds for the merged list as a whole, not per launch, so one launch with many
    // samples can fill it.
    append_capped(into.samples, other.samples, media_sample_limit);
    append_capped(into.error_samples, other.error_samples, media_error_sample_limit);
    add_tally(into.media_error_class_counts, other.media_error_class_counts);
    add_tally(into.media_carrier_failure_class_counts, other.media_carrier_failure_class_counts);
    into.media_request_ids.insert(other.media_request_ids.begin(), other.media_request_ids.end());
}

// Marker times are RFC 3339: no zone reads them.
std::uint64_t count_kernel_launches(const json::Value& report, const LocalZone&) {
    // Counts the entries without looking into them. The sources are tried in order and never added
    // up: the list, then the markers, then the report's own "launchCount", then 0.
    if (has_launch_list(report)) return find(report, "launches")->size();
    if (auto found = legacy_launches_of(report).size()) return found;
    return report_members::count(report, "launchCount").value_or(0);
}

KernelMediaEvidence scan_kernel_launches(const json::Value& report, const LocalZone& zone) {
    if (has_launch_list(report)) {
        KernelMediaEvidence merged;
        std::size_t position = 0;
        for (const auto& launch : *find(report, "launches")) {
            // Raised before use, so the first entry is number 1, as in the summaries.
            const std::string prefix = "launch-" + listed_launch_id(launch, ++position);
            merge_kernel_media_evidence(merged, aggregate_launch_evidence(launch, prefix, zone), zone);
        }
        // One of these three counts above zero is enough: no domain hits, no entries and 2 errors
        // still return the merged result. With all three at zero the merged evidence is dropped,
        // not added to the reading below, so nothing is counted twice.
        if (merged.media_domain_hit_count > 0 || merged.youtube_entry_count > 0 || merged.media_error_like_count > 0)
            return merged;
    }
    return aggregate_launch_evidence(report, "sing-box", zone);
}

// Gives one summary per launch: list order for listed launches, start order for marker launches.
// The result is empty when the report has neither, which is not an error.
std::vector<json::Value> scope_kernel_log_by_launch(const json::Value& report, const LocalZone& zone) {
    std::vector<json::Value> summaries;
    if (has_launch_list(report)) {
        std::size_t position = 0;
        for (const auto& launch : *find(report, "launches"))
            summaries.push_back(listed_launch_summary(launch, ++position, zone));
        return summaries;
    }
    // This cheaper pass over marker lines comes first, so a report without markers never pays for
    // the full collection.
    if (legacy_launches_of(report).empty()) return summaries;
    // The lines are collected without a launch id, because the split assigns the ids from the time
    // windows.
    LaunchSplit split =
        split_lines_by_launch_marker(collect_kernel_log_lines_by_kind(report, std::nullopt, "sing-box", zone));
    std::uint64_t unscoped = 0;
    std::map<std::string, std::vector<KernelLogLine>, std::less<>> by_launch;
    for (auto& line : split.lines) {
        if (!line.launch_id) {
            // A line outside every window is counted but joins no launch; marker lines were
            // removed by the split and are not part of this number.
            ++unscoped;
            continue;
        }
        auto& group = by_launch[*line.launch_id];
        // Only the lines are moved out of the split; its launches stay whole for the loop below.
        // Within a group the lines keep the order the split gave them.
        group.push_back(std::move(line));
    }
    // Stands in for the group of a launch that owns no lines. Being a named object, it lets the
    // conditional below yield a reference instead of copying a group.
    static const std::vector<KernelLogLine> none;
    for (const auto& marker : split.launches) {
        // Such a launch still gets its summary, with zero line counts. Groups are read, not moved
        // out, so two markers with the same id both summarise the same lines.
        auto found = by_launch.find(marker.launch_id);
        summaries.push_back(marker_launch_summary(marker, found == by_launch.end() ? none : found->second, unscoped, zone));
    }
    return summaries;
}

}  // namespace pyrrox::diagnostic_log_evidence
