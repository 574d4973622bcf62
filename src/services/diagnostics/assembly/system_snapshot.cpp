#include "services/diagnostics/assembly/system_snapshot.h"

#include "foundation/timestamp.h"
#include "services/diagnostics/assembly/core_process_observation.h"
#include "services/diagnostics/assembly/network_residue_observation.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_native/native_snapshot.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

namespace pyrrox::diagnostic_assembly {
namespace {

constexpr std::string_view kRecoverySerializationFailed = "startup recovery report serialization failed";

// The native snapshot names itself, carries no error and has its three lists.
bool is_complete_native_snapshot(const json::Value& native) {
    if (!native.is_object()) return false;
    const auto source = native.find("source");
    if (source == native.end() || *source != windows_native::kNativeSource) return false;
    if (const auto error = native.find("error");
        error != native.end() && !error->is_null() && !(error->is_string() && error->get_ref<const std::string&>().empty())) {
        return false;
    }
    for (const char* list : {"tunAdapters", "defaultRoutes", "defaultRoutesV6"}) {
        const auto found = native.find(list);
        if (found == native.end() || !found->is_array()) return false;
    }
    return true;
}

}  // namespace

json::Value collect_diagnostic_system_snapshot(const std::string& label, const std::optional<platform::Path>& resource_dir,
                                               const json::Value& native_snapshot, const SystemSnapshotSeams& seams) {
    const Clock& clock = seams.clock ? *seams.clock : system_clock();
    std::vector<std::string> errors;
    const json::Value native =
        native_snapshot.is_object() ? native_snapshot : windows_native::capture_native_system_snapshot(label);
    if (!is_complete_native_snapshot(native)) errors.push_back("system-network: native topology observation incomplete");

    json::Value snapshot = json::Value::object();
    observe_core_processes(snapshot, resource_dir, errors);
    observe_filter_sets(snapshot, errors);
    observe_system_proxy(snapshot, errors);
    observe_route_state(snapshot, errors);
    observe_tun_alias(snapshot, errors);
    observe_tun_adapters_and_routes(snapshot, native, errors);

    snapshot["label"] = label;
    snapshot["collectedAt"] = timestamp::format_rfc3339_utc(clock.wall_now());
    snapshot["source"] = windows_native::kNativeSource;
    const auto report = startup_recovery_run::load_startup_recovery_report();
    auto recovery = seams.serialize_recovery_report ? seams.serialize_recovery_report(report) : report.to_value();
    if (recovery) {
        snapshot["startupRecovery"] = std::move(*recovery);
    } else {
        // Reported as an error too, so that the snapshot never claims a
        // complete picture without the recovery outcome.
        snapshot["startupRecovery"] = {{"collectionError", kRecoverySerializationFailed}};
        errors.push_back("startup-recovery: " + std::string(kRecoverySerializationFailed));
    }
    snapshot["routeStatePresent"] = system_route::route_state_file_exists();
    snapshot["systemSnapshotSource"] = json::member_or_null(native, "source");
    snapshot["observationLimited"] = !errors.empty();
    snapshot["residueComplete"] = errors.empty();
    snapshot["collectionErrors"] = std::move(errors);
    return snapshot;
}

}  // namespace pyrrox::diagnostic_assembly
