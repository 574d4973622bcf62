#include "commands/runtime/runtime_state_command.h"

#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::commands::runtime {
namespace {

namespace store = runtime_state_store;

bool blank_after_trim(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

const json::Value* member(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

Result<std::optional<std::string>> derive_active_node_from_kernel_files() {
    auto dir = startup_recovery::sing_box_data_dir();
    if (!dir) return dir.failure();
    auto selected = kernel_process::read_kernel_json_file(*dir / kernel_process::kSelectedNodeFileName);
    if (!selected) return selected.failure();
    if (*selected) {
        const json::Value* id = member(**selected, "nodeId");
        if (id && id->is_string() && !blank_after_trim(id->get_ref<const std::string&>())) {
            return std::optional<std::string>(id->get<std::string>());
        }
    }
    auto config_path = kernel_process::kernel_config_paths();
    if (!config_path) return config_path.failure();
    auto config = kernel_process::read_kernel_json_file(*config_path);
    if (!config) return config.failure();
    if (!*config) return std::optional<std::string>();
    const json::Value* remarks = member(**config, "remarks");
    const json::Value* node = remarks ? member(*remarks, "selectedNode") : nullptr;
    const json::Value* id = node ? member(*node, "id") : nullptr;
    if (id && id->is_string()) return std::optional<std::string>(id->get<std::string>());
    return std::optional<std::string>();
}

Result<runtime_state::RuntimeView> get_runtime_state(startup_recovery_run::ApplicationEventSink& events,
                                                     runtime_state::SharedState& shared,
                                                     kernel_process::KernelProcessState& process) {
    auto view = shared.lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);
    auto status = kernel_process::read_kernel_process_state(process);
    if (!status) return status.failure();
    (*view)->proxy_health = status->health;
    auto state = store::load_runtime_state();
    if (!state) return state.failure();
    auto sealed = sealed_store::load_active_node_context();
    std::optional<runtime_state::ProxyNode> node;
    if (sealed) node = std::move(sealed).value();
    store::merge_persisted_runtime_state(**view, *state, node);
    store::apply_runtime_ui_phase(**view);
    if (!(*view)->active_node_id) {
        auto derived = derive_active_node_from_kernel_files();
        if (!derived) return derived.failure();
        (*view)->active_node_id = std::move(derived).value();
    }
    const runtime_state::RuntimeView copy = store::copy_runtime_view(**view);
    manual_diagnostics::record_runtime_state_diagnostic_event(kGetRuntimeStateLabel, copy);
    runtime_state::RuntimeView reduced = runtime_state::redact_runtime_view(copy);
    (void)runtime_state_emitter::emit_runtime_state_updated(events, reduced);
    return reduced;
}

}  // namespace pyrrox::commands::runtime
