/*
 * Polls the persisted runtime state until it reaches a target or a reason to stop turns up, and
 * returns the outcome with a trace of what was seen. Both public waits run the same loop,
 * wait_for_state, which loads through load_runtime_state_with, so a test can replace load, clock
 * and sleeper. wait_failure_message later reads that trace, and depends on the status and error
 * entries the loop writes.
 */
#include "services/diagnostics/one_click/state_waits.h"

#include <optional>
#include <tuple>

#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/text.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;
using runtime_state::RuntimeUiPhase;

// Chooses the match test at the end of a round; the steps before it are the same for both targets.
enum class WaitTarget { Connected, Off };

// What a round compares with the round before; the rest of a sample changes
// nothing on its own.
using Observed = std::tuple<RuntimeStatus, RuntimeUiPhase, bool, bool, std::uint64_t, std::optional<std::string>>;

// Records more than Observed compares, such as the applied revision and the failure reason. The
// phase is passed in so that the sample shows the very value the round compared.
json::Value sample_of(const PersistedRuntimeState& state, RuntimeUiPhase phase, std::uint64_t elapsed_ms) {
    return json::Value{{"elapsedMs", elapsed_ms},
                       {"runtimeStatus", json::enum_name(state.runtime_status)},
                       {"runtimeUiPhase", json::enum_name(phase)},
                       {"sessionActive", state.session_active},
                       {"desiredRunning", state.desired_running},
                       {"intentRevision", state.intent_revision},
                       {"appliedIntentRevision", state.applied_intent_revision},
                       {"failureReason", json::or_null(state.failure_reason)},
                       {"lastTransitionReason", json::or_null(state.last_transition_reason)},
                       {"lastTransitionAt", json::or_null(state.last_transition_at)}};
}

StateWaitOutcome wait_for_state(WaitTarget target, std::chrono::nanoseconds timeout, std::uint64_t expected_revision,
                                const StateWaitSources& sources) {
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    Sleeper& sleeper = sources.sleeper ? *sources.sleeper : real_sleeper();
    const auto started = clock.steady_now();
    // A reading not later than the start counts as zero, which keeps a negative span out of the
    // unsigned milliseconds below.
    auto elapsed = [&] { return clock.steady_now() > started ? clock.steady_now() - started : std::chrono::nanoseconds{0}; };
    auto elapsed_ms = [&] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count());
    };
    json::Value samples = json::Value::array();
    // Moves the samples into the trace, so it may run only once per wait; every call is a return.
    // The three common entries are written after `extra` and would replace entries of the same
    // name in it.
    auto end = [&](bool failed, std::string_view status, json::Value extra = json::Value::object()) {
        json::Value trace = std::move(extra);
        trace["status"] = std::string(status);
        trace["elapsedMs"] = elapsed_ms();
        trace["samples"] = std::move(samples);
        return StateWaitOutcome{failed, std::move(trace)};
    };

    std::optional<Observed> previous;
    for (;;) {
        // Comes before the load, so a cancelled wait reads no further state. The trace gets no
        // `error`, and wait_failure_message recognises it by this status.
        if (sources.handoff_requested && sources.handoff_requested()) return end(true, "cancelled-by-cache-clear");
        auto loaded = load_runtime_state_with(sources);
        if (!loaded) return end(true, "state-read-error", json::Value{{"error", loaded.error()}});
        const PersistedRuntimeState& state = *loaded;
        // Comes before the target test, so a matching state under another intent does not count:
        // with 7 expected, a connected state at revision 8 ends as "concurrent-change". A lower
        // revision ends the wait too.
        if (state.intent_revision != expected_revision) {
            return end(true, "concurrent-change",
                       json::Value{{"error", "runtime intent changed while diagnostics was waiting for a state transition"},
                                   {"expectedIntentRevision", expected_revision},
                                   {"actualIntentRevision", state.intent_revision}});
        }
        const RuntimeUiPhase phase = runtime_publication::runtime_ui_phase_of(state);
        Observed observed{state.runtime_status, phase,
                          state.session_active, state.desired_running,
                          state.intent_revision, state.last_transition_reason};
        // `previous` is empty in the first round and so differs from any value, which gives at
        // least one sample once a load passes the revision test. After that an unchanged state
        // adds none: a 45 s wait of some 90 rounds may leave a single sample.
        if (observed != previous) {
            samples.push_back(sample_of(state, phase, elapsed_ms()));
            previous = std::move(observed);
        }
        // The sample is already stored at this point, so the state that ends the wait is in the
        // trace as well.
        if (target == WaitTarget::Connected) {
            if (state.desired_running && state.session_active &&
                (state.runtime_status == RuntimeStatus::Connected || state.runtime_status == RuntimeStatus::Degraded)) {
                return end(false, "matched");
            }
            // Only the connected wait gives up on an error status; the off wait goes on until its
            // match or the time-out.
            if (state.runtime_status == RuntimeStatus::Error) {
                return end(true, "error",
                           json::Value{{"error", state.failure_reason.value_or("runtime entered error")}});
            }
        } else if (!state.desired_running && !state.session_active && state.runtime_status == RuntimeStatus::Off) {
            return end(false, "matched");
        }
        // Tested after the target, so a state reached right at the limit still matches. The pause
        // is not shortened to the time left: with a 1200 ms time-out and instant loads, rounds
        // fall at 0, 500, 1000 and 1500 ms, and the wait ends at 1500.
        if (elapsed() >= timeout) return end(true, "timeout", json::Value{{"error", kStateWaitTimedOut}});
        sleeper.sleep_for(kStateWaitPause);
    }
}

}  // namespace

Result<PersistedRuntimeState> load_runtime_state_with(const StateWaitSources& sources) {
    // A given `load` replaces the store entirely; the clock and sleeper then play no part in the
    // read.
    if (sources.load) return sources.load();
    return runtime_state_store::load_runtime_state(sources.clock ? *sources.clock : system_clock(),
                                                   sources.sleeper ? *sources.sleeper : real_sleeper());
}

StateWaitOutcome wait_for_diagnostic_connected(std::chrono::nanoseconds timeout, std::uint64_t expected_revision,
                                               const StateWaitSources& sources) {
    return wait_for_state(WaitTarget::Connected, timeout, expected_revision, sources);
}

StateWaitOutcome wait_for_diagnostic_off(std::uint64_t expected_revision, const StateWaitSources& sources) {
    return wait_for_state(WaitTarget::Off, kOffWaitTimeout, expected_revision, sources);
}

std::string wait_failure_message(const json::Value& trace, std::string_view fallback) {
    if (trace.is_object()) {
        if (auto error = trace.find("error"); error != trace.end() && error->is_string()) {
            const auto& text = error->get_ref<const std::string&>();
            // Trimming serves only the test, and the text is returned as it was stored. A blank
            // error falls through to the status test and from there to the fallback.
            if (!text::trim(text).empty()) return text;
        }
        // This literal must stay equal to the status wait_for_state writes on a handoff request,
        // or a cancelled wait would be reported with the caller's fallback.
        if (auto status = trace.find("status"); status != trace.end() && *status == "cancelled-by-cache-clear") {
            return std::string(kStateWaitCancelled);
        }
    }
    return std::string(fallback);
}

}  // namespace pyrrox::one_click
