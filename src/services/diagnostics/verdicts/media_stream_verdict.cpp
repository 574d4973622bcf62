/*
 * Turns the caller's signals and the media counters into one verdict through a chain of early
 * returns, so a row can rely on the conditions above it having failed. After the capture check
 * come the two troubles that need no CDN count; then the rows narrow from CDN traffic to other
 * site traffic, to unsniffed connections, to nothing seen. The CDN and site bands rank
 * window_limited and churn differently, so moving a row changes which finding wins. The texts are
 * string literals, so the views in the result stay valid after the return.
 */
#include "services/diagnostics/verdicts/media_stream_verdict.h"

namespace pyrrox::diagnostic_verdicts {

MediaStreamVerdict choose_media_stream_verdict(const MediaStreamSignals& s,
                                               const diagnostic_log_evidence::KernelMediaEvidence& e) {
    using diagnostic_model::DiagnosticStatus;
    // Either counter alone is enough. The same test sets media_cdn_seen in the probe's log
    // evidence, so the two agree on what counts as CDN traffic.
    const bool media_cdn = e.googlevideo_count > 0 || e.video_playback_count > 0;
    const bool video_site =
        media_cdn || e.youtube_entry_count > 0 || e.youtube_api_count > 0 || e.static_asset_count > 0 || e.gvt_count > 0;
    // Has to stay first: without a usable capture the counters' zeros say nothing, and the last
    // row would report them as absent traffic.
    if (!s.usable_capture)
        return {DiagnosticStatus::Limited,
                "Media stream diagnostics are limited because no usable Kernel diagnostic log tail was captured",
                "observability_limited", "observability", "medium"};
    if (e.media_direct_route_count > 0)
        return {DiagnosticStatus::Warn,
                "YouTube media CDN traffic was routed through a direct outbound instead of the selected proxy",
                "media_route_bypass_detected", "runtime", "high"};
    if (s.pressure)
        return {DiagnosticStatus::Warn,
                "YouTube media traffic coincided with TCP socket resource pressure and WebSocket carrier churn; this "
                "can delay first playback, quality switches, and media prefetch",
                "media_socket_pressure", "runtime", "high"};
    if (media_cdn && e.confirmed_media_error_like_count > 0)
        return {DiagnosticStatus::Warn,
                "YouTube media CDN traffic was captured, and related reset/timeout/failure patterns were visible",
                "media_stream_error_pattern", "runtime", "high"};
    if (media_cdn && s.churn)
        return {DiagnosticStatus::Warn,
                "YouTube media CDN traffic was captured with repeated concurrent WebSocket carrier creation; compare "
                "the bounded Mux experiment before changing the default transport",
                "media_carrier_churn_suspected", "runtime", "medium"};
    // Errors and churn that were seen stand even in a cut window, so they rank above; here the
    // limit keeps their absence from passing. With googlevideo_count 3 and a limited window, one
    // confirmed error gives Warn above, while no error and no churn give Limited here.
    if (media_cdn && s.window_limited)
        return {DiagnosticStatus::Limited,
                "YouTube media CDN traffic was captured, but the bounded log window was truncated or changed; "
                "transport error absence is inconclusive",
                "observability_limited", "observability", "medium"};
    if (media_cdn)
        return {DiagnosticStatus::Pass, "YouTube media CDN traffic was captured in the diagnostic window", std::nullopt,
                "observability", "high"};
    // The CDN row above has returned, so video_site now means entry, API, static or gvt counts
    // alone. Unlike in the CDN rows, the limited window outranks churn, which merely changes the
    // reason category to runtime.
    if (video_site && s.window_limited)
        return {DiagnosticStatus::Limited,
                "Only YouTube entry/API/static traffic was captured; the bounded log window was also limited, so media "
                "segment evidence is incomplete",
                "observability_limited", s.churn ? "runtime" : "observability", "medium"};
    if (video_site && s.churn)
        return {DiagnosticStatus::Warn,
                "YouTube entry traffic was captured with repeated concurrent WebSocket carrier creation; media CDN "
                "segments were not visible, so playback impact is suspected but not directly proven",
                "media_carrier_churn_suspected", "runtime", "medium"};
    if (video_site)
        return {DiagnosticStatus::Warn,
                "Only YouTube entry/API/static traffic was captured; media segment CDN traffic was not visible in "
                "this window",
                "media_cdn_not_observed", "observability", "medium"};
    if (e.unsniffed_tcp443_candidate_count > 0)
        return {DiagnosticStatus::Limited,
                "Only unsniffed TCP/443 candidates were visible; media domains were not identified by the log window",
                "unsniffed_tcp443_candidates_only", "observability", "medium"};
    return {DiagnosticStatus::Limited,
            "No YouTube or media-stream traffic was visible in the captured diagnostic log window",
            "media_traffic_not_observed", "observability", "medium"};
}

}  // namespace pyrrox::diagnostic_verdicts
