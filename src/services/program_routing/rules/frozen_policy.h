// Frozen policies: an immutable copy of one saved rule set under a reference
// derived from the save operation that made it. Every party that acts on rules
// names them by a `ProgramPolicyTarget` and gets them only through
// `read_frozen_policy`, which proves on each read that the file still holds
// exactly what was saved. The files sit in the user's roaming folder, so every
// read is size capped, strict and checked against the target's hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "runtime_state/program_policy.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/program_routing/rules/store.h"

namespace pyrrox::program_routing {

using runtime_state::ProgramPolicyTarget;

inline constexpr std::uint64_t kMaxPolicyFileBytes = 1048576;
inline constexpr std::size_t kMaxPayloadBytes = 524288;
inline constexpr std::size_t kPruneThreshold = 128;
inline constexpr std::size_t kPruneKeep = 127;
// Ten-millionths of a second (the system file time's unit): 900 s.
inline constexpr std::uint64_t kPruneMinimumAge = 900ULL * 10'000'000ULL;

struct FrozenPolicy : json::RecordForms<FrozenPolicy> {
    std::uint32_t schema_version = 1;
    ProgramPolicyTarget target;
    ProgramRoutingSettings settings;

    bool operator==(const FrozenPolicy&) const = default;
    static const json::RecordSchema<FrozenPolicy>& schema();
};

// The name-based (version 5) UUID of `operation_id` in the ISO OID name space,
// lower-case hyphenated: the same operation always names the same file.
std::string policy_ref_for_operation(std::string_view operation_id);

// `policies/<policyRef>.json` below the program-routing folder; the reference
// is taken exactly as given.
Path frozen_policy_path(const Path& dir, std::string_view policy_ref);

// SHA-256 of the settings' compact form, lower-case hex:
// "program_rules_file_too_large" beyond 512 KiB.
Result<std::string> compute_settings_payload_hash(const ProgramRoutingSettings& settings);

// Freezes the snapshot's settings under the operation's reference and gives
// the target naming them; a second call for the same operation verifies and
// reuses the existing file, never overwriting it. The caller holds the store
// lock (this may take the runtime-state lock after it, while pruning).
Result<ProgramPolicyTarget> save_program_rule_policies(const Path& dir, const SavedSnapshot& snapshot,
                                                       std::string_view operation_id,
                                                       Clock& clock = system_clock(),
                                                       Sleeper& sleeper = real_sleeper());

// Freezes the snapshot that `choose` gives for the program-routing folder
// under a new random operation id (version 4, lower-case hyphenated): the
// folder resolved, the store mutex ("program_rules_lock_poisoned"), the folder
// created ("program_rules_write_failed"), `.saved.lock`, `choose`, then
// save_program_rule_policies; both locks are released on every path and every
// failure is returned as it is.
using FreezeSnapshotChoice = std::function<Result<SavedSnapshot>(const Path& dir)>;
Result<ProgramPolicyTarget> freeze_program_policy_under_new_operation(const FreezeSnapshotChoice& choose,
                                                                      Clock& clock = system_clock(),
                                                                      Sleeper& sleeper = real_sleeper());

// What saved.json holds now (its verified read), frozen for a runtime intent
// that turns to "tun"; the store's read codes come back unchanged.
Result<ProgramPolicyTarget> freeze_program_policy_for_intent(Clock& clock = system_clock(),
                                                             Sleeper& sleeper = real_sleeper());

// The settings the target names, after every check: the file's own target
// equal to `target`, its settings already in normalised form, the policy hash
// and payload hash of them matching. Takes no lock.
Result<ProgramRoutingSettings> read_frozen_policy(const Path& dir, const ProgramPolicyTarget& target);

// Removes the oldest policy files beyond 127 once there are 128, never one
// written less than 15 minutes ago nor one that the runtime state, the
// acceptance control or the hot publication still names. A source of those
// names that cannot be read cancels the pass (nothing is removed).
Result<void> prune_frozen_policies(const Path& dir, Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing
