// How the throughput comparison document and its findings write their
// values: a rate only when available and finite, else null; kernel log lines
// as evidence line records, or as their texts in the records' redacted form.
#pragma once

#include <cmath>
#include <optional>
#include <span>

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

namespace pyrrox::diagnostic_verdicts {

inline json::Value rate_or_null(std::optional<double> rate) {
    return rate && std::isfinite(*rate) ? json::Value(*rate) : json::Value(nullptr);
}

inline json::Value average_mbps_or_null(const ThroughputMeasurements& m) {
    return m.average_mbps_usable ? rate_or_null(m.average_mbps) : json::Value(nullptr);
}

inline json::Value sustained_average_mbps_or_null(const ThroughputMeasurements& m) {
    return m.sustained_average_mbps_usable ? rate_or_null(m.sustained_average_mbps) : json::Value(nullptr);
}

// A class tally as an object of counts.
inline json::Value tally_object(const diagnostic_log_evidence::TextTally& tally) {
    json::Value out = json::Value::object();
    for (const auto& [text, count] : tally) out[text] = count;
    return out;
}

inline json::Value line_records(std::span<const diagnostic_log_evidence::KernelLogLine> lines) {
    json::Value records = json::Value::array();
    for (const auto& line : lines) records.push_back(diagnostic_log_evidence::kernel_log_line_to_json(line));
    return records;
}

// The texts with their query strings removed, as the records hold them: a
// token in a DoH or rule-set URL never reaches the report through a text.
inline json::Value redacted_line_texts(std::span<const diagnostic_log_evidence::KernelLogLine> lines) {
    json::Value texts = json::Value::array();
    for (const auto& line : lines) texts.push_back(diagnostic_log_evidence::redact_query_strings(line.line));
    return texts;
}

}  // namespace pyrrox::diagnostic_verdicts
