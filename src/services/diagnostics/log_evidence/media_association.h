// How a kernel log line is tied to the media requests (the CDN lines) of its
// launch: by being one, by the request id, by a target seen close in time, or
// by resource pressure close in time. Two records are close when some of
// their candidate instants lie at most 5000 ms apart; a record without any is
// close to nothing. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_targets.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::int64_t media_closeness_limit_ms = 5000;

// What the evidence passes derive once from a line: its lower-cased text,
// targets, media class, error class (the socket error class, else the carrier
// failure class), and whether it is a CDN line or a carrier line.
struct EvidenceLine {
    const KernelLogLine* record = nullptr;
    std::string lower;
    std::vector<LogLineTarget> targets;
    std::optional<std::string_view> media_class;
    std::optional<std::string_view> error_class;
    bool cdn = false;      // media class "googlevideo" or "videoplayback"
    bool carrier = false;  // names the proxy transport
};

EvidenceLine derive_evidence_line(const KernelLogLine& record);

bool is_close_in_time(const KernelLogLine& a, const KernelLogLine& b);

// Same launch id and request id (both present), close, and the same first
// target (kind and host).
bool is_same_media_request(const EvidenceLine& a, const EvidenceLine& b);
bool is_same_media_request(const KernelLogLine& a, const KernelLogLine& b);

// "direct-media", "request-id", "time-window" or none.
std::optional<std::string_view> media_association_basis(const EvidenceLine& line,
                                                        std::span<const EvidenceLine* const> media_requests);
std::optional<std::string_view> media_association_basis(const KernelLogLine& record,
                                                        std::span<const KernelLogLine> media_request_lines);

// "request-id", "target-time-window", "resource-pressure-window" or none; none
// for an acknowledgement timeout, which no media request explains.
std::optional<std::string_view> error_association_basis(const EvidenceLine& line,
                                                        std::span<const EvidenceLine* const> media_requests);
std::optional<std::string_view> error_association_basis(const KernelLogLine& record,
                                                        std::span<const KernelLogLine> media_request_lines);

}  // namespace pyrrox::diagnostic_log_evidence
