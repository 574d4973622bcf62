// The manual session's threads on the way out of the window process: the
// periodic writer and the live routing capture's thread stopped and joined
// before the exit tears down what they use. The recording itself outlives the
// process: its session files, the kernel diagnostic log capture and the
// capture's binding to the report stay, so the next process resumes them.
#pragma once

#include <chrono>

#include "foundation/clock.h"

namespace pyrrox::diagnostic_manual_control {

// Closes the writer's slot and the capture registry (nothing starts in them
// after this), asks both to stop and waits at most `limit` in all for them
// to end. False when one of them is still running.
bool stop_manual_session_threads_before_exit(std::chrono::milliseconds limit, const Clock& clock = system_clock(),
                                             Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::diagnostic_manual_control
