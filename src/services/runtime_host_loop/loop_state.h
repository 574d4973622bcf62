// What the runtime host's main loop keeps from one pass to the next. Each pass
// reloads the runtime state from disk; only this survives between passes, and
// only the loop's own thread touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pyrrox::runtime_host_loop {

using SteadyInstant = std::chrono::steady_clock::time_point;

// Consecutive passes with the kernel's local listeners not ready, and what the
// listener supervision recorded about them.
struct ListenerFailureTracker {
    std::uint8_t failure_count = 0;  // saturates at 255
    std::optional<SteadyInstant> first_failure;
    bool confirmed = false;  // the last supervised pass found a failure worth a restart
    std::optional<std::string> last_successful_observation;  // `checkedAt` while the listeners were ready
    std::optional<std::string> verification_fingerprint;
    SteadyInstant verification_recorded_at{};

    // A new run of failures starts with the next failure.
    void clear_failures() {
        failure_count = 0;
        first_failure.reset();
    }
};

// A change of the physical network that the kernel cannot absorb, seen in
// consecutive live checks; a second identical sighting restarts the runtime.
struct RealChangeCandidate {
    std::string reason;
    std::uint8_t count = 0;  // saturates at 255
};

struct RuntimeHostLoopState {
    // The runtime this loop started is current.
    bool connected = false;
    // Started (or a stabilizing state recovered) since a stop-branch pass last slept.
    bool started = false;
    // Of the state with which the last start succeeded; read only while connected.
    std::uint64_t applied_intent_revision = 0;
    std::optional<std::string> applied_node;
    // Passes in a row without anything to run (saturating); the stop branch ends the loop past 9.
    std::uint32_t idle_passes = 0;
    // Whether a pass has finished: only then is there a last seen intent revision.
    bool passes_completed = false;
    // Parent inspections that failed in a row (saturating).
    std::uint8_t parent_unverifiable_count = 0;
    ListenerFailureTracker listener_failures;
    std::optional<RealChangeCandidate> real_change_candidate;
    // When the periodic metadata refresh is due; none when none is scheduled.
    std::optional<SteadyInstant> next_refresh;
};

}  // namespace pyrrox::runtime_host_loop
