#include "services/diagnostics/verdicts/media_stream_section.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/log_evidence/launch_scoping.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/verdicts/comparison_values.h"
#include "services/diagnostics/verdicts/media_details.h"
#include "services/diagnostics/verdicts/media_stream_verdict.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/probe_readers.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

namespace logs = diagnostic_log_evidence;
using json::or_null;
using json::Value;

constexpr std::string_view kNote =
    "This is a log-window based media-stream diagnostic, not full packet capture. Missing googlevideo/videoplayback "
    "evidence means the captured window or sniffing did not observe media segments; it does not prove YouTube "
    "playback did not happen.";

// Lines each collector keeps for one source name.
struct SourceLineCounts {
    std::uint64_t tail = 0, media = 0, unsniffed = 0, carrier = 0, quic = 0;
};

SourceLineCounts count_source_lines(const Value& report, std::string_view name) {
    return {logs::collect_kernel_log_tail_lines(report, name).size(),
            logs::collect_kernel_log_media_lines(report, name).size(),
            logs::collect_kernel_log_unsniffed_tcp443_lines(report, name).size(),
            logs::collect_kernel_log_media_carrier_lines(report, name).size(),
            logs::collect_kernel_log_quic_block_lines(report, name).size()};
}

// Over the three names: `counter` summed; `mediaLineTotalCount` falls back,
// name by name, to `mediaLineCount` when its own sum is 0.
std::uint64_t declared_total(const Value& report, std::string_view counter) {
    std::uint64_t total = 0;
    for (std::string_view name : logs::kernel_log_source_names) {
        std::uint64_t sum = logs::sum_kernel_log_source_counter(report, name, counter);
        if (sum == 0 && counter == "mediaLineTotalCount")
            sum = logs::sum_kernel_log_source_counter(report, name, "mediaLineCount");
        add_saturating(total, sum);
    }
    return total;
}

bool any_source_flag(const Value& report, std::string_view key) {
    return std::ranges::any_of(logs::kernel_log_source_names,
                               [&](std::string_view name) { return logs::any_kernel_log_source_flag(report, name, key); });
}

// The largest `key` among the selected "access" sources, null when none carries one.
Value access_cap(const Value& report, std::string_view key) {
    std::optional<std::uint64_t> largest;
    for (const Value* source : logs::select_kernel_log_sources(report, "access")) {
        if (auto cap = count_at(*source, key)) largest = std::max(largest.value_or(0), *cap);
    }
    return or_null(largest);
}

// The boolean at the end of `path`, none when a step is missing.
std::optional<bool> flag_at_path(const Value& value, std::initializer_list<std::string_view> path) {
    const Value* step = &value;
    for (std::string_view key : path) {
        step = member(*step, key);
        if (!step) return std::nullopt;
    }
    return step->is_boolean() ? std::optional<bool>(step->get<bool>()) : std::nullopt;
}

}  // namespace

