// The findings of the throughput comparison: the four that always describe
// the comparison (baseline, sample stability, startup, transport logs), then
// each further observation whose signal is present, in a fixed order, each
// with its own status, confidence, message and the evidence it rests on.
// Findings are independent of each other and of the primary diagnosis. Pure.
#pragma once

#include "foundation/json/value.h"
#include "services/diagnostics/verdicts/log_coverage_flags.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"
#include "services/diagnostics/verdicts/quality_reference.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

namespace pyrrox::diagnostic_verdicts {

struct ThroughputFindingsInputs {
    const ThroughputMeasurements& measurements;
    const NodeQualityReference& reference;
    const LogEvidence& evidence;
    const KernelLogCoverageFlags& coverage;
    const ProbeWindowLogCorrelation& correlation;
    // The probe's `qualityBaselineBefore` (null when absent).
    const json::Value& quality_baseline_before;
    bool probe_budget_exhausted_at_low_rate = false;
};

// An array of objects of exactly `code`, `status`, `confidence`, `message`
// and `evidence`; "media_socket_pressure" excludes "media_transport_errors"
// and "no_comparable_baseline" excludes "observability_limited".
json::Value build_throughput_findings(const ThroughputFindingsInputs& in);

}  // namespace pyrrox::diagnostic_verdicts
