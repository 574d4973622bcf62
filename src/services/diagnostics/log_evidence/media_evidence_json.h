// The media evidence record written out: the playback timing object (first
// sightings, four delays, the QUIC-to-TCP fallback status) and the flat counts
// object around it with the carrier churn and socket pressure verdicts, and the
// trim of a counts object's samples for a report. Times are RFC 3339 UTC with
// "+00:00" and 0, 3, 6 or 9 fraction digits; absent values are null. Pure.
#pragma once

#include <cstdint>

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/media_evidence.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::uint64_t carrier_churn_attempt_threshold = 8;
inline constexpr std::uint64_t carrier_churn_window_peak_threshold = 3;
inline constexpr std::uint64_t carrier_churn_window_count_threshold = 2;
inline constexpr std::uint64_t carrier_concurrency_window_ms = 1000;

// At least 8 carrier attempts with a failure, a retry, a window peak of 3 or
// 2 busy windows.
bool carrier_churn_suspected(const KernelMediaEvidence& evidence);

// The "phaseTiming" object.
json::Value summarize_media_playback_timing(const KernelMediaEvidence& evidence);

// Every count, the class maps, "phaseTiming", the verdicts and their
// thresholds, the observation window and both sample lists whole.
json::Value build_media_evidence_counts(const KernelMediaEvidence& evidence);

// An object's "samples" array cut to 6 and "errorSamples" to 3; anything else as it is.
json::Value trim_media_samples(json::Value value);

}  // namespace pyrrox::diagnostic_log_evidence
