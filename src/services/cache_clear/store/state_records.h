// The records of `cache-clear-state.json`: one `Store` holding the current or
// last operation, the profile generation in use, the folders waiting for the
// purge and the last purge's status. Each record has one key table that its
// text reader, its value reader and its writer share; the table's order is the
// written order and the positions of the array form, which must hold every
// position. Eight records refuse a key outside their table; `Snapshot`,
// `HostIdentity` and `PurgeStatus` skip it by a syntax-only scan (in text) or
// on the parsed tree. The readers check shapes only: identity, ids and bounds
// are the invariants' (state_validation.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "services/cache_clear/store/state_enumerations.h"
#include "services/cache_clear/store/target.h"

namespace pyrrox::cache_clear {

inline constexpr std::uint32_t kStoreSchemaVersion = 1;
inline constexpr std::string_view kProductId = "cc.mirrowind.desktop";

// A process by its identity: the process id and its creation time as a
// Windows file time (100 ns since 1601-01-01 UTC).
struct ProcessOwner : json::RecordForms<ProcessOwner> {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;

    bool operator==(const ProcessOwner&) const = default;
    static const json::RecordSchema<ProcessOwner>& schema();
};

// The runtime host a snapshot found: the keys of ProcessOwner, others skipped.
struct HostIdentity : json::RecordForms<HostIdentity> {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;

    bool operator==(const HostIdentity&) const = default;
    static const json::RecordSchema<HostIdentity>& schema();
};

// A folder's identity as GetFileInformationByHandle gives it for the folder
// itself: the volume serial number and the 64-bit file index.
struct DirectoryIdentity : json::RecordForms<DirectoryIdentity> {
    std::uint64_t volume = 0;
    std::uint64_t file_id = 0;

    bool operator==(const DirectoryIdentity&) const = default;
    static const json::RecordSchema<DirectoryIdentity>& schema();
};

struct CredentialClearOutcome : json::RecordForms<CredentialClearOutcome> {
    std::string service;
    std::string key;
    bool cleared = false;

    bool operator==(const CredentialClearOutcome&) const = default;
    static const json::RecordSchema<CredentialClearOutcome>& schema();
};

// The outcome of the sign-out step.
struct MaintenanceAuthResult : json::RecordForms<MaintenanceAuthResult> {
    std::vector<CredentialClearOutcome> credentials;
    bool tombstone_written = false;
    bool tombstone_removed = false;
    std::optional<std::string> error_code;

    bool operator==(const MaintenanceAuthResult&) const = default;
    static const json::RecordSchema<MaintenanceAuthResult>& schema();
};

// Why the network recovery of an operation failed.
struct RecoveryFailure : json::RecordForms<RecoveryFailure> {
    RecoveryStage stage = RecoveryStage::Preflight;
    RecoveryCause cause = RecoveryCause::NativeFailure;
    std::optional<std::uint64_t> expected_revision;
    std::optional<std::uint64_t> observed_revision;
    std::optional<std::uint32_t> child_exit_code;

    bool operator==(const RecoveryFailure&) const = default;
    static const json::RecordSchema<RecoveryFailure>& schema();
};

// The network state a cache clear saw.
struct Snapshot : json::RecordForms<Snapshot> {
    std::uint64_t revision = 0;
    std::uint64_t applied_revision = 0;
    CacheClearDecision decision = CacheClearDecision::Clean;
    std::optional<HostIdentity> host;
    bool active_intent = false;
    bool managed_process = false;
    bool routes = false;
    bool tun = false;
    bool wfp = false;
    bool proxy = false;

    bool operator==(const Snapshot&) const = default;
    static const json::RecordSchema<Snapshot>& schema();
};

// One purge round.
struct PurgeStatus : json::RecordForms<PurgeStatus> {
    std::uint32_t round = 0;
    bool worker_active = false;
    bool round_active = false;
    std::uint64_t visited = 0;
    std::uint64_t deleted = 0;
    std::uint64_t remaining_targets = 0;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> last_error;

    bool operator==(const PurgeStatus&) const = default;
    static const json::RecordSchema<PurgeStatus>& schema();
};

// One folder waiting for the purge, or planned to be retired by an operation.
struct RetiredTarget : json::RecordForms<RetiredTarget> {
    Target target;
    DirectoryIdentity identity;
    std::vector<ProcessOwner> owners;
    std::string operation_id;
    std::uint32_t attempts = 0;
    std::int64_t next_eligible_at_ms = 0;  // Unix milliseconds; may be negative
    std::optional<std::string> deferred_reason;

    bool operator==(const RetiredTarget&) const = default;
    static const json::RecordSchema<RetiredTarget>& schema();
};

// One cache-clear operation. Times are RFC 3339 texts, kept as read.
struct StoredOperation : json::RecordForms<StoredOperation> {
    std::string id;
    CacheClearSource source = CacheClearSource::Settings;
    ProcessOwner owner;
    std::optional<ProcessOwner> child;
    CacheClearPhase phase = CacheClearPhase::Preparing;
    bool worker_active = false;
    bool auth_reset_pending = false;
    std::uint64_t auth_revision = 0;
    bool auth_cleared = false;
    bool clear_program_routing = false;          // false when absent
    bool program_routing_reset_started = false;  // false when absent
    bool program_routing_cleared = false;        // false when absent
    std::optional<std::uint64_t> expected_runtime_revision;
    std::optional<Snapshot> network;
    std::optional<Snapshot> recovery_result;
    std::optional<RecoveryFailure> recovery_failure;
    std::vector<std::string> auth_errors;
    std::optional<MaintenanceAuthResult> auth_result;
    std::vector<RetiredTarget> planned_targets;
    std::optional<std::string> restart_requested_at;
    std::string started_at;
    std::optional<std::string> error_code;
    std::string updated_at;

    bool operator==(const StoredOperation&) const = default;
    static const json::RecordSchema<StoredOperation>& schema();
};

// The whole file.
struct Store {
    std::uint32_t schema_version = kStoreSchemaVersion;
    std::string product_id{kProductId};
    std::string owner_sid;
    std::uint64_t state_revision = 0;
    std::optional<std::string> active_profile;
    std::optional<StoredOperation> operation;
    std::vector<RetiredTarget> retired_targets;
    std::optional<PurgeStatus> last_purge;

    bool operator==(const Store&) const = default;
    static const json::RecordSchema<Store>& schema();

    // The strict read: white space, one Store in object or array form within
    // the nesting allowance of 128, then only white space. Failures carry
    // their line and column.
    static json::Read<Store> deserialize(std::string_view text);
    // From a parsed value (the history repair's second reading).
    static json::Read<Store> from_value(const json::Value& value);
    // The file's text: two spaces per level, `"key": value`, every key every
    // time (null for an absent value), `[]` for an empty list, text as UTF-8,
    // no line feed after the last brace.
    std::string serialize() const;
};

// The Store of a user before anything is written: version 1, the product id,
// the SID, revision 0, nothing else.
Store new_cache_clear_store(std::string owner_sid);

// The repair's probes on a member of the parsed file: whether it fails to read
// as a list of retired targets, or as a purge status or null. Never fail.
bool retired_targets_unreadable(const json::Value& value);
bool last_purge_unreadable(const json::Value& value);

}  // namespace pyrrox::cache_clear
