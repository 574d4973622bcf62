#include "services/diagnostics/verdicts/diagnosis_inputs.h"

namespace pyrrox::diagnostic_verdicts {

DiagnosisInputs gather_diagnosis_inputs(const ThroughputMeasurements& m, const NodeQualityReference& r,
                                        const LogEvidence& e) {
    DiagnosisInputs in;
    in.probe_valid_for_comparison = m.probe_valid_for_comparison;
    in.timeout_budget_reached = m.timeout_budget_reached;
    in.read_error_present = m.read_error_present;
    in.body_stall_observed = m.body_stall_observed;
    in.low_rate = m.low_rate;
    in.materially_below_reference = r.materially_below_reference;
    in.local_reference_available = r.local_reference_available;
    in.transport_instability = e.transport_instability;
    in.dns_startup_penalty = e.dns_startup_penalty;
    in.stream_budget_suspected = e.stream_budget_suspected;
    in.transport_error_count = e.transport_error_count;
    in.media_direct_route_count = e.media_direct_route_count;
    in.confirmed_media_error_like_count = e.confirmed_media_error_like_count;
    in.media_carrier_churn_suspected = e.media_carrier_churn_suspected;
    in.transport_log_observation_limited = e.transport_log_observation_limited;
    return in;
}

}  // namespace pyrrox::diagnostic_verdicts
