// How the kernel fared at carrying each request over its WebSocket carrier:
// lines grouped by (launch id, request id), the dial attempts and handshake
// failures of each group, its target class and a bounded list of samples of
// the retried or failed requests. Pure; linear in the lines.
#pragma once

#include <span>

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::size_t carrier_outcome_sample_limit = 24;

// The "carrier-request-outcomes-v1" object.
json::Value summarize_carrier_request_outcomes(std::span<const KernelLogLine> lines);

}  // namespace pyrrox::diagnostic_log_evidence
