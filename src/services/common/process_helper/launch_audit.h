// An in-memory record of the external programs the GUI process launches for
// diagnostics, so a diagnostic report can show that each launch was meant to
// run without a visible console window. It lives only in the launching process,
// starts empty, counts every launch and keeps the most recent entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/guarded_value.h"
#include "foundation/json/value.h"

namespace pyrrox::process_helper {

// How many recent entries the audit keeps; older ones are dropped.
inline constexpr std::size_t kProcessLaunchAuditEntryLimit = 200;

// One launch.
struct ProcessLaunchAuditEntry {
    std::string at;  // record time form, UTC
    std::string program;
    std::string program_name;
    std::vector<std::string> args;
    std::string purpose;  // a dotted key such as "diagnostics.sing-box-version"
    bool hidden = true;
    bool visible_window_risk = false;

    bool operator==(const ProcessLaunchAuditEntry&) const = default;
};

// The file name of a program path, taking "\" and "/" (and a leading drive
// such as "C:") as separators since the paths are Windows paths. A bare name
// gives itself; a path ending in a separator gives the whole text.
std::string program_name_of(std::string_view program);

// The entry as the snapshot lists it; `windowsCreateNoWindowExpected` repeats
// `hidden` because a hidden launch is created with CREATE_NO_WINDOW.
json::Value process_launch_audit_entry_json(const ProcessLaunchAuditEntry& entry);

// The details of the "process.launchAudit" diagnostic event for an entry.
json::Value process_launch_audit_event_details(const ProcessLaunchAuditEntry& entry);

// The audit state behind one lock. The process has one (see
// process_launch_audit()); other instances exist for tests.
class ProcessLaunchAudit {
public:
    // Records one launch, just before the program is started. Never fails: when
    // the lock is broken the audit is left as it is and only the event goes out.
    void record(std::string_view program, std::vector<std::string> args, std::string_view purpose, bool hidden,
                bool visible_window_risk);

    // The counters and recent entries (oldest first), or the error form when a
    // holder failed while holding the lock.
    json::Value snapshot();

protected:
    struct State {
        std::uint64_t total_count = 0;
        std::uint64_t hidden_count = 0;
        std::uint64_t visible_window_risk_count = 0;
        std::deque<ProcessLaunchAuditEntry> recent_entries;  // oldest first
    };
    GuardedValue<State> state_;
};

// The process-wide audit, created on first use.
ProcessLaunchAudit& process_launch_audit();

// Records a launch in the process-wide audit. Every current caller starts its
// program hidden, so this form records hidden true and no visible-window risk.
void record_process_launch_audit(std::string_view program, std::vector<std::string> args, std::string_view purpose);
// For a caller that starts a program with a window.
void record_process_launch_audit(std::string_view program, std::vector<std::string> args, std::string_view purpose,
                                 bool hidden, bool visible_window_risk);

json::Value snapshot_process_launch_audit();

}  // namespace pyrrox::process_helper
