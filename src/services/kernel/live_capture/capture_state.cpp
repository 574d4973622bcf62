#include "services/kernel/live_capture/capture_state.h"

#include <algorithm>
#include <limits>

#include "foundation/timestamp.h"

namespace pyrrox::kernel_live_capture {
namespace {

constexpr std::size_t kMaxTimeTextBytes = 64;
constexpr std::string_view kOtherReason = "observation_limited";

constexpr std::array<std::string_view, 29> kKnownReasons{
    "core_changed",
    "worker_panicked",
    "no_current_core",
    "session_changed",
    "budget_exceeded",
    "log_disconnected",
    "log_parse_failed",
    "log_body_limited",
    "log_rate_limited",
    "log_connect_failed",
    "log_line_truncated",
    "log_status_rejected",
    "observation_limited",
    "capture_owner_changed",
    "connections_unavailable",
    "capture_storage_limited",
    "connections_parse_failed",
    "connections_body_limited",
    "owner_observation_limited",
    "kernel_live_image_limited",
    "kernel_live_config_limited",
    "connections_status_rejected",
    "kernel_live_context_changed",
    "kernel_live_platform_limited",
    "kernel_live_api_owner_limited",
    "kernel_live_node_context_limited",
    "kernel_live_context_read_limited",
    "kernel_live_runtime_schema_limited",
    "kernel_live_process_observation_limited",
};
// Not limitations: the states a capture passes through on its own.
constexpr std::array<std::string_view, 2> kIgnoredReasons{"worker_stopped", "waiting_for_log_event"};

}  // namespace

std::shared_ptr<LiveCapture> make_live_capture(std::string report_id, std::string live_capture_id,
                                               const CaptureKey& capture_key, std::string_view started_at) {
    auto capture = std::make_shared<LiveCapture>(std::move(report_id), std::move(live_capture_id));
    capture->state.capture_key = capture_key;
    capture->state.started_at = normalize_rfc3339_text(started_at);
    return capture;
}

void saturating_add(std::uint64_t& counter, std::uint64_t by) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    counter = by > kMax - counter ? kMax : counter + by;
}

std::optional<std::uint64_t> note_capture_limitation(LiveCaptureState& state, std::string_view reason) {
    if (std::find(kIgnoredReasons.begin(), kIgnoredReasons.end(), reason) != kIgnoredReasons.end()) {
        return std::nullopt;
    }
    const bool known = std::find(kKnownReasons.begin(), kKnownReasons.end(), reason) != kKnownReasons.end();
    const std::string_view counted = known ? reason : kOtherReason;
    auto entry = state.limitations.find(counted);
    if (entry == state.limitations.end()) entry = state.limitations.emplace(std::string(counted), 0).first;
    saturating_add(entry->second);
    return entry->second;
}

std::optional<std::string> normalize_rfc3339_text(std::string_view text) {
    if (text.size() > kMaxTimeTextBytes) return std::nullopt;
    auto parsed = timestamp::parse_rfc3339_with_offset(text);
    if (!parsed) return std::nullopt;
    return timestamp::format_rfc3339_with_offset(*parsed);
}

}  // namespace pyrrox::kernel_live_capture
