/*
 * Turns one finished KernelMediaEvidence record into JSON and derives the few verdicts that the
 * record does not hold itself. The counts builder calls the timing builder, nests its result and
 * repeats the fallback status beside the counts. Small helpers turn absent instants, reversed
 * delays and tallies into JSON. The churn test is shared with the media summary, so both report
 * the same verdict for the same record. Trimming is a separate last step on the built object,
 * which leaves the record and its full sample lists unchanged.
 */
#include "services/diagnostics/log_evidence/media_evidence_json.h"

#include "services/diagnostics/log_evidence/log_timestamps.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// An absent instant and one whose formatting yields no text both end as null, so a reader cannot
// tell the two apart from this value.
json::Value time_or_null(const KernelMediaEvidence::At& at) {
    return at ? json::or_null(format_log_instant(*at)) : json::Value(nullptr);
}

// Whole milliseconds from `anchor` to `event`; null when either is absent or
// the event came first by a millisecond or more.
json::Value delay_ms(const KernelMediaEvidence::At& anchor, const KernelMediaEvidence::At& event) {
    // Both ends are needed: a sighting without its anchor says nothing about delay, and null keeps
    // that apart from a real delay of 0.
    if (!anchor || !event) return nullptr;
    const std::int64_t ms = timestamp::milliseconds_between(*anchor, *event);
    // The sign is tested before the cast, because a negative value cast to unsigned would wrap to
    // a huge delay. An anchor at 10.000 s with an event at 12.345 s gives 2345; swapped, the
    // difference is -2345 and the result is null.
    return ms < 0 ? json::Value(nullptr) : json::Value(static_cast<std::uint64_t>(ms));
}

// Picks one status by the first test that holds, so the order of the tests is part of the meaning.
// With 3 blocks, no pair and a known first block time, the first three tests fail and the result
// is "blocked_only".
std::string_view fallback_status(const KernelMediaEvidence& e) {
    // Without a counted QUIC block there is nothing to fall back from, so this comes before the
    // pair count is looked at.
    if (e.quic_block_event_count == 0) return "not_observed";
    if (e.same_launch_fallback_pair_count > 0) return "tcp_after_quic_block";
    // Blocks were counted but no first instant is recorded for them, so the lack of a pair may
    // come from missing times. That is why this is told apart from "blocked_only", where the block
    // has a time.
    if (!e.first_quic_blocked_at) return "timing_limited";
    return "blocked_only";
}

// Starting from an explicit object makes an empty tally come out as {}, so readers find an object
// whether or not a class was counted.
json::Value tally_object(const TextTally& tally) {
    json::Value out = json::Value::object();
    for (const auto& [name, count] : tally) out[name] = count;
    return out;
}

// Shortens the array inside `object` in place, keeping the first `limit` elements in their order.
// With 12 elements and a limit of 6, indexes 6 to 11 go.
void cut_array(json::Value& object, std::string_view key, std::size_t limit) {
    // Looks the key up with find rather than operator[], which would insert a missing member into
    // the object.
    auto found = object.find(key);
    // The size test also keeps the erase below valid: with fewer elements than `limit`, begin() +
    // limit would lie past the end.
    if (found != object.end() && found->is_array() && found->size() > limit)
        found->erase(found->begin() + static_cast<std::ptrdiff_t>(limit), found->end());
}

}  // namespace

bool carrier_churn_suspected(const KernelMediaEvidence& e) {
    // The attempt count is a precondition, not one signal among others: 7 attempts with 5 failures
    // give false, while 8 attempts with a single retry give true. Eight attempts with no failure
    // or retry, a peak of 2 and 1 busy window stay false.
    return e.media_carrier_connection_attempt_count >= carrier_churn_attempt_threshold &&
           (e.media_carrier_failure_count > 0 ||
            e.media_carrier_concurrent_window_peak >= carrier_churn_window_peak_threshold ||
            e.media_carrier_concurrent_window_count >= carrier_churn_window_count_threshold ||
            e.media_carrier_retry_count > 0);
}

