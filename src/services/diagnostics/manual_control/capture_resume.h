// The resume of a recording in a relaunched window process, run once on the
// thread "manual-diagnostic-resume": with the operation flag claimed and a
// session recording, the periodic writer started again, the kernel diagnostic
// log capture taken over from an owner that has ended, the live routing
// capture prepared again, and "manual.process_resumed" recorded for the
// session's report.
//
// Lock order: the takeover holds the kernel capture-state slot and its lock
// file only; the session's locks are taken in the refreshes and the
// recording, never under them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_manual_control {

inline constexpr const char* kResumeThreadName = "manual-diagnostic-resume";
inline constexpr std::string_view kOwnerOrStorageUnavailable = "owner_or_storage_unavailable";
inline constexpr std::string_view kOwnerOrCaptureUnavailable = "owner_or_capture_unavailable";

enum class CaptureTakeover { resumed, not_resumed, failed };

// A relaunch starts this process before its predecessor has ended, and that
// one's exit stops may still take seconds: a live owner that is the
// predecessor is looked at again until it has gone, within this budget.
inline constexpr std::chrono::seconds kPredecessorExitWait{10};
inline constexpr std::chrono::milliseconds kPredecessorExitPoll{100};

// What the resume asks of the machine; tests pass doubles.
struct ResumeServices {
    Clock& clock;
    Sleeper& sleeper;
    // Whether the recorded owner still runs with its recorded creation time.
    std::function<Result<bool>(std::uint64_t creation_time, std::uint32_t pid)> owner_matches;
    // Whether that live owner is an earlier start of this executable, on its way out.
    std::function<Result<bool>(std::uint64_t creation_time, std::uint32_t pid)> owner_is_predecessor;
    std::function<Result<std::uint64_t>()> current_creation_time;
    std::function<Result<void>(std::string_view report_id)> prepare_capture;
    std::function<void()> start_writer;
};
ResumeServices standard_resume_services(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Under the state's update protocol: no state, a stopped one or one of
// another reason is not resumed; one of this process instance is resumed
// without a write; else, once the recorded owner is known to have ended, the
// state names this process (pid, creation time, instance) and is written:
// resumed. A broken slot, an unknown owner creation time, an owner still
// alive, and every folder, lock, read, identity and write failure: failed.
CaptureTakeover take_over_kernel_capture(const ResumeServices& services);

// The details of "manual.process_resumed".
json::Value manual_process_resumed_details(CaptureTakeover takeover, bool live_capture_resumed);

// Nothing while another operation holds `busy` or no session records;
// otherwise the steps above, the event's result ignored; `busy` given back.
void resume_manual_capture(const ResumeServices& services, std::atomic<bool>& busy);
void resume_manual_capture();

}  // namespace pyrrox::diagnostic_manual_control
