// The media carrier and route figures the media sections both write into
// their details, under the same keys: the carrier's attempts, failures,
// associations and concurrency with its churn, pressure and recommendation,
// the media sockets' failure counts, and the routes of media lines.
#pragma once

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/media_evidence.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"

namespace pyrrox::diagnostic_verdicts {

// From "mediaCarrierConnectionAttemptCount" (and its alias
// "mediaCarrierAttemptCount") to "mediaWsarecvTimeoutCount".
void write_media_carrier_details(json::Value& details, const diagnostic_log_evidence::KernelMediaEvidence& evidence,
                                 const MediaCarrierSignals& carrier, bool limited_mux_enabled);

// The four route counts and "mixedProxyAndDirectRoutes".
void write_media_route_details(json::Value& details, const diagnostic_log_evidence::KernelMediaEvidence& evidence);

}  // namespace pyrrox::diagnostic_verdicts
