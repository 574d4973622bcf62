// The diagnostics operation gate: one admission record for the whole process.
// Commands that change settings, nodes, the runtime intent or program routing
// count themselves in it while they work; a one-click diagnostics run and a
// cache clear take it exclusively through its flags; the window commands count
// the secondary windows being opened, which a cache clear must not overlap.
// The four diagnostics operations (a cache clear, a one-click run, a
// proxy-only self test and the start of a manual session) exclude each other
// through its flags, each checking the others and setting its own under the
// one mutex, so that the order in which they arrive decides nothing.
//
// The record sits behind one mutex. A holder that fails (an exception thrown
// while it held the lock) leaves the fields as it last wrote them and the next
// holder uses them: the counts and flags stay meaningful, and refusing every
// later command because one failed would lock the user out of the client.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace pyrrox::operation_gate {

struct DiagnosticsOperationGate {
    // Secondary windows being opened (window leases).
    std::uint64_t open_window_count = 0;
    // Mutating operations running.
    std::uint64_t active_operations = 0;
    bool cache_clear_active = false;
    bool cache_clear_restart_pending = false;
    bool diagnostics_cancel_requested = false;
    bool diagnostics_run_active = false;
    // A manual diagnostics session records (set at its start, cleared at its stop).
    bool manual_diagnostics_running = false;
    // A manual session's start is under way (its worker, from the gate's
    // claim to its last evidence step).
    bool manual_start_in_progress = false;
    // A proxy-only self test runs (its command, from admission to its end).
    bool self_test_running = false;

    bool operator==(const DiagnosticsOperationGate&) const = default;
};

// The refusal a diagnostics operation meets while a self test runs.
inline constexpr std::string_view kSelfTestRunning = "proxy-only self-test already running";

// The record, locked for as long as this value lives. Hold it only for the
// short reads and writes of the fields, never across file work or waits.
class LockedOperationGate {
public:
    DiagnosticsOperationGate& operator*() const { return *gate_; }
    DiagnosticsOperationGate* operator->() const { return gate_; }

private:
    friend LockedOperationGate lock_diagnostics_operation_gate();
    LockedOperationGate(std::unique_lock<std::mutex> lock, DiagnosticsOperationGate& gate)
        : lock_(std::move(lock)), gate_(&gate) {}
    std::unique_lock<std::mutex> lock_;
    DiagnosticsOperationGate* gate_;
};

// Locks the process-wide record, waiting for its current holder.
LockedOperationGate lock_diagnostics_operation_gate();

}  // namespace pyrrox::operation_gate
