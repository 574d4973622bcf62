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
// passes every revision known of the old files (saturating at the largest
// value). Writes the intent, then the snapshot; the first failure ends it.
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

// The revision after `revision`, the one way an intent's revision is raised:
// at the largest value it fails and the caller writes nothing.
Result<std::uint64_t> next_intent_revision(std::uint64_t revision);

}  // namespace pyrrox::runtime_state_store
