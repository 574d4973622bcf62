// The manual session probe's steps of the live routing capture: the kernel
// diagnostic log capture started, prepared for a report, asked about, stopped,
// and a live sample recorded through the seam.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pyrrox::manual_session_probe {

// Makes this process's recording and merge ask the real ownership test, as
// the window's process entry does. While the guard lives; its end stops the
// registry's capture and joins its thread, so that no capture thread runs
// into the exit's static destructors (also after a step that failed).
struct CaptureSeams {
    CaptureSeams();
    ~CaptureSeams();
    CaptureSeams(const CaptureSeams&) = delete;
    CaptureSeams& operator=(const CaptureSeams&) = delete;
};

// The step's success, or none when `step` is no capture step.
std::optional<bool> run_capture_step(const std::vector<std::string>& step);

}  // namespace pyrrox::manual_session_probe
