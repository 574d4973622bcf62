// The startup report written out before the process goes away (a cache
// clear's restart): the writer woken and waited for, briefly, until a write
// that began after the request has ended.
#pragma once

#include <chrono>

#include "foundation/clock.h"

namespace pyrrox::local_startup {

inline constexpr std::chrono::milliseconds kStartupReportFlushWait{500};
inline constexpr std::chrono::milliseconds kStartupReportFlushPoll{5};

// Wakes "startup-report-writer" and looks every 5 ms on `sleeper` until a
// round it began after the request has ended, at most 0.5 s on `clock`.
// Returns in every case: without a writer thread at once, after a write that
// failed as after one that succeeded, and at the end of the wait otherwise.
void flush_startup_report(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::local_startup
