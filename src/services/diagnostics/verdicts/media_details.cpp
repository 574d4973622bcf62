#include "services/diagnostics/verdicts/media_details.h"

#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/verdicts/comparison_values.h"

namespace pyrrox::diagnostic_verdicts {

void write_media_carrier_details(json::Value& d, const diagnostic_log_evidence::KernelMediaEvidence& e,
                                 const MediaCarrierSignals& carrier, bool limited_mux_enabled) {
    d["mediaCarrierConnectionAttemptCount"] = e.media_carrier_connection_attempt_count;
    d["mediaCarrierAttemptCount"] = e.media_carrier_connection_attempt_count;
    d["mediaCarrierStreamOpenCount"] = e.media_carrier_stream_open_count;
    d["mediaCarrierFailureCount"] = e.media_carrier_failure_count;
    d["mediaCarrierDialFailureCount"] = e.media_carrier_dial_failure_count;
    d["mediaCarrierFailureClassCounts"] = tally_object(e.media_carrier_failure_class_counts);
    d["mediaCarrierRetryCount"] = e.media_carrier_retry_count;
    d["mediaCarrierSuccessEvidenceCount"] = e.media_carrier_success_evidence_count;
    d["mediaCarrierRequestIdAssociationCount"] = e.media_carrier_request_id_association_count;
    d["mediaCarrierTimeWindowAssociationCount"] = e.media_carrier_time_window_association_count;
    d["mediaCarrierConcurrentWindowPeak"] = e.media_carrier_concurrent_window_peak;
    d["mediaCarrierConcurrentWindowCount"] = e.media_carrier_concurrent_window_count;
    d["mediaCarrierConcurrencyWindowMs"] = diagnostic_log_evidence::carrier_concurrency_window_ms;
    d["mediaCarrierChurnSuspected"] = carrier.churn_suspected;
    d["mediaSocketPressureSuspected"] = carrier.socket_pressure_suspected;
    d["mediaCarrierRecommendation"] = carrier.recommendation;
    d["limitedMuxEnabled"] = limited_mux_enabled;
    d["mediaSocketPressureCount"] = e.media_socket_pressure_count;
    d["mediaBindConflictCount"] = e.media_bind_conflict_count;
    d["mediaHttp502Count"] = e.media_http502_count;
    d["mediaResponseHeaderDecodeCount"] = e.media_response_header_decode_count;
    d["mediaPayloadTransferCount"] = e.media_payload_transfer_count;
    d["mediaAbnormalCloseCount"] = e.media_abnormal_close_count;
    d["mediaTimeoutCount"] = e.media_timeout_count;
    d["mediaWsarecvTimeoutCount"] = e.media_wsarecv_timeout_count;
}

void write_media_route_details(json::Value& d, const diagnostic_log_evidence::KernelMediaEvidence& e) {
    d["proxyRouteCount"] = e.proxy_route_count;
    d["directRouteCount"] = e.direct_route_count;
    d["mediaDirectRouteCount"] = e.media_direct_route_count;
    d["unknownRouteCount"] = e.unknown_route_count;
    d["mixedProxyAndDirectRoutes"] = e.proxy_route_count > 0 && e.direct_route_count > 0;
}

}  // namespace pyrrox::diagnostic_verdicts
