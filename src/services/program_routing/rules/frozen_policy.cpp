/*
 * Stores immutable copies of rule settings, each in a file of its own, and hands them out again
 * only when they match the target that names them. Saving derives the file name from the operation
 * id, makes room by pruning, creates the file exclusively, then reads it back through the same
 * checks that later readers meet. The freeze entry points take the store lock before they choose a
 * snapshot and hold it until the save returns. Pruning looks up the references still in use before
 * it removes a file, and gives up quietly when it cannot learn them.
 */
#include "services/program_routing/rules/frozen_policy.h"

#include <algorithm>
#include <set>

#include "foundation/record_file.h"
#include "foundation/sha256.h"
#include "foundation/uuid_v4.h"
#include "foundation/uuid_v5.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {

using json::Absence;
using json::field;
namespace kind = json::kind;
namespace code = program_rules_code;

namespace {

// Ticks of 100 ns from file time zero (1601-01-01 UTC) to the Unix epoch: 11,644,473,600 s times
// 10,000,000.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// Puts the clock on the same scale as a file's last write time, so that pruning can subtract the
// two directly. One second after the Unix epoch adds 10,000,000 ticks.
std::uint64_t file_time_now(Clock& clock) {
    auto since = clock.wall_now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(ticks);
}

// Equal settings are not enough: a copy frozen from another saved revision or by another operation
// is a different target.
bool same_target(const ProgramPolicyTarget& a, const ProgramPolicyTarget& b) {
    return a.source_saved_revision == b.source_saved_revision && a.policy_ref == b.policy_ref &&
           a.policy_hash == b.policy_hash && a.payload_hash == b.payload_hash && a.operation_id == b.operation_id;
}

struct Candidate {
    Path path;
    std::string ref;
    std::uint64_t last_write = 0;
};

// A policy file the pruning may count and remove: "<uuid>.json", a plain file.
std::optional<Candidate> as_candidate(const platform::DirectoryEntry& entry) {
    if (!entry.metadata || !entry.metadata->is_regular || entry.metadata->is_symlink) return std::nullopt;
    std::string name = entry.path.filename().string();
    constexpr std::string_view kSuffix = ".json";
    if (name.size() < kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
    std::string ref = name.substr(0, name.size() - kSuffix.size());
    if (!uuid::parse_uuid(ref)) return std::nullopt;
    return Candidate{entry.path, std::move(ref), entry.metadata->last_write_time};
}

// The references still in use, or nothing when one of their sources cannot be
// read (the pass is then cancelled).
std::optional<std::set<std::string>> protected_references(const Path& dir, Clock& clock, Sleeper& sleeper) {
    // A set, because several sources often name the same policy.
    std::set<std::string> refs;
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return std::nullopt;
    if (state->program_policy_target) refs.insert(state->program_policy_target->policy_ref);
    if (state->program_policy_receipt) refs.insert(state->program_policy_receipt->target.policy_ref);

    auto control = read_acceptance_control(dir);
    if (!control) return std::nullopt;
    // Two layers: a failed read has already cancelled the pass above, while an absent control is
    // normal and protects nothing. The journal below follows the same pattern.
    if (*control) {
        refs.insert((*control)->anchor_ref);
        refs.insert((*control)->target.policy_ref);
    }

    auto journal = read_hot_publication(dir);
    if (!journal) return std::nullopt;
    if (const auto& j = *journal) {
        refs.insert(j->anchor_ref);
        refs.insert(j->launch_target.policy_ref);
        refs.insert(j->accepted.policy_ref);
        if (j->queued) refs.insert(j->queued->policy_ref);
        if (j->active) refs.insert(j->active->target.policy_ref);
        if (j->applied) refs.insert(j->applied->target.policy_ref);
        if (j->rebuild) {
            refs.insert(j->rebuild->baseline.policy_ref);
            refs.insert(j->rebuild->target.policy_ref);
        }
    }
    return refs;
}

}  // namespace

const json::RecordSchema<FrozenPolicy>& FrozenPolicy::schema() {
    using S = FrozenPolicy;
    // Allocated once and never destroyed, so the reference stays valid even while other static
    // objects are torn down at exit.
    static const auto& s = *new json::RecordSchema<S>(
        "FrozenPolicy", {
                            field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
                            field<&S::target, kind::Record<ProgramPolicyTarget>>("target", Absence::Required),
                            field<&S::settings, kind::Record<ProgramRoutingSettings>>("settings", Absence::Required),
                        });
    return s;
}

std::string policy_ref_for_operation(std::string_view operation_id) {
    return uuid::to_canonical_text(uuid::name_based_v5(uuid::kIsoOidNamespace, operation_id));
}

// Nothing is checked here, so callers must bring a proper reference: read_frozen_policy parses it
// as a UUID first, and the save derives it itself.
Path frozen_policy_path(const Path& dir, std::string_view policy_ref) {
    return dir / "policies" / (std::string(policy_ref) + ".json");
}

Result<std::string> compute_settings_payload_hash(const ProgramRoutingSettings& settings) {
    // The limit is inclusive and counts serialized bytes: 524288 pass, 524289 are refused.
    std::string payload = settings.serialize();
    if (payload.size() > kMaxPayloadBytes) return fail_code(code::file_too_large);
    return sha256_hex(payload);
}

Result<ProgramRoutingSettings> read_frozen_policy(const Path& dir, const ProgramPolicyTarget& target) {
    if (!uuid::parse_uuid(target.policy_ref)) return fail_code(code::invalid_reference);
    auto bytes = record_file::read_file_capped(frozen_policy_path(dir, target.policy_ref), kMaxPolicyFileBytes);
    if (!bytes) {
        return fail_code(bytes.code().common() == Errc::too_large ? code::file_too_large : code::read_failed);
    }
    // The read succeeded but found no file, which is reported apart from a read that failed.
    if (!*bytes) return fail_code(code::policy_missing);

    auto parsed = json::deserialize_record<FrozenPolicy>(**bytes);
    if (!parsed) return fail_code(code::store_corrupt);
    const FrozenPolicy& policy = *parsed;
    // Validation returns the normalised settings. Comparing them with the stored ones below
    // refuses a file that validation would have altered, so the hashes cover exactly what is
    // returned.
    auto normalised = validate_program_routing_settings(policy.settings);
    if (!normalised) return normalised.failure();
    if (policy.schema_version != 1 || !same_target(policy.target, target) || *normalised != policy.settings ||
        compute_policy_hash(*normalised) != target.policy_hash) {
        return fail_code(code::policy_corrupt);
    }
    // Hashes the settings serialized anew, not the raw bytes of the file, just as the save
    // computed the target's hash.
    auto payload_hash = compute_settings_payload_hash(*normalised);
    if (!payload_hash) return payload_hash.failure();
    if (*payload_hash != target.payload_hash) return fail_code(code::policy_corrupt);
    return policy.settings;
}

Result<ProgramPolicyTarget> save_program_rule_policies(const Path& dir, const SavedSnapshot& snapshot,
                                                       std::string_view operation_id, Clock& clock,
                                                       Sleeper& sleeper) {
    if (!uuid::parse_uuid(operation_id)) return fail_code(code::invalid_operation);
    auto payload_hash = compute_settings_payload_hash(snapshot.settings);
    // Computed before the disk is touched, so oversized settings leave no folder or file behind.
    if (!payload_hash) return payload_hash.failure();

    FrozenPolicy policy;
    policy.target.policy_ref = policy_ref_for_operation(operation_id);
    // Copied from the snapshot, not recomputed; the read at the end checks it against the
    // settings.
    policy.target.policy_hash = snapshot.policy_hash;
    policy.target.payload_hash = *payload_hash;
    policy.target.source_saved_revision = snapshot.revision;
    policy.target.operation_id = std::string(operation_id);
    policy.settings = snapshot.settings;
    const ProgramPolicyTarget& target = policy.target;

    if (!platform::create_directories(dir / "policies")) return fail_code(code::write_failed);
    Path path = frozen_policy_path(dir, target.policy_ref);
    // Only decides whether to prune: repeating an operation adds no file and so needs no room.
    // Pruning comes before the creation, so 128 removable files drop to 127 and the new one makes
    // 128 again.
    auto existing = platform::file_metadata(path);
    if (!existing && !platform::is_not_found(existing.failure())) return fail_code(code::read_failed);
    if (!existing) {
        if (auto pruned = prune_frozen_policies(dir, clock, sleeper); !pruned) return pruned.failure();
    }

    auto file = platform::create_new_file(path);
    if (!file) {
        // The file already exists, so it must hold this very target. The same operation id with
        // other settings or another revision fails here with the policy-corrupt code.
        if (!platform::is_already_exists(file.failure())) return fail_code(code::write_failed);
        auto reused = read_frozen_policy(dir, target);
        if (!reused) return reused.failure();
        return target;
    }
    std::string bytes = policy.serialize();
    // Flushed before success is reported. On failure the partial file is removed, since a retry of
    // this operation would find it under the same name and be refused.
    if (!platform::write_all(*file, bytes) || !platform::flush_to_disk(*file)) {
        *file = platform::File();
        (void)platform::remove_file(path);
        return fail_code(code::write_failed);
    }
    if (!file->close()) {
        (void)platform::remove_file(path);
        return fail_code(code::write_failed);
    }
    auto verified = read_frozen_policy(dir, target);
    if (!verified) return verified.failure();
    return target;
}

Result<ProgramPolicyTarget> freeze_program_policy_under_new_operation(const FreezeSnapshotChoice& choose,
                                                                      Clock& clock, Sleeper& sleeper) {
    auto dir = resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto locked = lock_program_routing_dir(*dir, clock, sleeper);
    if (!locked) return locked.failure();
    // Runs with the lock held, so the chosen snapshot and its frozen copy belong to one locked
    // step.
    auto snapshot = choose(*dir);
    if (!snapshot) return snapshot.failure();
    // A new id on each call means a new file, even when the snapshot is unchanged.
    auto operation = uuid::random_v4();
    if (!operation) return operation.failure();
    return save_program_rule_policies(*dir, *snapshot, uuid::to_canonical_text(*operation), clock, sleeper);
}

Result<ProgramPolicyTarget> freeze_program_policy_for_intent(Clock& clock, Sleeper& sleeper) {
    return freeze_program_policy_under_new_operation(
        [](const Path& dir) -> Result<SavedSnapshot> {
            auto store = read_program_routing_store(dir);
            if (!store) return store.failure();
            return std::move(store).value().snapshot;
        },
        clock, sleeper);
}

Result<void> prune_frozen_policies(const Path& dir, Clock& clock, Sleeper& sleeper) {
    auto listing = platform::list_directory(dir / "policies");
    if (!listing) return fail_code(code::read_failed);
    std::vector<Candidate> candidates;
    for (const auto& entry : *listing) {
        if (auto candidate = as_candidate(entry)) candidates.push_back(std::move(*candidate));
    }
    // Leaves before the runtime state, control and journal are read, so a save with few policies
    // does not depend on them.
    if (candidates.size() < kPruneThreshold) return {};

    auto protected_refs = protected_references(dir, clock, sleeper);
    // Reported as success, so a save goes on without pruning.
    if (!protected_refs) return {};
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.last_write < b.last_write; });
    // Cannot underflow, as the threshold exceeds the number kept. 130 candidates give a quota of
    // 3.
    const std::size_t quota = candidates.size() - kPruneKeep;
    const std::uint64_t now = file_time_now(clock);
    std::size_t removed = 0;
    // Oldest first. Skipped files do not use up the quota, so the loop moves on to newer ones, and
    // more than 127 may remain when too few qualify.
    for (const auto& candidate : candidates) {
        if (removed >= quota) break;
        if (protected_refs->contains(candidate.ref)) continue;
        // A write time in the future is tested first, because the unsigned subtraction would wrap
        // to a huge age. An age of exactly 9,000,000,000 ticks (900 s) qualifies for removal, one
        // tick less does not.
        if (candidate.last_write > now || now - candidate.last_write < kPruneMinimumAge) continue;
        // Stops the pass at the first failed removal; files removed before it stay removed, and a
        // save that asked for the pass fails too.
        if (!platform::remove_file(candidate.path)) return fail_code(code::candidate_cleanup_failed);
        ++removed;
    }
    return {};
}

}  // namespace pyrrox::program_routing
