#include "services/program_routing/rules/store.h"

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/deadline_lock.h"
#include "foundation/json/writer.h"
#include "foundation/record_file.h"
#include "services/program_routing/rules/policy_hash.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing {

using json::Absence;
using json::field;
namespace kind = json::kind;
namespace code = program_rules_code;

const json::RecordSchema<SavedSnapshot>& SavedSnapshot::schema() {
    using S = SavedSnapshot;
    static const auto& s = *new json::RecordSchema<S>(
        "SavedSnapshot", {
                             field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
                             field<&S::revision, kind::U64>("revision", Absence::Required),
                             field<&S::settings, kind::Record<ProgramRoutingSettings>>("settings", Absence::Required),
                             field<&S::policy_hash, kind::Text>("policyHash", Absence::Required),
                             field<&S::saved_at, kind::OptText>("savedAt", Absence::Absent),
                         });
    return s;
}

const json::RecordSchema<SaveRecord>& SaveRecord::schema() {
    using S = SaveRecord;
    static const auto& s = *new json::RecordSchema<S>(
        "SaveRecord", {
                          field<&S::operation_id, kind::Text>("operationId", Absence::Required),
                          field<&S::editor_session_id, kind::Text>("editorSessionId", Absence::Required),
                          field<&S::local_revision, kind::U64>("localRevision", Absence::Required),
                          field<&S::saved_revision, kind::U64>("savedRevision", Absence::Required),
                          field<&S::payload_hash, kind::Text>("payloadHash", Absence::Required),
                          field<&S::policy_hash, kind::Text>("policyHash", Absence::Required),
                      });
    return s;
}

const json::RecordSchema<CacheReset>& CacheReset::schema() {
    using S = CacheReset;
    static const auto& s = *new json::RecordSchema<S>("CacheReset",
                                         {
                                             field<&S::operation_id, kind::Text>("operationId", Absence::Required),
                                             field<&S::revision, kind::U64>("revision", Absence::Required),
                                         });
    return s;
}

const json::RecordSchema<StoreFile>& StoreFile::schema() {
    using S = StoreFile;
    static const auto& s = *new json::RecordSchema<S>(
        "StoreFile", {
                         field<&S::snapshot, kind::Record<SavedSnapshot>>("snapshot", Absence::Required),
                         field<&S::records, kind::List<kind::Record<SaveRecord>>>("records", Absence::Default),
                         field<&S::cache_clear_operation, kind::Optional<kind::Record<CacheReset>>>(
                             "cacheClearOperation", Absence::Absent),
                     });
    return s;
}

std::string StoreFile::serialize() const {
    json::Writer w(json::Layout::File);
    w.begin_object();
    for (const auto& f : schema().fields()) {
        if (f.key == "cacheClearOperation" && !cache_clear_operation) continue;
        w.key(f.key);
        f.write(w, *this);
    }
    w.end_object();
    return w.take();
}

StoreFile default_program_routing_store() {
    StoreFile store;
    store.snapshot.policy_hash = compute_policy_hash(store.snapshot.settings);
    return store;
}

Result<Path> resolve_program_routing_dir() {
    auto folder = app_paths::client_folder(app_paths::Root::Roaming);
    if (!folder) return fail_code(code::config_directory_unavailable);
    return *folder / "program-routing";
}

std::array<Path, 3> join_program_routing_control_paths(const Path& dir) {
    return {dir / "accepted-control.json", dir / "hot-publication.json", dir / "launch.json"};
}

Result<platform::FileLock> lock_program_routing_store(const Path& lock_path, Clock& clock, Sleeper& sleeper) {
    auto lock = wait_for_lock_file(lock_path, kStoreLockRetry, kStoreLockTimeout, clock, sleeper);
    if (lock) return std::move(lock).value();
    const LockWaitFailure& failure = lock.failure();
    return fail_code(failure.kind == LockWaitFailure::Kind::Open ? code::lock_failed : code::lock_timeout);
}

PoisonableMutex& program_routing_store_mutex() {
    static PoisonableMutex mutex;
    return mutex;
}

Result<ProgramRoutingStoreLock> lock_program_routing_dir(const Path& dir, Clock& clock, Sleeper& sleeper) {
    auto guard = program_routing_store_mutex().lock();
    if (!guard) return fail_code(code::lock_poisoned);
    if (!app_paths::ensure_folder(dir)) return fail_code(code::write_failed);
    auto file = lock_program_routing_store(dir / ".saved.lock", clock, sleeper);
    if (!file) return file.failure();
    return ProgramRoutingStoreLock(dir, std::move(*guard), std::move(file).value());
}

Result<StoreFile> read_program_routing_store(const Path& dir) {
    auto bytes = record_file::read_file_capped(dir / "saved.json", kMaxStoreFileBytes);
    if (!bytes) {
        return fail_code(bytes.code().common() == Errc::too_large ? code::file_too_large : code::read_failed);
    }
    if (!*bytes) return default_program_routing_store();

    auto parsed = json::deserialize_record<StoreFile>(**bytes);
    if (!parsed) return fail_code(code::store_corrupt);
    StoreFile store = std::move(parsed).value();
    if (store.snapshot.schema_version != 1 || store.records.size() > kMaxSaveRecords) {
        return fail_code(code::schema_unsupported);
    }
    auto validated = validate_program_routing_settings(store.snapshot.settings);
    if (!validated) return validated.failure();
    if (*validated != store.snapshot.settings) return fail_code(code::store_corrupt);
    if (compute_policy_hash(store.snapshot.settings) != store.snapshot.policy_hash) {
        return fail_code(code::store_corrupt);
    }
    return store;
}

Result<void> write_program_routing_store(const Path& saved_path, const StoreFile& store) {
    std::string text = store.serialize();
    if (text.size() >= kMaxStoreFileBytes) return fail_code(code::file_too_large);
    text += '\n';
    return write_file_atomically(saved_path, text);
}

}  // namespace pyrrox::program_routing
