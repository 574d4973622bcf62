/*
 * Reduces a flat set of flags and counts to one diagnosis through early returns, where a rule
 * applies just when those above it have failed. An invalid probe ends the chain at once, because
 * the comparison rests on its sample. Signs of trouble follow, and the outcomes about a stable or
 * missing baseline remain for inputs that show none. Two codes, observability_limited and
 * capacity_stable, are each given by two rules, so a reader of the result needs the status or
 * confidence to tell them apart.
 */
#include "services/diagnostics/verdicts/primary_diagnosis.h"

namespace pyrrox::diagnostic_verdicts {

// One transport error or a read error is enough to make this false, even at a low rate with the
// budget spent; the diagnosis then falls through to the later rules.
bool probe_budget_exhausted_at_low_rate(const DiagnosisInputs& in) {
    return in.probe_valid_for_comparison && in.timeout_budget_reached && in.transport_error_count == 0 &&
           !in.read_error_present && in.low_rate;
}

PrimaryDiagnosis choose_primary_diagnosis(const DiagnosisInputs& in) {
    if (!in.probe_valid_for_comparison) {
        return {"observability_limited", "limited", "high",
                "The bounded TCP probe did not provide a stable, valid sample for causal comparison"};
    }
    if (in.transport_instability) {
        return {"sustained_transport_instability", "warn", "high",
                "The measured rate degraded or fluctuated materially together with a transport-log or body-read "
                "error"};
    }
    if (in.media_direct_route_count > 0) {
        return {"media_route_bypass_detected", "warn", "high",
                "YouTube media CDN traffic used a direct route during the probe window; verify routing before "
                "attributing the rate to node capacity"};
    }
    if (in.body_stall_observed) {
        return {"body_read_stall", "warn", "medium",
                "A body-read stall was observed during the bounded TCP probe; the available evidence does not "
                "establish its cause"};
    }
    if (in.materially_below_reference) {
        return {"node_or_server_path_suspected", "warn", "medium",
                "The current node is materially below its trusted local history or the median of comparable nodes"};
    }
    if (probe_budget_exhausted_at_low_rate(in)) {
        return {"capacity_budget_limited", "warn", "medium",
                "The bounded probe consumed its time budget at a low sustained rate; this is capacity evidence, not "
                "proof of transport instability"};
    }
    if (in.dns_startup_penalty) {
        return {"dns_startup_penalty", "warn", "medium",
                "DNS or remote DoH failures appear to have delayed probe startup; this does not by itself explain "
                "sustained low transfer rate"};
    }
    if (in.stream_budget_suspected) {
        return {"stream_budget_suspected", "warn", "medium",
                "Media traffic and remote open-ack timeouts were observed together, so stream admission pressure may "
                "be contributing"};
    }
    if (in.confirmed_media_error_like_count > 0) {
        return {"media_transport_errors", "warn", "medium",
                "Confirmed media CDN transport errors were observed during the diagnostic window"};
    }
    if (in.media_carrier_churn_suspected) {
        return {"media_carrier_churn_suspected", "warn", "medium",
                "Repeated concurrent WebSocket carrier creation was correlated with YouTube traffic; compare the "
                "bounded Mux experiment before changing the default transport"};
    }
    // From here on local_reference_available splits the outcomes: without a reference, a limited
    // log window or a low rate changes nothing and the last rule answers.
    if (in.local_reference_available && in.transport_log_observation_limited) {
        return {"observability_limited", "limited", "medium",
                "The throughput comparison is available, but the Kernel log window is incomplete for "
                "transport-cause confirmation"};
    }
    // A low rate gets this far when the budget rule did not take it, for example with
    // timeout_budget_reached false. Being stable against the reference does not turn it into a
    // pass.
    if (in.local_reference_available && in.low_rate) {
        return {"capacity_stable", "warn", "high",
                "The selected node's capacity is comparatively stable, but its absolute sustained capacity remains "
                "low"};
    }
    // The sole rule with status pass: a reference exists, the log window is not limited, the rate
    // is not low and no trouble rule applied.
    if (in.local_reference_available) {
        return {"capacity_stable", "pass", "high",
                "The selected node's TCP capacity is comparatively stable and no stronger causal signal was found"};
    }
    return {"no_comparable_baseline", "limited", "medium",
            "The probe is usable, but no same-client historical or multi-node bandwidth baseline is available"};
}

}  // namespace pyrrox::diagnostic_verdicts
