// The media evidence of a set of kernel log lines: how often the video site's
// domains were reached, which transport errors hit media requests and how each
// was tied to one, how the carrier was dialled, retried and failed, how media
// was routed, when each phase of playback was first seen, and a few samples.
// Each field is named after the JSON key its writers give it
// (`media_domain_hit_count` is "mediaDomainHitCount"); the aliases some
// writers add ("mediaCarrierAttemptCount", "uniqueMediaRequestIdCount") are
// theirs, not fields.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_line_text.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::size_t media_sample_limit = 12;
inline constexpr std::size_t media_error_sample_limit = 6;

struct KernelMediaEvidence {
    using Count = std::uint64_t;
    using At = std::optional<timestamp::Instant>;
    using Milliseconds = std::optional<std::uint64_t>;

    // Domain pass: hosts reached.
    Count media_domain_hit_count = 0;
    Count youtube_entry_count = 0;
    Count googlevideo_count = 0;
    Count video_playback_count = 0;
    Count youtube_api_count = 0;
    Count static_asset_count = 0;
    Count gvt_count = 0;
    Count unsniffed_tcp443_candidate_count = 0;

    // Error pass: media errors and how each was tied to a media request.
    Count media_error_like_count = 0;
    Count direct_media_error_count = 0;
    Count associated_media_error_count = 0;
    Count request_id_associated_error_count = 0;
    Count request_id_association_candidate_count = 0;
    Count request_id_strict_association_count = 0;
    Count request_id_weak_observation_count = 0;
    Count request_id_conflict_count = 0;
    Count request_id_reuse_count = 0;
    Count launch_time_associated_error_count = 0;
    Count target_associated_error_count = 0;
    Count resource_pressure_associated_error_count = 0;
    Count unattributed_transport_error_count = 0;
    Count confirmed_media_error_like_count = 0;
    TextTally media_error_class_counts;

    // Media requests (the CDN lines) and connections.
    Count media_request_count = 0;
    std::set<std::string> media_request_ids;  // "mediaRequestIdCount" is its size
    Count media_request_idless_count = 0;
    Count media_connection_attempt_count = 0;
    Count media_failed_connection_count = 0;

    // The carrier.
    Count media_carrier_connection_attempt_count = 0;
    Count media_carrier_stream_open_count = 0;
    Count media_carrier_failure_count = 0;
    Count media_carrier_dial_failure_count = 0;
    TextTally media_carrier_failure_class_counts;
    Count media_carrier_retry_count = 0;
    Count media_carrier_success_evidence_count = 0;
    Count media_carrier_request_id_association_count = 0;
    Count media_carrier_time_window_association_count = 0;
    Count media_carrier_concurrent_window_peak = 0;
    Count media_carrier_concurrent_window_count = 0;

    // Socket and HTTP failures of media-related lines.
    Count media_socket_pressure_count = 0;
    Count media_bind_conflict_count = 0;
    Count media_http502_count = 0;
    Count media_http404_count = 0;
    Count media_http_status_failure_count = 0;
    Count media_response_header_decode_count = 0;
    Count media_payload_transfer_count = 0;
    Count media_abnormal_close_count = 0;
    Count media_timeout_count = 0;
    Count media_wsarecv_timeout_count = 0;
    Count normal_websocket_close1000_count = 0;
    Count media_normal_websocket_close1000_count = 0;

    // Routes of media lines.
    Count proxy_route_count = 0;
    Count direct_route_count = 0;
    Count media_direct_route_count = 0;
    Count unknown_route_count = 0;

    // Timing: first-seen instants, QUIC-to-TCP fallback, gaps.
    Count quic_block_event_count = 0;
    Count tcp_media_event_count = 0;
    At first_youtube_entry_at, first_youtube_api_at, first_youtube_static_at, first_gvt_at;
    At first_media_cdn_at, first_media_request_at, first_media_carrier_at;
    At first_quic_blocked_at, first_tcp_media_at;
    Milliseconds quic_to_tcp_fallback_delay_ms;
    Count same_launch_fallback_pair_count = 0;
    Count media_cdn_event_count = 0;
    Count media_cdn_interval_count = 0;
    Milliseconds media_cdn_max_gap_ms;
    Count media_cdn_gap_over1s_count = 0;
    Count media_cdn_gap_over5s_count = 0;
    Count media_carrier_event_count = 0;
    Count media_carrier_interval_count = 0;
    Milliseconds media_carrier_max_gap_ms;
    Count media_carrier_gap_over1s_count = 0;
    Count media_carrier_gap_over5s_count = 0;
    Count media_retry_marker_count = 0;
    Count media_error_before_cdn_count = 0;
    Count media_error_after_cdn_count = 0;
    Count media_error_unknown_phase_count = 0;
    Count media_resource_pressure_associated_count = 0;

    // The observation window of the media lines, as their timestamp texts.
    std::optional<std::string> first_observed_at, last_observed_at;

    std::vector<json::Value> samples;        // up to media_sample_limit
    std::vector<json::Value> error_samples;  // up to media_error_sample_limit

    Count media_request_id_count() const { return media_request_ids.size(); }

    bool operator==(const KernelMediaEvidence&) const = default;
};

// The record of `lines`: duplicates (same launch id, same text) dropped, then
// the timing, gap, domain, request-id group, request-id association, carrier
// event, carrier, error and concurrency window passes in that order. `zone`
// orders local timestamp texts. Pure; never fails; an empty list gives zeros,
// absent instants and empty lists and maps.
KernelMediaEvidence aggregate_kernel_log_evidence(std::span<const KernelLogLine> lines,
                                                  const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_log_evidence
