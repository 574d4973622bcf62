/*
 * Builds the media summary from a kernel logs report in two strands. One scans the report's
 * launches into a single evidence record, from which the media counts and the regrouped views are
 * written, so their numbers agree. The other reads how complete the capture was and turns each
 * shortfall into a reason code. The per-launch list comes from its own scoping call with the same
 * zone, and its samples are trimmed by the same function as the overall ones.
 */
#include "services/diagnostics/log_evidence/media_summary.h"

#include <vector>

#include "services/diagnostics/log_evidence/launch_scoping.h"
#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/log_evidence/report_members.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// One limited log source is enough to mark the whole report, so the loop stops at the first.
bool scan_window_limited(const json::Value& report) {
    for (std::string_view name : kernel_log_source_names) {
        if (is_kernel_log_scan_window_limited(report, name)) return true;
    }
    return false;
}

json::Value trimmed_launches(const json::Value& report, const LocalZone& zone) {
    json::Value launches = json::Value::array();
    // The elements are taken by mutable reference so that each launch can be changed and then
    // moved into the result instead of copied.
    for (json::Value& launch : scope_kernel_log_by_launch(report, zone)) {
        if (launch.is_object()) {
            // The member is moved out, trimmed and assigned back to its own place. A launch
            // without "media", or one that is no object, goes on to the result unchanged.
            if (auto media = launch.find("media"); media != launch.end()) *media = trim_media_samples(std::move(*media));
        }
        launches.push_back(std::move(launch));
    }
    return launches;
}

}  // namespace

json::Value summarize_media_evidence(const json::Value& report, const LocalZone& zone) {
    const KernelMediaEvidence e = scan_kernel_launches(report, zone);
    // A missing member or a non-boolean such as the text "true" reads as false, which adds the
    // matching reason below.
    const bool prepared = report_members::flag(report, "prepared");
    const bool captured = report_members::flag(report, "captured");
    const bool window_limited = scan_window_limited(report);
    const bool media_limited = kernel_media_lines_truncated(report);

    // Reasons are independent and keep this fixed order. A report that is captured but not
    // prepared, with media lines truncated, gives ["not_prepared", "media_evidence_limited"].
    json::Value reasons = json::Value::array();
    if (!prepared) reasons.push_back("not_prepared");
    if (!captured) reasons.push_back("not_captured");
    if (window_limited) reasons.push_back("scan_window_limited");
    if (media_limited) reasons.push_back("media_evidence_limited");
    // Must be read before `reasons` is moved into the result below, since a moved-from array need
    // not keep its contents. Deriving it from the list keeps the flag and the reasons in step.
    const bool limited = !reasons.empty();

    // The launch count is computed from the report, while the attached count is the report's own
    // figure, null when absent or not a non-negative integer. The phase timing here is built from
    // the same record as the one nested in "media", so the two match.
    return {
        {"schema", media_summary_schema},
        {"prepared", prepared},
        {"captured", captured},
        {"observationLimitReasons", std::move(reasons)},
        {"observationLimited", limited},
        {"scanWindowLimited", window_limited},
        {"mediaEvidenceLimited", media_limited},
        {"launchCount", count_kernel_launches(report, zone)},
        {"attachedLaunchCount", json::or_null(report_members::count(report, "attachedLaunchCount"))},
        {"launches", trimmed_launches(report, zone)},
        {"media", trim_media_samples(build_media_evidence_counts(e))},
        {"uniqueMediaRequestIdCount", e.media_request_id_count()},
        {"closeCounts",
         {{"normal1000", e.normal_websocket_close1000_count},
          {"mediaNormal1000", e.media_normal_websocket_close1000_count},
          {"abnormal1006", e.media_abnormal_close_count},
          {"http404", e.media_http404_count},
          {"httpStatusFailure", e.media_http_status_failure_count}}},
        {"carrier",
         {{"countUnit", media_summary_carrier_count_unit},
          {"attemptCount", e.media_carrier_connection_attempt_count},
          {"streamOpenCount", e.media_carrier_stream_open_count},
          {"successEvidenceCount", e.media_carrier_success_evidence_count},
          {"failureCount", e.media_carrier_failure_count},
          {"retryCount", e.media_carrier_retry_count},
          {"concurrentWindowPeak", e.media_carrier_concurrent_window_peak},
          {"concurrentWindowCount", e.media_carrier_concurrent_window_count},
          {"churnSuspected", carrier_churn_suspected(e)}}},
        {"route",
         {{"proxyRouteCount", e.proxy_route_count},
          {"directRouteCount", e.direct_route_count},
          {"mediaDirectRouteCount", e.media_direct_route_count},
          {"unknownRouteCount", e.unknown_route_count}}},
        {"requestId",
         {{"uniqueCount", e.media_request_id_count()},
          {"idlessCount", e.media_request_idless_count},
          {"associationCandidateCount", e.request_id_association_candidate_count},
          {"strictAssociationCount", e.request_id_strict_association_count},
          {"weakObservationCount", e.request_id_weak_observation_count},
          {"conflictCount", e.request_id_conflict_count},
          {"reuseCount", e.request_id_reuse_count}}},
        {"phaseTiming", summarize_media_playback_timing(e)},
        {"evidenceScope", media_summary_evidence_scope},
    };
}

}  // namespace pyrrox::diagnostic_log_evidence
