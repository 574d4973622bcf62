// The manual diagnostics' media summary ("manual-media-summary-v1"): what a
// captured kernel diagnostic logs report says about video playback, whether
// the capture was prepared and attached, whether its scan was cut short, the
// media evidence of all launches and of each (samples trimmed), and the
// regrouped close, carrier, route, request-id and timing views. Pure.
#pragma once

#include <string_view>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::string_view media_summary_schema = "manual-media-summary-v1";
inline constexpr std::string_view media_summary_evidence_scope =
    "deduplicated Kernel log events with launch and request correlation; this does not include player first-frame, "
    "buffer, or packet-level telemetry";
inline constexpr std::string_view media_summary_carrier_count_unit =
    "candidate log events; inspect launches.carrierRequestOutcomes for request-scoped dial and handshake counts";

// A report that is no object reads as one without members: not prepared, not
// captured, no limits, no launches.
json::Value summarize_media_evidence(const json::Value& report, const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_log_evidence