json::Value summarize_media_playback_timing(const KernelMediaEvidence& e) {
    json::Value out = json::Value::object();
    out["firstYoutubeEntryAt"] = time_or_null(e.first_youtube_entry_at);
    out["firstYoutubeApiAt"] = time_or_null(e.first_youtube_api_at);
    out["firstYoutubeStaticAt"] = time_or_null(e.first_youtube_static_at);
    out["firstGvtAt"] = time_or_null(e.first_gvt_at);
    out["firstMediaCdnAt"] = time_or_null(e.first_media_cdn_at);
    out["firstMediaCarrierAt"] = time_or_null(e.first_media_carrier_at);
    out["firstMediaRequestAt"] = time_or_null(e.first_media_request_at);
    out["firstQuicBlockedAt"] = time_or_null(e.first_quic_blocked_at);
    out["firstTcpMediaAt"] = time_or_null(e.first_tcp_media_at);
    // The delays are measured from two anchors, entry and API, and each may be null on its own. If
    // the API was first seen after the CDN by a millisecond or more, the API delay is null while
    // the entry delay can still hold a number.
    out["firstCdnAfterEntryMs"] = delay_ms(e.first_youtube_entry_at, e.first_media_cdn_at);
    out["firstCdnAfterApiMs"] = delay_ms(e.first_youtube_api_at, e.first_media_cdn_at);
    out["firstCarrierAfterEntryMs"] = delay_ms(e.first_youtube_entry_at, e.first_media_carrier_at);
    out["firstCarrierAfterApiMs"] = delay_ms(e.first_youtube_api_at, e.first_media_carrier_at);
    out["mediaCdnEventCount"] = e.media_cdn_event_count;
    out["mediaCdnIntervalCount"] = e.media_cdn_interval_count;
    // The largest gap stays null when the record has none, which differs from a measured gap of 0.
    out["mediaCdnMaxGapMs"] = json::or_null(e.media_cdn_max_gap_ms);
    out["mediaCdnGapOver1sCount"] = e.media_cdn_gap_over1s_count;
    out["mediaCdnGapOver5sCount"] = e.media_cdn_gap_over5s_count;
    out["mediaCarrierEventCount"] = e.media_carrier_event_count;
    out["mediaCarrierIntervalCount"] = e.media_carrier_interval_count;
    out["mediaCarrierMaxGapMs"] = json::or_null(e.media_carrier_max_gap_ms);
    out["mediaCarrierGapOver1sCount"] = e.media_carrier_gap_over1s_count;
    out["mediaCarrierGapOver5sCount"] = e.media_carrier_gap_over5s_count;
    out["mediaRetryMarkerCount"] = e.media_retry_marker_count;
    out["mediaErrorBeforeCdnCount"] = e.media_error_before_cdn_count;
    out["mediaErrorAfterCdnCount"] = e.media_error_after_cdn_count;
    out["mediaErrorUnknownPhaseCount"] = e.media_error_unknown_phase_count;
    out["mediaResourcePressureAssociatedCount"] = e.media_resource_pressure_associated_count;
    out["quicBlockEventCount"] = e.quic_block_event_count;
    out["tcpMediaEventCount"] = e.tcp_media_event_count;
    out["sameLaunchFallbackPairCount"] = e.same_launch_fallback_pair_count;
    out["quicToTcpFallbackDelayMs"] = json::or_null(e.quic_to_tcp_fallback_delay_ms);
    const std::string_view status = fallback_status(e);
    out["fallbackEvidenceStatus"] = status;
    out["fallbackAssociation"] = e.same_launch_fallback_pair_count > 0
                                     ? json::Value("same-launch-first-quic-to-first-tcp-media")
                                     : json::Value(nullptr);
    out["fallbackObservationLimited"] = status == "timing_limited";
    // Rests on the first media request alone, so it can be false while other instants in this
    // object are set.
    out["timingEvidenceAvailable"] = e.first_media_request_at.has_value();
    out["timingScope"] = "deduplicated Kernel log events; this is not player first-frame or buffer telemetry";
    return out;
}

