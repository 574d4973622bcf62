// The throughput comparison section ("tcp-throughput-comparison", place 18):
// the "tcp-throughput-comparison-v1" document graded as one check of the same
// name. The document's `status`, `primaryDiagnosis`, `message` and
// `confidence` choose the status, the reason category (by the exact code),
// the message and the confidence; their defaults are never written into it.
// The document itself, annotated, is the check's details.
#pragma once

#include <functional>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kThroughputComparisonSectionKey = "tcp-throughput-comparison";
inline constexpr const char* kThroughputComparisonSectionTitle = "TCP Throughput Comparison";

// Where the comparison document comes from; called once, after the clock.
using ThroughputComparisonSource = std::function<json::Value(const diagnostic_model::RunnerInput&)>;

// Over `diagnostic_verdicts::build_tcp_throughput_comparison`.
diagnostic_model::DiagnosticSection build_throughput_comparison_section(const diagnostic_model::RunnerInput& input,
                                                                        const Clock& clock = system_clock());

diagnostic_model::DiagnosticSection build_throughput_comparison_section(const diagnostic_model::RunnerInput& input,
                                                                        const ThroughputComparisonSource& compare,
                                                                        const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
