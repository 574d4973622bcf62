/*
 * Gathers the runtime report from a set of callbacks, putting a null or an error text in place of
 * a part that cannot be read, so that one bad source does not cost the rest. The state, the proxy
 * diagnostics and the system snapshot arrive already collected by the caller. real() binds the
 * callbacks to the process's own readers; the traffic reader among them shares one sampler control
 * for the life of the process.
 */
#include "services/diagnostics/cli/runtime_report.h"

#include "foundation/app_paths.h"
#include "services/common/settings/settings_store.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::diagnostic_cli {
namespace {

json::Value error_object(std::string text) { return json::Value{{"error", std::move(text)}}; }

// The traffic snapshot of a process that changes nothing: the runtime state
// read as it stands, and no observer that would record into a manual
// diagnostics session.
std::shared_ptr<traffic_stats::TrafficSamplerControl> cli_traffic_sampler() {
    // Built once, on the first call; later calls get the same control, so what it holds carries
    // over between reads in one process.
    static const auto control = [] {
        traffic_stats::TrafficSamplerSeams seams;
        seams.runtime_settled_off = [] {
            return traffic_stats::runtime_settled_off(runtime_state_store::read_runtime_state_unchanged());
        };
        seams.ensure_observer = [] {};
        // The empty body drops each observation handed to it.
        seams.submit = [](traffic_stats::TrafficObservation) {};
        return std::make_shared<traffic_stats::TrafficSamplerControl>(std::move(seams));
    }();
    return control;
}


// A failed read and a failed serialization both give {"error": text} in place of the health; the
// prefix tells the second from the first.
json::Value proxy_health_value(const RuntimeReportSources& sources) {
    auto health = sources.read_proxy_health();
    if (!health) return error_object(health.error());
    auto value = health->to_value();
    if (!value) return error_object("failed to serialize health: " + value.error());
    return std::move(value).value();
}

json::Value traffic_value(const RuntimeReportSources& sources) {
    auto snapshot = sources.read_traffic_snapshot();
    if (!snapshot) return error_object(snapshot.error());
    return snapshot->to_value();
}

// Unlike the two values above, a failure here becomes a plain null and its reason is dropped.
json::Value kernel_config_path(const RuntimeReportSources& sources) {
    auto folder = sources.kernel_data_dir();
    if (!folder) return nullptr;
    // Only joins the names: the path is reported whether or not such a file exists.
    return (*folder / "sing-box-config.json").string();
}

}  // namespace

RuntimeReportSources RuntimeReportSources::real() {
    return {[] { return settings::load_app_settings(); },
            []() -> Result<runtime_state::ProxyHealth> {
                // Made anew for each read, so nothing from an earlier read is carried over.
                kernel_process::KernelProcessState fresh;
                auto status = kernel_process::read_kernel_process_state(fresh);
                if (!status) return status.failure();
                return status->health;
            },
            [] { return traffic_stats::read_traffic_snapshot(cli_traffic_sampler()); },
            // Named, not made: the mode creates no folder.
            []() -> Result<platform::Path> {
                // The folder is had by dropping the file name from the config path;
                // kernel_config_path then adds its own file name to it.
                auto config = app_paths::kernel_config_file(false);
                if (!config) return config.failure();
                return config->parent_path();
            }};
}

json::Value collect_runtime_cli_report(const DumpedState& dumped, const std::string& generated_at,
                                       const RuntimeReportSources& sources, json::Value proxy_diagnostics,
                                       json::Value system_snapshot) {
    json::Value data = json::Value::object();
    data["generatedAt"] = generated_at;
    // Settings that cannot be read are shown as null, and why beside them: a
    // file cut short, linked to a device or a pipe reads as no settings, never
    // as settings that are simply absent.
    if (auto loaded = sources.load_app_settings()) {
        data["settings"] = loaded->settings.to_value();
    } else {
        data["settings"] = nullptr;
        // report_runtime tests for this key to answer "limited". Renamed here alone, unreadable
        // settings would no longer affect the status.
        data["settingsLoadError"] = loaded.error();
    }
    auto state = dumped.state.to_value();
    // This error concerns turning the state into JSON. A state that could not be loaded is told
    // separately, in runtimeStateLoadError.
    data["runtimeState"] = state ? std::move(state).value()
                                 : error_object("failed to serialize runtime state: " + state.error());
    data["proxyHealth"] = proxy_health_value(sources);
    data["trafficSnapshot"] = traffic_value(sources);
    data["proxyDiagnostics"] = std::move(proxy_diagnostics);
    data["systemSnapshot"] = std::move(system_snapshot);
    json::Value config_path = kernel_config_path(sources);
    // Copied, not moved, because the next line reads the value again: both keys carry the same
    // path.
    data["singBoxConfigPath"] = config_path;
    data["xrayConfigPath"] = config_path;
    // Added only after a failed load, so the key's absence means the state shown is the one that
    // was read.
    if (dumped.load_error) data["runtimeStateLoadError"] = *dumped.load_error;
    return data;
}

}  // namespace pyrrox::diagnostic_cli
