#include "services/kernel/live_capture/live_context.h"

#include "foundation/app_paths.h"
#include "foundation/record_file.h"
#include "runtime_state/intent_snapshot.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_live_capture {
namespace {

template <class Record>
Result<Record> read_state_record(const platform::Path& path) {
    auto bytes = read_kernel_context_file_capped(path, kRuntimeStateFileCap);
    if (!bytes) return bytes.failure();
    auto record = Record::deserialize(*bytes);
    if (!record) return fail_code(kContextReadLimited);
    return std::move(record).value();
}

}  // namespace

Result<std::string> read_kernel_context_file_capped(const platform::Path& path, std::uint64_t limit) {
    auto file = platform::open_regular_file_for_reading(path);
    if (!file) return fail_code(kContextReadLimited);
    auto bytes = record_file::read_capped(*file, path, limit);
    if (!bytes) return fail_code(kContextReadLimited);
    return std::move(bytes).value();
}

Result<std::optional<LiveRuntimeContext>> read_runtime_context(const platform::Path& data_folder) {
    auto intent = read_state_record<runtime_state::RuntimeIntentV2>(data_folder / app_paths::kRuntimeIntentFileName);
    if (!intent) return intent.failure();
    auto snapshot =
        read_state_record<runtime_state::RuntimeSnapshotV2>(data_folder / app_paths::kRuntimeSnapshotFileName);
    if (!snapshot) return snapshot.failure();
    if (intent->schema_version != runtime_state::kRuntimeSchemaVersion ||
        snapshot->schema_version != runtime_state::kRuntimeSchemaVersion) {
        return fail_code(kRuntimeSchemaLimited);
    }
    if (!intent->desired_running || !snapshot->session_active) return std::optional<LiveRuntimeContext>{};
    if (intent->revision != snapshot->applied_intent_revision) return fail_code(kContextChanged);
    if (!intent->active_node_id || text::trim(*intent->active_node_id).empty()) {
        return fail_code(kNodeContextLimited);
    }
    LiveRuntimeContext context;
    context.active_node_id = *intent->active_node_id;
    context.started_at = snapshot->started_at;
    context.connection_started_at = snapshot->connection_started_at;
    context.proxy_type = intent->proxy_type;
    context.proxy_mode = intent->proxy_mode;
    context.intent_revision = intent->revision;
    context.actual_proxy_type = snapshot->actual_proxy_type;
    return std::optional<LiveRuntimeContext>{std::move(context)};
}

Result<platform::Path> live_data_folder() {
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return client.failure();
    return *client / app_paths::kRuntimeDataFolder;
}

std::optional<platform::Path> tun_kernel_config_path(std::uint64_t intent_revision) {
    auto folder = live_data_folder();
    if (!folder) return std::nullopt;
    auto context = read_runtime_context(*folder);
    if (!context || !*context) return std::nullopt;
    if ((*context)->intent_revision != intent_revision ||
        (*context)->type_in_force() != runtime_state::ProxyType::Tun) {
        return std::nullopt;
    }
    return *folder / app_paths::kKernelConfigFileName;
}

}  // namespace pyrrox::kernel_live_capture
