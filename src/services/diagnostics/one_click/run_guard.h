// The run's hold on the live kernel capture. A guard dropped while its
// capture is still active finishes it with "diagnostic-run-drop", the result
// discarded: a run that leaves early or unwinds never leaves a capture open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr std::string_view kRunDropReason = "diagnostic-run-drop";

using CaptureFinish = std::function<Result<json::Value>(std::string_view reason)>;

class DiagnosticRunGuard {
public:
    // A capture the run started; `finish` ends it.
    static DiagnosticRunGuard active(CaptureFinish finish);
    // A start that failed otherwise than by another live owner: nothing to finish.
    static DiagnosticRunGuard start_failed(std::string error);

    DiagnosticRunGuard(DiagnosticRunGuard&& other) noexcept;
    DiagnosticRunGuard& operator=(DiagnosticRunGuard&&) = delete;
    DiagnosticRunGuard(const DiagnosticRunGuard&) = delete;
    DiagnosticRunGuard& operator=(const DiagnosticRunGuard&) = delete;
    ~DiagnosticRunGuard();

    bool capture_active() const { return capture_active_; }
    const std::optional<std::string>& capture_start_error() const { return capture_start_error_; }

    // The run's own finish: marks the capture inactive first, so that the
    // guard finishes nothing after it; nothing when it was not active.
    std::optional<Result<json::Value>> finish(std::string_view reason);

private:
    DiagnosticRunGuard() = default;
    CaptureFinish finish_;
    std::optional<std::string> capture_start_error_;
    bool capture_active_ = false;
};

}  // namespace pyrrox::one_click
