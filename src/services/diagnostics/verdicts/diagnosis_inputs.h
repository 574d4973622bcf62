// The quantities the primary diagnosis reads, gathered from the probe's
// measurements, its node-quality reference and the probe window's log evidence.
#pragma once

#include "services/diagnostics/verdicts/primary_diagnosis.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/quality_reference.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

namespace pyrrox::diagnostic_verdicts {

DiagnosisInputs gather_diagnosis_inputs(const ThroughputMeasurements& measurements,
                                        const NodeQualityReference& reference, const LogEvidence& evidence);

}  // namespace pyrrox::diagnostic_verdicts
