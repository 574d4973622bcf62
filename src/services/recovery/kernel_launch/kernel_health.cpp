/*
 * Builds one JSON snapshot of the kernel's state from several sources: the runtime health check,
 * the process inventory, the configured TUN name and a native look at that adapter. A source that
 * fails does not end the check; its text goes into the `health` object and `checked` turns false.
 * The snapshot is put together last, because it copies `health` and would miss anything recorded
 * later.
 */
#include "services/recovery/kernel_launch/kernel_health.h"

#include "foundation/timestamp.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route_native_tun/tun_alias_observation.h"

namespace pyrrox::kernel_launch {

namespace {

// Stands in when the configured name cannot be read, so that the adapter is still looked for under
// some name.
inline constexpr std::string_view kDefaultTunAlias = "Pyrrox TUN";

// A failed check gives only `checked` and `error`. The keys `processRunning` and `portsReady` are
// then absent, which the readers further down have to allow for.
json::Value health_of(const Result<kernel_process::KernelProcessStatus>& status) {
    if (!status) return {{"checked", false}, {"error", status.error()}};
    const auto& health = status->health;
    return {{"checked", true},
            {"lastCheckAt", health.last_check_at},
            {"processRunning", health.process_running},
            {"portsReady", health.ports_ready},
            {"socksPort", runtime_state::kKernelSocksPort},
            {"httpPort", runtime_state::kKernelHttpPort},
            {"apiPort", runtime_state::kKernelApiPort}};
}

// The creation time goes with the pid because Windows reuses pids; only the two together name one
// process.
json::Value core_process_value(const kernel_process::ManagedCoreProcess& process) {
    return {{"pid", process.pid},
            {"executablePath", process.executable_path},
            {"processCreationTime", process.creation_time},
            {"kernelKind", process.legacy ? "legacyXray" : "currentSingBox"}};
}

json::Value denied_process_value(const kernel_process::DeniedCoreProcess& process) {
    return {{"pid", process.pid}, {"error", process.error}};
}

// A failing source: its text under its own key, and the health no longer checked.
void record_failure(json::Value& health, const char* key, const std::string& text) {
    // Nothing sets this back to true, so one failing source marks the whole health as unchecked. A
    // second failure under the same key replaces the first text.
    health["checked"] = false;
    health[key] = text;
}

// An unknown value becomes null, not false.
json::Value optional_bool(const std::optional<bool>& value) { return value ? json::Value(*value) : json::Value(); }

}  // namespace

KernelHealthSnapshot check_kernel_health(kernel_process::KernelProcessState& state,
                                         const std::optional<platform::Path>& installation_dir, const Clock& clock,
                                         Sleeper& sleeper, const kernel_process::ReadinessProbe& probe) {
    json::Value health =
        health_of(kernel_process::runtime_health_check(state, kKernelHealthTimeout, clock, sleeper, probe));

    json::Value core_processes;    // null when the inventory failed
    json::Value denied_processes;  // only when some were denied
    json::Value other_copies;      // only when some run: copies of the image no launch of ours started
    if (auto listed = kernel_process::inventory_core_processes(installation_dir); !listed) {
        record_failure(health, "coreInventoryError", listed.error());
    } else {
        // An empty array says that the inventory worked and found none, while null says that it
        // failed.
        core_processes = json::Value::array();
        for (const auto& process : listed->processes) {
            // Another program's copy of the image is no kernel of ours left running.
            if (!process.legacy && !kernel_process::kernel_launch_record_names(process.pid, process.creation_time)) {
                other_copies.push_back(core_process_value(process));
                continue;
            }
            core_processes.push_back(core_process_value(process));
            // Overrides the health check's answer: a kernel found by the inventory counts as
            // running even if the check on `state` did not see it. A legacy kernel counts without
            // a launch record.
            health["processRunning"] = true;
        }
        // The first push_back turns the null value into an array, so null still means that none
        // was denied. Denied processes change neither `processRunning` nor `checked`.
        for (const auto& process : listed->denied) denied_processes.push_back(denied_process_value(process));
    }

    std::string alias(kDefaultTunAlias);
    if (auto name = kernel_process::read_tun_interface_name(); !name) {
        record_failure(health, "tunConfigurationError", name.error());
    } else {
        alias = *name;
    }

    auto observation = system_route_native_tun::observe_tun_alias_native(alias);
    // A definite "no such adapter" is a good answer and passes; only an unknown or a limited
    // observation is recorded as a failure.
    if (!observation.alias_exists || observation.observation_limited) {
        record_failure(health, "tunAliasObservationError",
                       observation.observation_error.value_or(std::string(kAliasObservationIncomplete)));
    }
    json::Value observed;
    if (auto value = observation.to_value(); value) {
        observed = std::move(*value);
    } else {
        // `observed` stays null here, and this text replaces one recorded just above under the
        // same key.
        record_failure(health, "tunAliasObservationError", value.error());
    }

    // Reads a missing key as false. `contains` has to come first, since indexing a missing key
    // would add it to `health` as null. Example: the health check failed but the inventory found a
    // kernel, so `processRunning` is true and `portsReady`, which is absent, gives false.
    auto flag = [&](const char* key) { return health.contains(key) && health[key].is_boolean() && health[key].get<bool>(); };
    // An unknown `oldTunExists` is shown as false, whereas `oldTunActive` and `oldTunInert` show
    // null; `tunAliasObservationError` in `health` tells an unknown adapter from a missing one.
    json::Value snapshot = {{"processRunning", flag("processRunning")},
                            {"portsReady", flag("portsReady")},
                            {"health", health},
                            {"managedCoreProcesses", core_processes},
                            {"managedCoreScope", std::string(kManagedCoreScope)},
                            {"oldTunExists", observation.alias_exists.value_or(false)},
                            {"oldTunActive", optional_bool(observation.alias_active)},
                            {"oldTunInert", optional_bool(observation.recovery_inert)},
                            {"oldTunAliasObservation", observed},
                            {"oldTunName", alias},
                            {"routeStatePresent", system_route::route_state_file_exists()},
                            {"capturedAt", timestamp::format_rfc3339_utc(clock.wall_now())}};
    // These two keys are left out when nothing was collected, unlike `managedCoreProcesses`, which
    // is there in every snapshot.
    if (!denied_processes.is_null()) snapshot["deniedCoreProcesses"] = std::move(denied_processes);
    if (!other_copies.is_null()) snapshot["otherProgramCoreProcesses"] = std::move(other_copies);
    return snapshot;
}

}  // namespace pyrrox::kernel_launch
