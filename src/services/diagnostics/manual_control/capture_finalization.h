// The stop's end of the live routing capture bound to its report: the stop
// asked, the capture's end waited for on the injectable clock (5 s in all,
// looked at every 1 ms), its thread joined, and its observation summary. A
// capture of another report (or none) is not stopped: its placeholder.
//
// Lock order: the registry alone, then the capture's completion lock alone,
// then its worker lock; never two together.
#pragma once

#include <chrono>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_manual_control {

inline constexpr ErrorCode kCaptureStopPendingRetry{"capture_stop_pending_retry"};
inline constexpr std::chrono::seconds kCaptureStopBudget{5};
inline constexpr std::chrono::milliseconds kCaptureStopPoll{1};

// The summary of the finished capture of `report_id` (or the placeholder of
// `manual_routing_observation_for_report`), or "capture_lock_failed" (a
// broken registry) and "capture_stop_pending_retry" (not finished, or its
// thread not ended, within the budget). The stop, once asked, stays asked;
// the capture stays the registry's.
Result<json::Value> finalize_manual_routing_capture(std::string_view report_id, CaptureRegistry& registry,
                                                    const Clock& clock, Sleeper& sleeper);

}  // namespace pyrrox::diagnostic_manual_control
