// Stores for the cache-clear state tests: a new one and a full one (an
// operation with every sub-record, three planned and two retired targets),
// valid for the environment of the test's simulated machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"

#include "foundation/timestamp.h"
#include "platform/known_folders.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"

namespace pyrrox::cache_clear::testing {

inline constexpr const char* kSid = "S-1-5-21-1000-2000-3000-1001";
inline constexpr const char* kOperationId = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";
inline constexpr const char* kActiveProfile = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr const char* kOldGeneration = "11111111-2222-4333-8444-555555555555";

// The machine's folders (a TempMachine must be alive) and the SID above.
inline CacheClearEnvironment test_environment() {
    return CacheClearEnvironment{*platform::known_folder_path(platform::KnownFolder::RoamingAppData),
                                 *platform::known_folder_path(platform::KnownFolder::LocalAppData), kSid};
}

inline std::string time_text(int hour, std::chrono::nanoseconds fraction) {
    using namespace std::chrono;
    const auto at = sys_days{year{2024} / 5 / 1} + hours{hour} + minutes{7} + seconds{9} + fraction;
    return timestamp::format_rfc3339_utc(time_point_cast<system_clock::duration>(at));
}

inline RetiredTarget retired(Target target, std::string operation_id, std::int64_t next_eligible_at_ms) {
    RetiredTarget r;
    r.target = std::move(target);
    r.identity = DirectoryIdentity{{}, 3405691582u, 0x0001000000000042ull};
    r.owners = {ProcessOwner{{}, 4120, 133580000000000000ull}, ProcessOwner{{}, 4294967295u, 1}};
    r.operation_id = std::move(operation_id);
    r.attempts = 2;
    r.next_eligible_at_ms = next_eligible_at_ms;
    r.deferred_reason = "owner_alive";
    return r;
}

inline Store full_store() {
    Store store = new_cache_clear_store(kSid);
    store.state_revision = 7;
    store.active_profile = kActiveProfile;

    StoredOperation op;
    op.id = kOperationId;
    op.source = CacheClearSource::Tray;
    op.owner = ProcessOwner{{}, 2048, 133580000000000001ull};
    op.child = ProcessOwner{{}, 2052, 133580000000000002ull};
    op.phase = CacheClearPhase::RestartRequested;
    op.worker_active = true;
    op.auth_revision = 18446744073709551615ull;
    op.auth_cleared = true;
    op.clear_program_routing = true;
    op.expected_runtime_revision = 12;
    Snapshot network;
    network.revision = 12;
    network.applied_revision = 11;
    network.decision = CacheClearDecision::Recover;
    network.host = HostIdentity{{}, 3000, 133580000000000003ull};
    network.routes = true;
    network.proxy = true;
    op.network = network;
    Snapshot after;
    after.revision = 13;
    after.applied_revision = 13;
    op.recovery_result = after;
    op.recovery_failure = RecoveryFailure{{}, RecoveryStage::FinalInspect, RecoveryCause::ResidueRemains, 12, std::nullopt, 4294967295u};
    op.auth_errors = {"credential \"auth-state\" busy\nretried", "échec — 失败"};
    MaintenanceAuthResult auth;
    auth.credentials = {CredentialClearOutcome{{}, "native-session-v1", "default", true},
                        CredentialClearOutcome{{}, "auth-state", "token", false}};
    auth.tombstone_written = true;
    auth.error_code = "auth_clear_partial";
    op.auth_result = auth;
    op.planned_targets = {retired(Target::of(TargetKind::AppCache), kOperationId, 0),
                          retired(Target::of(TargetKind::LegacyAppCache), kOperationId, 0),
                          retired(Target::generation(kActiveProfile), kOperationId, 0)};
    op.restart_requested_at = time_text(10, std::chrono::nanoseconds{123456789});
    op.started_at = time_text(9, std::chrono::nanoseconds{0});
    op.error_code = "profil échoué";
    op.updated_at = time_text(10, std::chrono::milliseconds{250});
    store.operation = op;

    store.retired_targets = {retired(Target::of(TargetKind::OriginalWebview), kOperationId, -1),
                             retired(Target::generation(kOldGeneration), kOperationId, -9223372036854775807ll - 1)};
    PurgeStatus purge;
    purge.round = 3;
    purge.round_active = true;
    purge.visited = 2;
    purge.remaining_targets = 2;
    purge.elapsed_ms = 15;
    store.last_purge = purge;
    return store;
}

// The full store's text, keys sorted, with one change made on its parsed value.
inline std::string edited(const std::function<void(json::Value&)>& change) {
    json::Value value = *json::parse(full_store().serialize());
    change(value);
    return json::to_compact(value);
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` as the whole file, its folders made first.
inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A failing call of the fault table (every matching call unless narrowed).
inline platform::sim::FaultSpec fault_of(std::string call, std::uint32_t status, std::string key = {}) {
    platform::sim::FaultSpec spec;
    spec.call = std::move(call);
    spec.status = status;
    if (!key.empty()) spec.key = std::move(key);
    return spec;
}

// A place for a change hook or a fault of another kind.
inline platform::sim::FaultSpec call_of(std::string call, platform::sim::FaultKind kind, std::string key = {}) {
    platform::sim::FaultSpec spec = fault_of(std::move(call), 0, std::move(key));
    spec.kind = kind;
    return spec;
}

}  // namespace pyrrox::cache_clear::testing
