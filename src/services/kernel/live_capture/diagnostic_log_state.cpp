#include "services/kernel/live_capture/diagnostic_log_state.h"

namespace pyrrox::kernel_live_capture {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<KernelDiagnosticLaunch>& KernelDiagnosticLaunch::schema() {
    using S = KernelDiagnosticLaunch;
    constexpr Absence R = Absence::Required;
    constexpr Absence D = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>("KernelDiagnosticLaunch", {
        field<&S::launch_id, kind::Text>("launchId", R),
        field<&S::launch_at, kind::Text>("launchAt", R),
        field<&S::attach_at, kind::OptText>("attachAt", D),
        field<&S::proxy_type, kind::Text>("proxyType", R),
        field<&S::proxy_mode, kind::Text>("proxyMode", R),
        field<&S::node_name, kind::Text>("nodeName", R),
        field<&S::parent_pid, kind::U32>("parentPid", R),
        field<&S::child_pid, kind::Optional<kind::U32>>("childPid", D),
        field<&S::attached, kind::Bool>("attached", D),
        field<&S::attach_error, kind::OptText>("attachError", D),
        field<&S::access_log, kind::Text>("accessLog", R),
        field<&S::error_log, kind::Text>("errorLog", R),
        field<&S::process_log, kind::Text>("processLog", R),
        field<&S::finished_at, kind::OptText>("finishedAt", D),
        field<&S::finish_reason, kind::OptText>("finishReason", D),
    });
    return s;
}

const json::RecordSchema<KernelDiagnosticLogState>& KernelDiagnosticLogState::schema() {
    using S = KernelDiagnosticLogState;
    constexpr Absence R = Absence::Required;
    constexpr Absence D = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>("KernelDiagnosticLogState", {
        field<&S::started_at, kind::Text>("startedAt", R),
        field<&S::stopped_at, kind::OptText>("stoppedAt", D),
        field<&S::reason, kind::Text>("reason", R),
        field<&S::owner_pid, kind::U32>("ownerPid", R),
        field<&S::owner_instance_id, kind::Text>("ownerInstanceId", D),
        field<&S::owner_process_creation_time, kind::Optional<kind::U64>>("ownerProcessCreationTime", D),
        field<&S::manual_report_id, kind::OptText>("manualReportId", D),
        field<&S::live_capture_id, kind::OptText>("liveCaptureId", D),
        field<&S::launch_count, kind::U32>("launchCount", D),
        field<&S::attached_launch_count, kind::U32>("attachedLaunchCount", D),
        field<&S::launches, kind::List<kind::Record<KernelDiagnosticLaunch>>>("launches", D),
        field<&S::active_launch_id, kind::OptText>("activeLaunchId", D),
        field<&S::last_launch_at, kind::OptText>("lastLaunchAt", D),
        field<&S::last_proxy_type, kind::OptText>("lastProxyType", D),
        field<&S::last_proxy_mode, kind::OptText>("lastProxyMode", D),
        field<&S::last_node_name, kind::OptText>("lastNodeName", D),
        field<&S::access_log, kind::Text>("accessLog", R),
        field<&S::error_log, kind::Text>("errorLog", R),
        field<&S::process_log, kind::Text>("processLog", R),
    });
    return s;
}

std::string kernel_diagnostic_state_text(const KernelDiagnosticLogState& state) {
    return state.serialize_pretty() + "\n";
}

Result<KernelDiagnosticLogState> parse_kernel_diagnostic_state(std::string_view text) {
    return KernelDiagnosticLogState::deserialize(text);
}

}  // namespace pyrrox::kernel_live_capture
