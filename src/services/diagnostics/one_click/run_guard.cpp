/*
 * Ends a live kernel capture at most once, either through the run's own finish or through the
 * destructor. `capture_active_` alone decides whether there is something to end.
 */
#include "services/diagnostics/one_click/run_guard.h"

#include <utility>

namespace pyrrox::one_click {

DiagnosticRunGuard DiagnosticRunGuard::active(CaptureFinish finish) {
    DiagnosticRunGuard guard;
    guard.finish_ = std::move(finish);
    guard.capture_active_ = true;
    return guard;
}

DiagnosticRunGuard DiagnosticRunGuard::start_failed(std::string error) {
    DiagnosticRunGuard guard;
    guard.capture_start_error_ = std::move(error);
    return guard;
}

// The source's flag is exchanged to false because a plain copy of a bool would leave both guards
// active, and both would then finish the same capture.
DiagnosticRunGuard::DiagnosticRunGuard(DiagnosticRunGuard&& other) noexcept
    : finish_(std::move(other.finish_)), capture_start_error_(std::move(other.capture_start_error_)),
      capture_active_(std::exchange(other.capture_active_, false)) {}

std::optional<Result<json::Value>> DiagnosticRunGuard::finish(std::string_view reason) {
    if (!capture_active_) return std::nullopt;
    // Cleared before the call, so that a throwing `finish_` is not called again by the destructor.
    capture_active_ = false;
    return finish_(reason);
}

DiagnosticRunGuard::~DiagnosticRunGuard() {
    if (!capture_active_) return;
    capture_active_ = false;
    try {
        (void)finish_(kRunDropReason);
    } catch (...) {
        // An unwinding run must not end the process here; the capture stays as written.
    }
}

}  // namespace pyrrox::one_click
