// The primary diagnosis: each rule shown winning over the next, and the
// budget gate.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/diagnostics/verdicts/primary_diagnosis.h"

namespace pyrrox::diagnostic_verdicts {
namespace diagnosis_test {

// Every signal on, the probe not yet valid.
DiagnosisInputs everything() {
    // The validity flag keeps its default here. The first step of the walk clears nothing and
    // still expects the invalid-sample verdict, so setting the flag in this builder would break
    // that step.
    DiagnosisInputs in;
    in.timeout_budget_reached = in.body_stall_observed = in.low_rate = true;
    in.materially_below_reference = in.local_reference_available = true;
    in.transport_instability = in.dns_startup_penalty = in.stream_budget_suspected = true;
    // One direct route is enough to fire its rule, and the walk later takes both this count and
    // the error count to 0. The error count starts at 2, so a single confirmed media error is not
    // exercised by these steps.
    in.media_direct_route_count = 1;
    in.confirmed_media_error_like_count = 2;
    in.media_carrier_churn_suspected = in.transport_log_observation_limited = true;
    return in;
}

// Proves the priority order by elimination. It starts with every competing signal raised, removes
// what the current winner read, and expects the next rule in line to take over.
TEST(PrimaryDiagnosis, EachRuleWinsOverTheNext) {
    struct Step {
        std::function<void(DiagnosisInputs&)> clear;  // what the previous winner read
        PrimaryDiagnosis expected;
    };
    // Row order is the rule order of choose_primary_diagnosis. A new rule needs its signal raised
    // in everything() and a row at its own rank, and moving a row breaks the rows after it because
    // each relies on all earlier clears.
    const Step steps[] = {
        {[](DiagnosisInputs&) {},
         {"observability_limited", "limited", "high",
          "The bounded TCP probe did not provide a stable, valid sample for causal comparison"}},
        {[](DiagnosisInputs& in) { in.probe_valid_for_comparison = true; },
         {"sustained_transport_instability", "warn", "high",
          "The measured rate degraded or fluctuated materially together with a transport-log or body-read error"}},
        {[](DiagnosisInputs& in) { in.transport_instability = false; },
         {"media_route_bypass_detected", "warn", "high",
          "YouTube media CDN traffic used a direct route during the probe window; verify routing before attributing "
          "the rate to node capacity"}},
        {[](DiagnosisInputs& in) { in.media_direct_route_count = 0; },
         {"body_read_stall", "warn", "medium",
          "A body-read stall was observed during the bounded TCP probe; the available evidence does not establish its "
          "cause"}},
        {[](DiagnosisInputs& in) { in.body_stall_observed = false; },
         {"node_or_server_path_suspected", "warn", "medium",
          "The current node is materially below its trusted local history or the median of comparable nodes"}},
        {[](DiagnosisInputs& in) { in.materially_below_reference = false; },
         {"capacity_budget_limited", "warn", "medium",
          "The bounded probe consumed its time budget at a low sustained rate; this is capacity evidence, not proof "
          "of transport instability"}},
        {[](DiagnosisInputs& in) { in.timeout_budget_reached = false; },
         {"dns_startup_penalty", "warn", "medium",
          "DNS or remote DoH failures appear to have delayed probe startup; this does not by itself explain "
          "sustained low transfer rate"}},
        {[](DiagnosisInputs& in) { in.dns_startup_penalty = false; },
         {"stream_budget_suspected", "warn", "medium",
          "Media traffic and remote open-ack timeouts were observed together, so stream admission pressure may be "
          "contributing"}},
        {[](DiagnosisInputs& in) { in.stream_budget_suspected = false; },
         {"media_transport_errors", "warn", "medium",
          "Confirmed media CDN transport errors were observed during the diagnostic window"}},
        {[](DiagnosisInputs& in) { in.confirmed_media_error_like_count = 0; },
         {"media_carrier_churn_suspected", "warn", "medium",
          "Repeated concurrent WebSocket carrier creation was correlated with YouTube traffic; compare the bounded "
          "Mux experiment before changing the default transport"}},
        {[](DiagnosisInputs& in) { in.media_carrier_churn_suspected = false; },
         {"observability_limited", "limited", "medium",
          "The throughput comparison is available, but the Kernel log window is incomplete for transport-cause "
          "confirmation"}},
        {[](DiagnosisInputs& in) { in.transport_log_observation_limited = false; },
         {"capacity_stable", "warn", "high",
          "The selected node's capacity is comparatively stable, but its absolute sustained capacity remains low"}},
        {[](DiagnosisInputs& in) { in.low_rate = false; },
         {"capacity_stable", "pass", "high",
          "The selected node's TCP capacity is comparatively stable and no stronger causal signal was found"}},
        {[](DiagnosisInputs& in) { in.local_reference_available = false; },
         {"no_comparable_baseline", "limited", "medium",
          "The probe is usable, but no same-client historical or multi-node bandwidth baseline is available"}},
    };
    // One object lives through the whole loop, so the clears add up. By the fourth step the probe
    // is valid, transport instability is off and the direct route count is 0, which leaves the
    // body stall as the strongest signal.
    DiagnosisInputs in = everything();
    for (const auto& step : steps) {
        step.clear(in);
        // Compares the whole diagnosis and not just its code. observability_limited and
        // capacity_stable each appear twice in the table and differ only in their other strings.
        EXPECT_EQ(choose_primary_diagnosis(in), step.expected) << step.expected.code;
    }
    // Without a reference an incomplete log window changes nothing.
    in.transport_log_observation_limited = true;
    // The same flag decided the verdict earlier in the walk, while local_reference_available was
    // still true. Here that is false, so the missing baseline wins.
    EXPECT_EQ(choose_primary_diagnosis(in).code, "no_comparable_baseline");
}

// Checks the gate by itself and through the diagnosis, then shows that each of its five conditions
// is necessary.
TEST(PrimaryDiagnosis, TheBudgetGateNeedsACleanTransferAtALowRate) {
    DiagnosisInputs in;
    // The reference is not among the conditions the spoilers attack. It is set for the last check,
    // where a diagnosis without one would end at no_comparable_baseline instead of
    // capacity_stable.
    in.probe_valid_for_comparison = in.timeout_budget_reached = in.low_rate = in.local_reference_available = true;
    EXPECT_TRUE(probe_budget_exhausted_at_low_rate(in));
    EXPECT_EQ(choose_primary_diagnosis(in).code, "capacity_budget_limited");
    const std::function<void(DiagnosisInputs&)> spoilers[] = {
        [](DiagnosisInputs& x) { x.transport_error_count = 1; },
        [](DiagnosisInputs& x) { x.read_error_present = true; },
        [](DiagnosisInputs& x) { x.low_rate = false; },
        [](DiagnosisInputs& x) { x.timeout_budget_reached = false; },
        [](DiagnosisInputs& x) { x.probe_valid_for_comparison = false; },
    };
    for (const auto& spoil : spoilers) {
        // A fresh copy for each spoiler keeps the failures independent. Reusing one object would
        // let the first spoiler hide whether the later ones close the gate themselves.
        DiagnosisInputs spoiled = in;
        spoil(spoiled);
        EXPECT_FALSE(probe_budget_exhausted_at_low_rate(spoiled));
    }
    // One transport error line and nothing else: the low rate stays a stable-capacity warning.
    in.transport_error_count = 1;
    // The single error closes the gate, but transport_instability is still false, so no transport
    // rule fires and the choice falls through to capacity_stable, with warn because low_rate is
    // set. The extra parentheses keep the commas of the braced value from splitting the macro's
    // arguments.
    EXPECT_EQ(choose_primary_diagnosis(in), (PrimaryDiagnosis{"capacity_stable", "warn", "high",
                                                              "The selected node's capacity is comparatively stable, "
                                                              "but its absolute sustained capacity remains low"}));
}

}  // namespace diagnosis_test
}  // namespace pyrrox::diagnostic_verdicts