diagnostic_model::DiagnosticSection build_media_stream_section(const diagnostic_model::RunnerInput& input,
                                                               const Clock& clock, const LocalZone& zone) {
    const auto start = clock.steady_now();
    const Value& report = input.sing_box_diagnostic_logs;

    std::array<SourceLineCounts, 3> per_name;
    SourceLineCounts retained;
    for (std::size_t i = 0; i < per_name.size(); ++i) {
        per_name[i] = count_source_lines(report, logs::kernel_log_source_names[i]);
        add_saturating(retained.tail, per_name[i].tail);
        add_saturating(retained.media, per_name[i].media);
        add_saturating(retained.unsniffed, per_name[i].unsniffed);
        add_saturating(retained.carrier, per_name[i].carrier);
        add_saturating(retained.quic, per_name[i].quic);
    }
    std::uint64_t total_media_log_lines = retained.media;
    add_saturating(total_media_log_lines, retained.unsniffed);

    const std::uint64_t media_total = declared_total(report, "mediaLineTotalCount");
    const std::uint64_t unsniffed_total = declared_total(report, "unsniffedTcp443LineTotalCount");
    const std::uint64_t carrier_total = declared_total(report, "mediaCarrierLineTotalCount");
    const std::uint64_t quic_total = declared_total(report, "quicBlockLineTotalCount");
    const bool media_truncated = any_source_flag(report, "mediaLinesTruncated");
    const bool unsniffed_truncated = any_source_flag(report, "unsniffedTcp443LinesTruncated");
    const bool carrier_truncated = any_source_flag(report, "mediaCarrierLinesTruncated");
    const bool quic_truncated = any_source_flag(report, "quicBlockLinesTruncated");
    const bool tail_window_limited =
        std::ranges::any_of(logs::kernel_log_source_names,
                            [&](std::string_view name) { return logs::is_kernel_log_scan_window_limited(report, name); });

    const logs::KernelMediaEvidence e = logs::scan_kernel_launches(report, zone);
    Value coverage = diagnostic_evaluation::summarize_kernel_log_coverage(input);
    const bool scan_window_limited = flag_at(coverage, "limited").value_or(false);
    const bool any_media_truncated = logs::kernel_media_lines_truncated(report);
    std::vector<Value> launch_summaries = logs::scope_kernel_log_by_launch(report, zone);
    const std::uint64_t launch_count = logs::count_kernel_launches(report, zone);

    const bool captured = flag_at(report, "captured").value_or(false);
    const bool limited_mux = flag_at(input.settings, "limitedMuxEnabled").value_or(false);
    const MediaCarrierSignals carrier = read_media_carrier_signals(e, limited_mux);

    MediaStreamSignals s;
    s.window_limited = scan_window_limited || tail_window_limited || any_media_truncated;
    s.usable_capture = captured && (retained.tail > 0 || total_media_log_lines > 0 || retained.carrier > 0);
    s.churn = carrier.churn_suspected;
    s.pressure = carrier.socket_pressure_suspected;
    const MediaStreamVerdict verdict = choose_media_stream_verdict(s, e);

    const Value timing = logs::summarize_media_playback_timing(e);
    const Value& probe = input.throughput_probe;
    const auto sustained = number_at(probe, "sustainedAverageMbps");
    const Value* probe_stall = member(probe, "bodyStallObserved");

    Value d = Value::object();
    d["captured"] = captured;
    d["tailWindowLimited"] = tail_window_limited;
    d["scanWindowLimited"] = scan_window_limited;
    d["scanWindowLimits"] = std::move(coverage);
    d["totalTailLines"] = retained.tail;
    d["totalMediaLogLines"] = total_media_log_lines;
    for (std::size_t i = 0; i < per_name.size(); ++i) {
        const std::string name(logs::kernel_log_source_names[i]);
        d[name + "TailLineCount"] = per_name[i].tail;
        d[name + "MediaLineCount"] = per_name[i].media;
        d[name + "MediaCarrierLineCount"] = per_name[i].carrier;
        d[name + "UnsniffedTcp443LineCount"] = per_name[i].unsniffed;
    }
    d["mediaLineTotalCount"] = media_total;
    d["mediaLinesTruncated"] = media_truncated;
    d["mediaCarrierLineTotalCount"] = carrier_total;
    d["mediaCarrierLinesTruncated"] = carrier_truncated;
    d["quicBlockLineCount"] = retained.quic;
    d["quicBlockLineTotalCount"] = quic_total;
    d["quicBlockLinesTruncated"] = quic_truncated;
    d["unsniffedTcp443LineCount"] = retained.unsniffed;
    d["unsniffedTcp443LineTotalCount"] = unsniffed_total;
    d["unsniffedTcp443LinesTruncated"] = unsniffed_truncated;
    d["mediaEvidenceCapture"] = {{"confirmedMediaLinesRetained", retained.media},
                                 {"confirmedMediaLinesTotal", media_total},
                                 {"confirmedMediaLinesTruncated", media_truncated},
                                 {"unsniffedTcp443LinesRetained", retained.unsniffed},
                                 {"unsniffedTcp443LinesTotal", unsniffed_total},
                                 {"unsniffedTcp443LinesTruncated", unsniffed_truncated},
                                 {"mediaCarrierLinesRetained", retained.carrier},
                                 {"mediaCarrierLinesTotal", carrier_total},
                                 {"mediaCarrierLinesTruncated", carrier_truncated},
                                 {"quicBlockLinesRetained", retained.quic},
                                 {"quicBlockLinesTotal", quic_total},
                                 {"quicBlockLinesTruncated", quic_truncated}};
    d["accessTailLinesMax"] = access_cap(report, "tailLinesMax");
    d["accessTailBytesMax"] = access_cap(report, "tailBytesMax");
    d["mediaDomainHitCount"] = e.media_domain_hit_count;
    d["youtubeEntryCount"] = e.youtube_entry_count;
    d["googlevideoCount"] = e.googlevideo_count;
    d["videoPlaybackCount"] = e.video_playback_count;
    d["youtubeApiCount"] = e.youtube_api_count;
    d["staticAssetCount"] = e.static_asset_count;
    d["gvtCount"] = e.gvt_count;
    d["unsniffedTcp443CandidateCount"] = e.unsniffed_tcp443_candidate_count;
    d["quicBlockEventCount"] = e.quic_block_event_count;
    d["tcpMediaEventCount"] = e.tcp_media_event_count;
    d["fallbackEvidenceStatus"] = json::member_or_null(timing, "fallbackEvidenceStatus");
    d["mediaErrorLikeCount"] = e.media_error_like_count;
    d["confirmedMediaErrorLikeCount"] = e.confirmed_media_error_like_count;
    d["mediaErrorClassCounts"] = tally_object(e.media_error_class_counts);
    write_media_carrier_details(d, e, carrier, limited_mux);
    d["phaseTiming"] = timing;
    write_media_route_details(d, e);
    d["firstObservedAt"] = or_null(e.first_observed_at);
    d["lastObservedAt"] = or_null(e.last_observed_at);
    d["udp443Blocked"] = or_null(flag_at_path(input.sing_box_config_summary_after, {"remarks", "quicPolicy", "udp443Blocked"}));
    d["quicBlockedRulePresent"] =
        flag_at_path(input.sing_box_config_summary_after, {"routing", "ruleChecks", "hasQuicUdp443BlockRule"})
            .value_or(false);
    d["samples"] = e.samples;
    d["errorSamples"] = e.error_samples;
    d["launchCount"] = launch_count;
    d["launchSummaries"] = std::move(launch_summaries);
    d["throughputProbeStatus"] = or_null(text_at(probe, "status"));
    d["firstBodyByteElapsedMs"] = or_null(count_at(probe, "firstBodyByteElapsedMs"));
    d["bodyTransferElapsedMs"] = or_null(count_at(probe, "bodyTransferElapsedMs"));
    d["maxReadGapMs"] = or_null(count_at(probe, "maxReadGapMs"));
    d["bodyStallObserved"] = probe_stall && probe_stall->is_boolean() ? *probe_stall : Value(nullptr);
    d["sustainedAverageMbps"] = sustained ? Value(*sustained) : Value(nullptr);
    d["errorClass"] = verdict.error_class ? Value(*verdict.error_class) : Value(nullptr);
    d["errorStage"] = "media-stream-log-tail";
    d["note"] = kNote;

    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(diagnostic_model::DiagnosticCheckResult::make(
        kMediaStreamCheckName, verdict.status, std::string(verdict.message),
        diagnostic_model::annotate_check_details(std::move(d), verdict.reason_category, verdict.confidence,
                                                 "xrayDiagnosticLogs")));
    return diagnostic_model::DiagnosticSection::make(kMediaStreamSectionKey, kMediaStreamSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_verdicts
