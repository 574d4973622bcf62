// How the runtime host publishes what it applied: a transition of the in-memory
// state (status, session flag, time and reason, with its diagnostic event), the
// active node's fingerprint, and the one write of runtime-snapshot.json, which
// happens only while runtime-intent.json still carries the revision the state
// was loaded with.
//
// It stands above the runtime state store and lends the store's attempt
// trace its hooks (`runtime_attempt_hooks`), so the store never calls up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_publication {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;
using runtime_state::RuntimeUiPhase;

// A newer intent took over: a cancellation, not a failure.
inline constexpr std::string_view kRuntimeIntentChanged = "__runtime_intent_changed__";
inline constexpr std::string_view kRuntimeIntentRevisionStale = "runtime_intent_revision_stale";
// The transition to off once the GUI gave everything back after a runtime
// host that ended while a connection was wanted; the page turns it into its
// own sentence, which belongs to the run that saw it (the next start resets
// such a state).
inline constexpr std::string_view kRuntimeHostEndedNetworkRestored = "runtime host ended unexpectedly; network restored";
Error runtime_intent_changed();
bool is_runtime_intent_changed(const Error& error);
// A text that begins with "runtime_intent_revision_stale" becomes exactly
// "__runtime_intent_changed__"; every other failure stays as it is.
Error map_stale_revision(Error error);

// The UI phase the state shows (the one derivation of the runtime view).
RuntimeUiPhase runtime_ui_phase_of(const PersistedRuntimeState& state);

// Moves the state to `status` and `session_active`, stamps the transition and
// records "runtime.transition" while a manual-diagnostics session records.
// `startedAt` and `connectionStartedAt` survive only an active session or a
// disconnect under way. Never fails.
void publish_runtime_snapshot(PersistedRuntimeState& state, RuntimeStatus status, bool session_active,
                              const std::string& reason, const Clock& clock = system_clock());
inline void record_runtime_transition(PersistedRuntimeState& state, RuntimeStatus status, bool session_active,
                                      const std::string& reason, const Clock& clock = system_clock()) {
    publish_runtime_snapshot(state, status, session_active, reason, clock);
}

// "sha256:<hex>" over the active node id and the sealed node's name, link,
// server host, IP strategy and allows (null members when the sealed node is
// missing, unreadable or another one); nothing without an active node id.
std::optional<std::string> refresh_active_node_context(const PersistedRuntimeState& state);

// Writes the state as runtime-snapshot.json under the coordinator lock, the
// process's runtime state mutex and .runtime-state.lock, only while the intent
// on disk has the state's revision; otherwise writes nothing and fails with
// "__runtime_intent_changed__". The state is only read.
Result<void> write_runtime_state_checked(const PersistedRuntimeState& state, Clock& clock = system_clock(),
                                         Sleeper& sleeper = real_sleeper());

// After a clean-up of the network: both state files say nothing is wanted and
// nothing applied, at one new revision, and no active node is remembered.
// Under the coordinator and the runtime state's locks, only while the intent
// on disk has `expected_revision` ("runtime_intent_revision_stale:
// expected=<R> actual=<E>" otherwise, nothing written): a stopped intent
// (node none, "tun", "global", kill switch off, settings revision 0, no
// program target, "ipv4") and the empty snapshot at R + 1, held at the largest
// value; the sealed context removed first and sealed again when a write fails;
// the legacy runtime-state.json removed last. Gives R + 1.
Result<std::uint64_t> persist_runtime_clear_tombstone(std::uint64_t expected_revision, Clock& clock = system_clock(),
                                                     Sleeper& sleeper = real_sleeper());

// The transition, fingerprint and checked write as the attempt trace's hooks
// (the operation label comes with the runtime operation events).
runtime_state_store::RuntimeAttemptHooks runtime_attempt_hooks();

}  // namespace pyrrox::runtime_publication
