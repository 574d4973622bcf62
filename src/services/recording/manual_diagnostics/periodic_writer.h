// The periodic writer: one thread per process, "pyrrox-manual-diagnostics-writer",
// that every 5 s merges the session files into this process's cache and
// writes them back with the report mirror forced, so the in-progress report
// stays current while no event is recorded. It ends when it is stopped, when
// no session is left and nothing else in this process still records, or when
// a newer writer took its place in the slot.
//
// The stop is the thread's stop request: it wakes the writer's wait, and the
// writer looks at it before each wait too, so a stop that comes during a
// flush ends the thread once the flush is done, without a further wait.
//
// Lock order: the slot alone; the flush takes the session locks (recorder,
// transaction mutex, lock file) with neither the slot nor the wait held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "foundation/clock.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/thread.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr const char* kPeriodicWriterThreadName = "pyrrox-manual-diagnostics-writer";
inline constexpr std::chrono::seconds kPeriodicWriterInterval{5};

// A started writer: its thread (whose stop source is the stop signal), its
// generation and whether its body has returned.
struct PeriodicWriter {
    NamedThread thread;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> ended;
};

struct PeriodicWriterSlot {
    PoisonableMutex mutex;
    std::optional<PeriodicWriter> writer;  // under `mutex`
    bool closed = false;                   // under `mutex`: the process is on its way out
};
// The process's, never destroyed; writers hold it weakly.
std::shared_ptr<PeriodicWriterSlot> manual_diagnostics_periodic_writer_slot();

// What a writer runs on; tests pass doubles.
struct PeriodicWriterServices {
    Sleeper& sleeper;
    std::chrono::nanoseconds interval = kPeriodicWriterInterval;
    // True: a session was merged and written; false: none on disk.
    std::function<Result<bool>()> flush;
    // Whether this process still records, when no session was on disk.
    std::function<Result<bool>()> still_needed;
};
PeriodicWriterServices standard_periodic_writer_services(Sleeper& sleeper = real_sleeper());

// Nothing when the slot already holds a running writer or is closed; an
// ended one is joined first. Failures (a broken slot, a thread that does not start) leave
// the slot as it was and are not reported.
void start_manual_diagnostics_periodic_writer(const std::shared_ptr<PeriodicWriterSlot>& slot,
                                             const PeriodicWriterServices& services);
void start_manual_diagnostics_periodic_writer();

// The writer's body. Each pass: the stop looked at, one wait of `interval`
// (a stop ends it), the flush. A flush that finds no session asks the slot:
// gone, empty or another generation's ends the writer; its own generation
// ends it (taken out of the slot, its thread detached) unless still needed.
void run_manual_diagnostics_periodic_writer(const PeriodicWriterServices& services, std::stop_token stop,
                                            const std::weak_ptr<PeriodicWriterSlot>& slot, std::uint64_t generation);

// The slot's writer taken out, its stop requested and its thread waited for;
// nothing without one.
void stop_manual_diagnostics_periodic_writer(PeriodicWriterSlot& slot);
void stop_manual_diagnostics_periodic_writer();

// On the way out of the process: the slot closed, so no writer starts after
// it, and its writer's stop requested and waited for until `deadline`
// (looked at every millisecond). True once no writer runs; a writer still
// running at the deadline stays in the slot, which is never destroyed. The
// session on disk is left as it is, for the next process to resume.
bool stop_periodic_writer_before_exit(PeriodicWriterSlot& slot, std::chrono::steady_clock::time_point deadline,
                                      const Clock& clock, Sleeper& sleeper);

// Under the recorder, the transaction mutex and the lock file: the session on
// disk put into the cache and written back with the mirror forced (true), or,
// without one, the cache emptied and the active flag cleared (false). The
// lock, read and write failures as they are.
Result<bool> flush_manual_diagnostic_session(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// True while the active flag is set; otherwise whether a session is on disk.
Result<bool> manual_diagnostics_periodic_writer_still_needed(Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::manual_diagnostics::store
