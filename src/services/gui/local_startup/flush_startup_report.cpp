/*
 * Wakes the report writer and polls until the round it was given has ended, testing that before
 * the deadline, so a finished round returns without a sleep.
 */
#include "services/gui/local_startup/flush_startup_report.h"

#include "services/gui/local_startup/startup_report.h"

namespace pyrrox::local_startup {

void flush_startup_report(const Clock& clock, Sleeper& sleeper) {
    const auto round = wake_startup_report_round();
    if (!round) return;
    const auto until = clock.steady_now() + kStartupReportFlushWait;
    while (!startup_report_round_ended(*round)) {
        if (clock.steady_now() >= until) return;
        sleeper.sleep_for(kStartupReportFlushPoll);
    }
}

}  // namespace pyrrox::local_startup
