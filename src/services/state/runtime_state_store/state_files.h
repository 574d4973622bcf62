// Writing the two runtime state files and replacing a state that cannot be
// trusted. The callers hold the runtime state's locks (state_loader.h); these
// functions take none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime_state/intent_snapshot.h"
#include "runtime_state/persisted_state.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;

// The file layout of the record, every key in declared order (absent values as
// null) and one line feed, through the atomic writer.
// Elevated, the proof follows (proven_state.h); not elevated, a change asks
// the person's consent when this process installed one (consented_intent.h).
Result<void> write_runtime_intent(const Path& path, const RuntimeIntentV2& intent);
// The same for a load's repair of the files, which asks no consent: the
// elevated side puts its own back over a repair it cannot believe.
Result<void> write_repaired_runtime_intent(const Path& path, const RuntimeIntentV2& intent);

// `read`, the intent this process loaded from `path`, written again at the
// higher `revision` with nothing else changed (the loader's way forward past
// a revision that went back). It is this process's own request afterwards
// exactly when `read` was.
Result<void> write_runtime_intent_forward(const Path& path, const RuntimeIntentV2& read, std::uint64_t revision);

// Whether the intent side of `state` (its revision and the eight fields
// below) is the intent this process wrote last: a request this process made
// itself, where the same file written by another program is only a claim.
bool intent_written_by_this_process(const PersistedRuntimeState& state);
Result<void> write_runtime_snapshot(const Path& path, const RuntimeSnapshotV2& snapshot);

// The in-memory state as one record.
PersistedRuntimeState compose_runtime_state(const RuntimeIntentV2& intent, const RuntimeSnapshotV2& snapshot);

// Whether the eight fields a runtime state takes from its intent
// (`desiredRunning`, `activeNodeId`, `proxyType`, `proxyMode`,
// `killSwitchEnabled`, `settingsRevision`, `programPolicyTarget`,
// `requestedIpStrategy`) are equal in both; and copying them into the intent.
bool runtime_intent_fields_match(const RuntimeIntentV2& intent, const PersistedRuntimeState& state);
void copy_runtime_intent_fields(RuntimeIntentV2& intent, const PersistedRuntimeState& state);

// The snapshot to publish for the in-memory state: it marks the state's intent
// revision as applied and keeps the "state_corrupt" mark while the failure
// reason is exactly that.
RuntimeSnapshotV2 build_runtime_snapshot_record(const PersistedRuntimeState& state);

inline constexpr const char* kStateCorrupt = "state_corrupt";

struct RuntimeStatePair {
    RuntimeIntentV2 intent;
    RuntimeSnapshotV2 snapshot;
    // After a recovery: what the loader found, written into neither file.
    std::optional<std::string> recovery_reason;
};

// Replaces both files by a stopped state marked "state_corrupt" whose revision
// passes every revision known of the old files and every one this process has
// known there (saturating at the largest value). Writes the intent, then the
// snapshot; the first failure ends it.
// `reason` names what was found; both files carry "state_corrupt" whatever it is.
Result<RuntimeStatePair> recover_corrupt_runtime_state(const RuntimeStatePaths& paths, std::string reason,
                                                       std::optional<std::uint64_t> intent_revision,
                                                       std::optional<std::uint64_t> applied_revision);

// "runtime intent revision overflow"
Error make_intent_revision_overflow_error();

// Another writer moved the intent between a read and the locked write:
// "runtime_intent_revision_stale: expected=<read> actual=<found under the lock>".
inline constexpr std::string_view kIntentRevisionStale = "runtime_intent_revision_stale";
Error make_intent_revision_stale_error(std::uint64_t expected, std::uint64_t actual);
bool is_intent_revision_stale(const Error& error);

// The highest intent revision this process has known at `intent_path` (read
// or written there; in an elevated process only what it believed, the files
// it proved and its own writes), raised to `seen` first; 0 when none.
// Revisions never go back: the loader brings a pair below it forward to it
// (state_loader.h), so what a process takes, compares and writes next never
// falls below it, also when another program wrote a lower revision or the
// folder was replaced by a fresh one while this process ran.
std::uint64_t raise_known_intent_revision(const Path& intent_path, std::uint64_t seen);

// Forgets every revision this process has known, as a process that has just
// started knows none: for a test that lays a new state down in its process.
void forget_known_intent_revisions_for_tests();

// The revision after `revision`, the one way an intent's revision is raised:
// at the largest value it fails and the caller writes nothing.
Result<std::uint64_t> next_intent_revision(std::uint64_t revision);

}  // namespace pyrrox::runtime_state_store