json::Value build_media_evidence_counts(const KernelMediaEvidence& e) {
    json::Value out = json::Value::object();
    out["mediaDomainHitCount"] = e.media_domain_hit_count;
    out["youtubeEntryCount"] = e.youtube_entry_count;
    out["googlevideoCount"] = e.googlevideo_count;
    out["videoPlaybackCount"] = e.video_playback_count;
    out["youtubeApiCount"] = e.youtube_api_count;
    out["staticAssetCount"] = e.static_asset_count;
    out["gvtCount"] = e.gvt_count;
    out["unsniffedTcp443CandidateCount"] = e.unsniffed_tcp443_candidate_count;

    out["mediaErrorLikeCount"] = e.media_error_like_count;
    out["directMediaErrorCount"] = e.direct_media_error_count;
    out["associatedMediaErrorCount"] = e.associated_media_error_count;
    out["requestIdAssociatedErrorCount"] = e.request_id_associated_error_count;
    out["launchTimeAssociatedErrorCount"] = e.launch_time_associated_error_count;
    out["targetAssociatedErrorCount"] = e.target_associated_error_count;
    out["resourcePressureAssociatedErrorCount"] = e.resource_pressure_associated_error_count;
    out["unattributedTransportErrorCount"] = e.unattributed_transport_error_count;
    out["confirmedMediaErrorLikeCount"] = e.confirmed_media_error_like_count;

    out["requestIdAssociationCandidateCount"] = e.request_id_association_candidate_count;
    out["requestIdStrictAssociationCount"] = e.request_id_strict_association_count;
    out["requestIdWeakObservationCount"] = e.request_id_weak_observation_count;
    out["requestIdConflictCount"] = e.request_id_conflict_count;
    out["requestIdReuseCount"] = e.request_id_reuse_count;

    out["mediaErrorClassCounts"] = tally_object(e.media_error_class_counts);
    json::Value timing = summarize_media_playback_timing(e);
    // The status is copied out before the timing object is moved on the next line; after the move
    // `timing` can no longer be relied on for its members.
    out["fallbackEvidenceStatus"] = timing["fallbackEvidenceStatus"];
    out["phaseTiming"] = std::move(timing);

    out["proxyRouteCount"] = e.proxy_route_count;
    out["directRouteCount"] = e.direct_route_count;
    out["mediaDirectRouteCount"] = e.media_direct_route_count;
    out["unknownRouteCount"] = e.unknown_route_count;

    out["mediaRequestCount"] = e.media_request_count;
    // Comes from the size of a set, so an id seen on several lines counts once. Requests without
    // an id are counted separately below.
    out["mediaRequestIdCount"] = e.media_request_id_count();
    out["mediaRequestIdlessCount"] = e.media_request_idless_count;
    out["mediaConnectionAttemptCount"] = e.media_connection_attempt_count;
    out["mediaFailedConnectionCount"] = e.media_failed_connection_count;

    out["mediaCarrierConnectionAttemptCount"] = e.media_carrier_connection_attempt_count;
    out["mediaCarrierAttemptCount"] = e.media_carrier_connection_attempt_count;
    out["mediaCarrierStreamOpenCount"] = e.media_carrier_stream_open_count;
    out["mediaCarrierFailureCount"] = e.media_carrier_failure_count;
    out["mediaCarrierDialFailureCount"] = e.media_carrier_dial_failure_count;
    out["mediaCarrierRetryCount"] = e.media_carrier_retry_count;
    out["mediaCarrierSuccessEvidenceCount"] = e.media_carrier_success_evidence_count;
    out["mediaCarrierRequestIdAssociationCount"] = e.media_carrier_request_id_association_count;
    out["mediaCarrierTimeWindowAssociationCount"] = e.media_carrier_time_window_association_count;
    out["mediaCarrierConcurrentWindowPeak"] = e.media_carrier_concurrent_window_peak;
    out["mediaCarrierConcurrentWindowCount"] = e.media_carrier_concurrent_window_count;
    out["mediaCarrierFailureClassCounts"] = tally_object(e.media_carrier_failure_class_counts);
    out["mediaCarrierConcurrencyWindowMs"] = carrier_concurrency_window_ms;

    // Evaluated once and used for two members, so the pressure verdict rests on the same churn
    // result that is written out.
    const bool churn = carrier_churn_suspected(e);
    out["mediaCarrierChurnSuspected"] = churn;
    // Socket pressure needs media activity beside it. A pressure count of 2 with no media request
    // and no churn gives false; one media request is enough to turn it true.
    out["mediaSocketPressureSuspected"] = e.media_socket_pressure_count > 0 && (churn || e.media_request_count > 0);
    // Written from the same constants the churn test compares with, so changing a threshold
    // changes the verdict and the reported limit together.
    out["mediaCarrierChurnThresholds"] = {{"attemptCount", carrier_churn_attempt_threshold},
                                          {"concurrentWindowCount", carrier_churn_window_count_threshold},
                                          {"concurrentWindowPeak", carrier_churn_window_peak_threshold}};

    out["mediaSocketPressureCount"] = e.media_socket_pressure_count;
    out["mediaBindConflictCount"] = e.media_bind_conflict_count;
    out["mediaHttp502Count"] = e.media_http502_count;
    out["mediaHttp404Count"] = e.media_http404_count;
    out["mediaHttpStatusFailureCount"] = e.media_http_status_failure_count;
    out["mediaResponseHeaderDecodeCount"] = e.media_response_header_decode_count;
    out["mediaPayloadTransferCount"] = e.media_payload_transfer_count;
    out["mediaAbnormalCloseCount"] = e.media_abnormal_close_count;
    out["mediaTimeoutCount"] = e.media_timeout_count;
    out["mediaWsarecvTimeoutCount"] = e.media_wsarecv_timeout_count;
    out["normalWebsocketClose1000Count"] = e.normal_websocket_close1000_count;
    out["mediaNormalWebsocketClose1000Count"] = e.media_normal_websocket_close1000_count;

    out["quicBlockEventCount"] = e.quic_block_event_count;
    out["tcpMediaEventCount"] = e.tcp_media_event_count;

    out["firstObservedAt"] = json::or_null(e.first_observed_at);
    out["lastObservedAt"] = json::or_null(e.last_observed_at);
    // Both lists are copied whole from the const record; callers that want the short form pass the
    // result through trim_media_samples.
    out["samples"] = json::Value(e.samples);
    out["errorSamples"] = json::Value(e.error_samples);
    return out;
}

// Takes the value by copy or move and returns it, so a caller can pass a fresh object straight
// through. Lists at their full 12 and 6 entries come back with 6 and 3, and the counts stay as
// they were.
json::Value trim_media_samples(json::Value value) {
    if (!value.is_object()) return value;
    cut_array(value, "samples", 6);
    cut_array(value, "errorSamples", 3);
    return value;
}

}  // namespace pyrrox::diagnostic_log_evidence
