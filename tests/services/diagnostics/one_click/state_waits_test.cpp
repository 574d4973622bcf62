/*
 * Drives the waits for a connected and for an off runtime through scripted loads on a fake clock,
 * then checks the trace they leave. A wait loads one state per round and pauses 500 ms between
 * rounds, so elapsed times can be compared exactly. The trace gives the status, the time taken and
 * the samples, where a state that repeats the one before adds no sample. The last test turns such
 * traces into the message for a failed wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/state_waits.h"
#include "support/fake_time.h"

namespace pyrrox::one_click {
namespace state_waits_test {

using json::Value;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;
using namespace std::chrono_literals;

// The reason and transition fields stay unset and the applied revision is fixed at 5, which is why
// `sample` expects nulls and a 5. Mind the order: `desired` comes before `session` here, but after
// it in `sample`.
PersistedRuntimeState state(RuntimeStatus status, bool desired, bool session, std::uint64_t revision = 6) {
    PersistedRuntimeState s;
    s.runtime_status = status;
    s.desired_running = desired;
    s.session_active = session;
    s.intent_revision = revision;
    s.applied_intent_revision = 5;
    return s;
}

// A loader that plays its states in order, one per round, and then repeats
// the last; a failure where a state is empty.
struct Script {
    // Needs at least one round, because the loader repeats the last one and takes its index from
    // size() - 1.
    explicit Script(std::vector<Result<PersistedRuntimeState>> played) : rounds(std::move(played)) {}
    std::vector<Result<PersistedRuntimeState>> rounds;
    // Counts the loads made and keeps growing past the last round, so it also serves as the
    // measure for raising the handoff.
    std::size_t next = 0;
    bool handoff_after_rounds = false;
    // The number of loads after which the handoff shows as raised; 0 means it is up before the
    // first.
    std::size_t handoff_at = 0;
    testing::FakeTime time;

    // The callbacks hold `this` and the sources point at `time`, so the script must stay where it
    // is and outlive the wait.
    StateWaitSources sources() {
        StateWaitSources s;
        s.load = [this]() -> Result<PersistedRuntimeState> {
            // With three rounds the loads read 0, 1, 2, 2, 2 and so on, so a wait may run to its
            // time-out on a short script.
            const std::size_t at = next < rounds.size() ? next : rounds.size() - 1;
            ++next;
            return rounds[at];
        };
        s.handoff_requested = [this] { return handoff_after_rounds && next >= handoff_at; };
        s.clock = &time;
        s.sleeper = &time;
        return s;
    }
};

// The expected trace entry for a state from `state`. The phase is given apart from the status
// because it does not follow from it alone: connecting can show as "reconnecting", and degraded
// shows as "connected".
Value sample(std::uint64_t elapsed_ms, const char* status, const char* phase, bool session, bool desired,
             std::uint64_t revision = 6) {
    return Value{{"elapsedMs", elapsed_ms},   {"runtimeStatus", status},   {"runtimeUiPhase", phase},
                 {"sessionActive", session},  {"desiredRunning", desired}, {"intentRevision", revision},
                 {"appliedIntentRevision", 5}, {"failureReason", nullptr}, {"lastTransitionReason", nullptr},
                 {"lastTransitionAt", nullptr}};
}

TEST(DiagnosticStateWaitTest, ConnectedWaitOutcomes) {
    PersistedRuntimeState error_without_reason = state(RuntimeStatus::Error, true, false);
    PersistedRuntimeState error_with_empty_reason = error_without_reason;
    // Empty is not the same as unset: an unset reason gives the stock text "runtime entered
    // error", an empty one stays empty in the trace.
    error_with_empty_reason.failure_reason = "";
    PersistedRuntimeState reconnecting = state(RuntimeStatus::Connecting, true, false);
    // This reason is what turns the phase of a connecting runtime into "reconnecting".
    reconnecting.network_change_reason = "adapter changed";

    struct Case {
        const char* what;
        std::vector<Result<PersistedRuntimeState>> rounds;
        std::chrono::nanoseconds timeout;
        bool handoff_first = false;
        Value trace;
        bool failed;
    };
    // The rounds that end a wait are not treated alike. A match or a runtime error leaves its own
    // sample, but a moved revision or a failed load does not: those two end in the second round,
    // at 500 ms, with only the sample from 0 in the trace.
    const std::vector<Case> cases = {
        {"first round matches", {state(RuntimeStatus::Connected, true, true)}, 30s, false,
         Value{{"status", "matched"}, {"elapsedMs", 0}, {"samples", {sample(0, "connected", "connected", true, true)}}},
         false},
        {"degraded counts; a change of the applied revision alone adds no sample",
         {state(RuntimeStatus::Connecting, true, false),
          [] {
              auto s = state(RuntimeStatus::Connecting, true, false);
              // This state is loaded at 500 ms, between those at 0 and 1000. It differs from the
              // first in this field alone, so the trace holds samples for 0 and 1000 only.
              s.applied_intent_revision = 6;
              return s;
          }(),
          state(RuntimeStatus::Degraded, true, true)},
         30s, false,
         Value{{"status", "matched"},
               {"elapsedMs", 1000},
               {"samples",
                {sample(0, "connecting", "connecting", false, true), sample(1000, "degraded", "connected", true, true)}}},
         false},
        {"never changes: one sample, then the time-out", {reconnecting}, 2s, false,
         Value{{"status", "timeout"},
               {"elapsedMs", 2000},
               {"error", "timed out waiting for diagnostic runtime state"},
               {"samples", {sample(0, "connecting", "reconnecting", false, true)}}},
         true},
        {"a zero time-out still makes one round", {state(RuntimeStatus::Off, false, false)}, 0s, false,
         Value{{"status", "timeout"},
               {"elapsedMs", 0},
               {"error", "timed out waiting for diagnostic runtime state"},
               {"samples", {sample(0, "off", "off", false, false)}}},
         true},
        {"error without a failure reason", {error_without_reason}, 30s, false,
         Value{{"status", "error"}, {"elapsedMs", 0}, {"error", "runtime entered error"},
               {"samples", {sample(0, "error", "error", false, true)}}},
         true},
        {"error with an empty failure reason keeps it", {error_with_empty_reason}, 30s, false,
         Value{{"status", "error"}, {"elapsedMs", 0}, {"error", ""}, {"samples", {[] {
                   auto v = sample(0, "error", "error", false, true);
                   // `sample` puts null here. The empty reason must show in the sample as well as
                   // in the trace's `error`.
                   v["failureReason"] = "";
                   return v;
               }()}}},
         true},
        {"the revision moved", {state(RuntimeStatus::Connecting, true, false), state(RuntimeStatus::Off, false, false, 7)},
         30s, false,
         Value{{"status", "concurrent-change"},
               {"elapsedMs", 500},
               {"error", "runtime intent changed while diagnostics was waiting for a state transition"},
               {"expectedIntentRevision", 6},
               {"actualIntentRevision", 7},
               {"samples", {sample(0, "connecting", "connecting", false, true)}}},
         true},
        {"the load fails", {state(RuntimeStatus::Connecting, true, false), fail("runtime state lock timeout (x): busy")},
         30s, false,
         Value{{"status", "state-read-error"},
               {"elapsedMs", 500},
               {"error", "runtime state lock timeout (x): busy"},
               {"samples", {sample(0, "connecting", "connecting", false, true)}}},
         true},
        {"the handoff is raised before the first round", {state(RuntimeStatus::Connected, true, true)}, 30s, true,
         Value{{"status", "cancelled-by-cache-clear"}, {"elapsedMs", 0}, {"samples", Value::array()}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script(c.rounds);
        // `handoff_at` stays 0, so the handoff is up before a load is made. The wait must then
        // cancel without a sample, even though the scripted state would have matched.
        script.handoff_after_rounds = c.handoff_first;
        // 6 is the intent revision the wait expects to keep seeing. It matches the default of
        // `state`; the row with the moved revision loads a 7.
        StateWaitOutcome outcome = wait_for_diagnostic_connected(c.timeout, 6, script.sources());
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.trace, c.trace) << outcome.trace.dump();
        // A wait that ends in its first round records no pause, and the loop then has nothing to
        // compare.
        for (auto pause : script.time.sleeps()) EXPECT_EQ(pause, 500ms);
    }
}

// Unlike the connected wait, this one does not stop at an error state. It takes no time-out from
// the caller and gives up after 45 s, which is 90 pauses of 500 ms; the state never changes, so
// one sample is left.
TEST(DiagnosticStateWaitTest, OffWaitRidesOutAnErrorUntil45Seconds) {
    Script script({state(RuntimeStatus::Error, false, false)});
    StateWaitOutcome outcome = wait_for_diagnostic_off(6, script.sources());
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.trace["status"], "timeout");
    EXPECT_EQ(outcome.trace["elapsedMs"], 45000);
    EXPECT_EQ(outcome.trace["error"], "timed out waiting for diagnostic runtime state");
    EXPECT_EQ(outcome.trace["samples"].size(), 1u);
    EXPECT_EQ(script.time.sleeps().size(), 90u);
}

TEST(DiagnosticStateWaitTest, OffWaitMatchesOffAndSeesAHandoffRaisedMeanwhile) {
    PersistedRuntimeState stopping = state(RuntimeStatus::Disconnecting, false, true, 8);
    PersistedRuntimeState stopped = stopping;
    stopped.runtime_status = RuntimeStatus::Off;
    stopped.session_active = false;
    stopped.last_transition_reason = "user-stop";
    {
        Script script({stopping, stopping, stopped});
        StateWaitOutcome outcome = wait_for_diagnostic_off(8, script.sources());
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(outcome.trace["status"], "matched");
        // An ASSERT, because the lines below index into the second sample.
        ASSERT_EQ(outcome.trace["samples"].size(), 2u);
        EXPECT_EQ(outcome.trace["samples"][0]["runtimeUiPhase"], "stopping");
        EXPECT_EQ(outcome.trace["samples"][1]["lastTransitionReason"], "user-stop");
        EXPECT_EQ(outcome.trace["samples"][1]["elapsedMs"], 1000);
    }
    Script script({stopping});
    script.handoff_after_rounds = true;
    // The loads at 0 and 500 ms bring the count to 2. The handoff is looked at ahead of the load,
    // so the third round cancels at 1000 ms, and the two equal states leave one sample.
    script.handoff_at = 2;
    StateWaitOutcome outcome = wait_for_diagnostic_off(8, script.sources());
    EXPECT_EQ(outcome.trace,
              (Value{{"status", "cancelled-by-cache-clear"},
                     {"elapsedMs", 1000},
                     {"samples", {sample(0, "disconnecting", "stopping", true, false, 8)}}}));
}

// Blankness only decides whether the fallback is used, and U+3000 counts as blank too; an error
// with other text in it comes back with its outer spaces. A cancelled wait has no `error` and gets
// a message of its own instead of the fallback.
TEST(DiagnosticStateWaitTest, FailureMessage) {
    struct Case {
        const char* what;
        Value trace;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the error, untrimmed", Value{{"status", "error"}, {"error", " kernel exited "}}, " kernel exited "},
        {"a blank error", Value{{"status", "error"}, {"error", " \t\u3000"}}, "fallback"},
        {"an error that is no text", Value{{"status", "error"}, {"error", 5}}, "fallback"},
        {"no error", Value{{"status", "timeout"}}, "fallback"},
        {"not an object", Value("timeout"), "fallback"},
        {"cancelled by a cache clear", Value{{"status", "cancelled-by-cache-clear"}, {"elapsedMs", 0}},
         "diagnostic state wait cancelled by cache clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept for the comparison after the call, which must leave the trace as it was.
        const Value before = c.trace;
        EXPECT_EQ(wait_failure_message(c.trace, "fallback"), c.message);
        EXPECT_EQ(c.trace, before);
    }
}

}  // namespace state_waits_test
}  // namespace pyrrox::one_click
