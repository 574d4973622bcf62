// The one primary diagnosis of the throughput comparison: the first of
// fourteen rules, in a fixed order, whose condition holds gives its code,
// status, confidence and message. Signals that something went wrong (rules
// 2 to 10) come before the completeness of the log window, so an incomplete
// window never hides one. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace pyrrox::diagnostic_verdicts {

struct DiagnosisInputs {
    bool probe_valid_for_comparison = false;
    bool timeout_budget_reached = false, read_error_present = false, body_stall_observed = false;
    bool low_rate = false;
    bool materially_below_reference = false, local_reference_available = false;
    bool transport_instability = false, dns_startup_penalty = false, stream_budget_suspected = false;
    std::uint64_t transport_error_count = 0;
    std::uint64_t media_direct_route_count = 0, confirmed_media_error_like_count = 0;
    bool media_carrier_churn_suspected = false;
    bool transport_log_observation_limited = false;
};

struct PrimaryDiagnosis {
    std::string_view code, status, confidence, message;

    bool operator==(const PrimaryDiagnosis&) const = default;
};

// A valid probe ran into its time budget at a low rate with no transport error
// and no read error: capacity evidence, not transport instability.
bool probe_budget_exhausted_at_low_rate(const DiagnosisInputs& in);

PrimaryDiagnosis choose_primary_diagnosis(const DiagnosisInputs& in);

}  // namespace pyrrox::diagnostic_verdicts
