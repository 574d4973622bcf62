// The verdict of the media stream check: the first of twelve rows, in a
// fixed order, whose condition holds gives the status, message, error class,
// reason category and confidence. A direct-routed media connection and socket
// pressure warn before anything asks whether media CDN traffic was seen. Pure.
#pragma once

#include <optional>
#include <string_view>

#include "services/diagnostics/log_evidence/media_evidence.h"
#include "services/diagnostics/model/status.h"

namespace pyrrox::diagnostic_verdicts {

struct MediaStreamSignals {
    // Captured, with tail, media, unsniffed port-443 or carrier lines (QUIC block lines alone are not enough).
    bool usable_capture = false;
    // The coverage or a source's scan window limited, or a media line kind truncated.
    bool window_limited = false;
    bool churn = false, pressure = false;  // read_media_carrier_signals of the evidence
};

struct MediaStreamVerdict {
    diagnostic_model::DiagnosticStatus status;
    std::string_view message;
    std::optional<std::string_view> error_class;
    std::string_view reason_category, confidence;
};

MediaStreamVerdict choose_media_stream_verdict(const MediaStreamSignals& signals,
                                               const diagnostic_log_evidence::KernelMediaEvidence& evidence);

}  // namespace pyrrox::diagnostic_verdicts
