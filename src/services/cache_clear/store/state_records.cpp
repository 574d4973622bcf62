/*
 * Ties the members of each record to their JSON keys and gives Store its ways in and out. A table
 * row names a member, the kind that reads and writes it, its key, and what a missing key means.
 * Nested records are reached through kind::Record, so reading a Store walks down through
 * StoredOperation to Snapshot or RetiredTarget. The two probes at the end test one member alone
 * with the same kinds that Store's table uses, so a repair can find the broken part before it
 * reads the whole.
 */
#include "services/cache_clear/store/state_records.h"

namespace pyrrox::cache_clear {
namespace {

using json::Absence;
using json::field;
namespace kind = json::kind;

// A missing key fails its record and whatever holds that record: one `pid` left out deep in
// `plannedTargets` is enough to fail the Store.
constexpr auto kRequired = Absence::Required;
// Goes with the optional members. A missing key and null both end as an empty optional, so after a
// read the two can no longer be told apart.
constexpr auto kAbsent = Absence::Absent;
// Refusal makes an added key a change of format: a file with a key its table lacks fails to read,
// even if its known keys are sound.
constexpr json::RecordRules kRefusing{json::UnknownKeys::Refuse, json::ArrayForm::Exact};
// A skipped key has no place in the record, so the next write of the Store drops it.
constexpr json::RecordRules kSkipping{json::UnknownKeys::SkipSyntaxOnly, json::ArrayForm::Exact};

using OptU64 = kind::Optional<kind::U64>;
using OptU32 = kind::Optional<kind::U32>;
using Owners = kind::List<kind::Record<ProcessOwner>>;
using Targets = kind::List<kind::Record<RetiredTarget>>;

}  // namespace

// `{"pid":4120,"creationTime":133500000000000000}` and `[4120,133500000000000000]` give the same
// owner. Swapping the two rows would keep the object form readable but send the time of the array
// form to `pid`, where 32 bits cannot hold it.
const json::RecordSchema<ProcessOwner>& ProcessOwner::schema() {
    using S = ProcessOwner;
    // Built on the first call, which C++ guards against concurrent callers, and never freed, so
    // the reference stays valid while other statics are destroyed at exit. The schemas below do
    // the same.
    static const auto& s = *new json::RecordSchema<S>(
        "ProcessOwner",
        {
            field<&S::pid, kind::U32>("pid", kRequired),
            field<&S::creation_time, kind::U64>("creationTime", kRequired),
        },
        kRefusing);
    return s;
}

// `{"pid":7,"creationTime":9,"name":"x"}` reads here with `name` dropped; as a ProcessOwner the
// same text is refused.
const json::RecordSchema<HostIdentity>& HostIdentity::schema() {
    using S = HostIdentity;
    static const auto& s = *new json::RecordSchema<S>(
        "HostIdentity",
        {
            field<&S::pid, kind::U32>("pid", kRequired),
            field<&S::creation_time, kind::U64>("creationTime", kRequired),
        },
        kSkipping);
    return s;
}

// Both numbers are required because a file index identifies a folder only within its volume.
const json::RecordSchema<DirectoryIdentity>& DirectoryIdentity::schema() {
    using S = DirectoryIdentity;
    static const auto& s = *new json::RecordSchema<S>(
        "DirectoryIdentity",
        {
            field<&S::volume, kind::U64>("volume", kRequired),
            field<&S::file_id, kind::U64>("fileId", kRequired),
        },
        kRefusing);
    return s;
}

// An entry without `cleared` fails to read instead of passing as the member's default, false.
const json::RecordSchema<CredentialClearOutcome>& CredentialClearOutcome::schema() {
    using S = CredentialClearOutcome;
    static const auto& s = *new json::RecordSchema<S>(
        "CredentialClearOutcome",
        {
            field<&S::service, kind::Text>("service", kRequired),
            field<&S::key, kind::Text>("key", kRequired),
            field<&S::cleared, kind::Bool>("cleared", kRequired),
        },
        kRefusing);
    return s;
}

// An empty `credentials` list reads well, but a missing one fails the record.
const json::RecordSchema<MaintenanceAuthResult>& MaintenanceAuthResult::schema() {
    using S = MaintenanceAuthResult;
    static const auto& s = *new json::RecordSchema<S>(
        "MaintenanceAuthResult",
        {
            field<&S::credentials, kind::List<kind::Record<CredentialClearOutcome>>>("credentials", kRequired),
            field<&S::tombstone_written, kind::Bool>("tombstoneWritten", kRequired),
            field<&S::tombstone_removed, kind::Bool>("tombstoneRemoved", kRequired),
            field<&S::error_code, kind::OptText>("errorCode", kAbsent),
        },
        kRefusing);
    return s;
}

// The revisions are optional so that "none recorded" stays distinct from revision 0. The exit code
// is unsigned as on Windows, where a crash code such as 0xC0000005 (3221225477) would not fit a
// signed 32-bit number.
const json::RecordSchema<RecoveryFailure>& RecoveryFailure::schema() {
    using S = RecoveryFailure;
    static const auto& s = *new json::RecordSchema<S>(
        "RecoveryFailure",
        {
            field<&S::stage, kind::Enum<RecoveryStage>>("stage", kRequired),
            field<&S::cause, kind::Enum<RecoveryCause>>("cause", kRequired),
            field<&S::expected_revision, OptU64>("expectedRevision", kAbsent),
            field<&S::observed_revision, OptU64>("observedRevision", kAbsent),
            field<&S::child_exit_code, OptU32>("childExitCode", kAbsent),
        },
        kRefusing);
    return s;
}

// StoredOperation holds this record twice, as `network` and `recoveryResult`. Skipping applies at
// this level only: an extra key beside `routes` is passed over, while one beside `network` refuses
// the operation.
const json::RecordSchema<Snapshot>& Snapshot::schema() {
    using S = Snapshot;
    static const auto& s = *new json::RecordSchema<S>(
        "Snapshot",
        {
            field<&S::revision, kind::U64>("revision", kRequired),
            field<&S::applied_revision, kind::U64>("appliedRevision", kRequired),
            field<&S::decision, kind::Enum<CacheClearDecision>>("decision", kRequired),
            field<&S::host, kind::Optional<kind::Record<HostIdentity>>>("host", kAbsent),
            field<&S::active_intent, kind::Bool>("activeIntent", kRequired),
            field<&S::managed_process, kind::Bool>("managedProcess", kRequired),
            field<&S::routes, kind::Bool>("routes", kRequired),
            field<&S::tun, kind::Bool>("tun", kRequired),
            field<&S::wfp, kind::Bool>("wfp", kRequired),
            field<&S::proxy, kind::Bool>("proxy", kRequired),
        },
        kSkipping);
    return s;
}

// A failure here need not cost the Store, since the history repair replaces an unreadable
// `lastPurge` with null and reads on.
const json::RecordSchema<PurgeStatus>& PurgeStatus::schema() {
    using S = PurgeStatus;
    static const auto& s = *new json::RecordSchema<S>(
        "PurgeStatus",
        {
            field<&S::round, kind::U32>("round", kRequired),
            field<&S::worker_active, kind::Bool>("workerActive", kRequired),
            field<&S::round_active, kind::Bool>("roundActive", kRequired),
            field<&S::visited, kind::U64>("visited", kRequired),
            field<&S::deleted, kind::U64>("deleted", kRequired),
            field<&S::remaining_targets, kind::U64>("remainingTargets", kRequired),
            field<&S::elapsed_ms, kind::U64>("elapsedMs", kRequired),
            field<&S::last_error, kind::OptText>("lastError", kAbsent),
        },
        kSkipping);
    return s;
}

// Used by two lists with different consequences: one bad entry in `retiredTargets` makes the
// repair empty that whole list, while one in `plannedTargets` leaves the Store unreadable.
const json::RecordSchema<RetiredTarget>& RetiredTarget::schema() {
    using S = RetiredTarget;
    static const auto& s = *new json::RecordSchema<S>(
        "RetiredTarget",
        {
            field<&S::target, json_kind::TargetField>("target", kRequired),
            field<&S::identity, kind::Record<DirectoryIdentity>>("identity", kRequired),
            field<&S::owners, Owners>("owners", kRequired),
            field<&S::operation_id, kind::Text>("operationId", kRequired),
            field<&S::attempts, kind::U32>("attempts", kRequired),
            field<&S::next_eligible_at_ms, kind::I64>("nextEligibleAtMs", kRequired),
            field<&S::deferred_reason, kind::OptText>("deferredReason", kAbsent),
        },
        kRefusing);
    return s;
}

const json::RecordSchema<StoredOperation>& StoredOperation::schema() {
    using S = StoredOperation;
    using OptSnapshot = kind::Optional<kind::Record<Snapshot>>;
    // Lets an operation without the three program routing keys still read, with false for each. As
    // required keys they would fail the whole Store, because the repair does not touch
    // `operation`.
    constexpr auto kDefault = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>(
        "StoredOperation",
        {
            field<&S::id, kind::Text>("id", kRequired),
            field<&S::source, kind::Enum<CacheClearSource>>("source", kRequired),
            field<&S::owner, kind::Record<ProcessOwner>>("owner", kRequired),
            field<&S::child, kind::Optional<kind::Record<ProcessOwner>>>("child", kAbsent),
            field<&S::phase, kind::Enum<CacheClearPhase>>("phase", kRequired),
            field<&S::worker_active, kind::Bool>("workerActive", kRequired),
            field<&S::auth_reset_pending, kind::Bool>("authResetPending", kRequired),
            field<&S::auth_revision, kind::U64>("authRevision", kRequired),
            field<&S::auth_cleared, kind::Bool>("authCleared", kRequired),
            field<&S::clear_program_routing, kind::Bool>("clearProgramRouting", kDefault),
            field<&S::program_routing_reset_started, kind::Bool>("programRoutingResetStarted", kDefault),
            field<&S::program_routing_cleared, kind::Bool>("programRoutingCleared", kDefault),
            field<&S::expected_runtime_revision, OptU64>("expectedRuntimeRevision", kAbsent),
            field<&S::network, OptSnapshot>("network", kAbsent),
            field<&S::recovery_result, OptSnapshot>("recoveryResult", kAbsent),
            field<&S::recovery_failure, kind::Optional<kind::Record<RecoveryFailure>>>("recoveryFailure", kAbsent),
            field<&S::auth_errors, kind::TextList>("authErrors", kRequired),
            field<&S::auth_result, kind::Optional<kind::Record<MaintenanceAuthResult>>>("authResult", kAbsent),
            field<&S::planned_targets, Targets>("plannedTargets", kRequired),
            field<&S::restart_requested_at, kind::OptText>("restartRequestedAt", kAbsent),
            field<&S::started_at, kind::Text>("startedAt", kRequired),
            field<&S::error_code, kind::OptText>("errorCode", kAbsent),
            field<&S::updated_at, kind::Text>("updatedAt", kRequired),
        },
        kRefusing);
    return s;
}

// The version is read as a plain number: a file of the same shape with version 2 passes this table
// and is refused later, by the invariants, as an identity failure.
const json::RecordSchema<Store>& Store::schema() {
    using S = Store;
    static const auto& s = *new json::RecordSchema<S>(
        "Store",
        {
            field<&S::schema_version, kind::U32>("schemaVersion", kRequired),
            field<&S::product_id, kind::Text>("productId", kRequired),
            field<&S::owner_sid, kind::Text>("ownerSid", kRequired),
            field<&S::state_revision, kind::U64>("stateRevision", kRequired),
            field<&S::active_profile, kind::OptText>("activeProfile", kAbsent),
            field<&S::operation, kind::Optional<kind::Record<StoredOperation>>>("operation", kAbsent),
            field<&S::retired_targets, Targets>("retiredTargets", kRequired),
            field<&S::last_purge, kind::Optional<kind::Record<PurgeStatus>>>("lastPurge", kAbsent),
        },
        kRefusing);
    return s;
}

json::Read<Store> Store::deserialize(std::string_view text) { return json::deserialize_record<Store>(text); }

// A parsed tree may already have lost a repeated key, which the text reader would refuse, so the
// caller has to rule out repeats when parsing.
json::Read<Store> Store::from_value(const json::Value& value) { return json::record_from_value<Store>(value); }

// Writes the members as they stand, without checking them; the invariants have to be checked
// before the text is put on disk.
std::string Store::serialize() const {
    json::Writer writer(json::Layout::File);
    json::write_record(writer, *this);
    return writer.take();
}

// The member defaults supply everything but the SID, which must equal the environment's user SID
// for the invariants to hold.
Store new_cache_clear_store(std::string owner_sid) {
    Store store;
    store.owner_sid = std::move(owner_sid);
    return store;
}

// An empty array passes; a single entry that fails to read makes the whole list count as
// unreadable.
bool retired_targets_unreadable(const json::Value& value) { return !Targets::from_value(value); }

// Null passes as an empty optional, which is why the repair can put null in place of a broken
// status.
bool last_purge_unreadable(const json::Value& value) {
    return !kind::Optional<kind::Record<PurgeStatus>>::from_value(value);
}

}  // namespace pyrrox::cache_clear
