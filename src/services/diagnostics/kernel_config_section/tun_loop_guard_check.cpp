// The sixth check's place, kept until the TUN-loop audit of the generated
// configuration is built: limited, never a pass.
#include "services/diagnostics/kernel_config_section/checks.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_kernel_config_section {

DiagnosticCheckResult kernel_tun_loop_guard_check(const KernelConfigView&) {
    json::Value details = json::Value::object();
    details["checkName"] = "kernel-tun-loop-guard";
    return DiagnosticCheckResult::make(
        "kernel-tun-loop-guard", diagnostic_model::DiagnosticStatus::Limited,
        "Kernel TUN loop guard is not available in this build",
        diagnostic_model::annotate_check_details(std::move(details), "observability", "high", "build"));
}

}  // namespace pyrrox::diagnostic_kernel_config_section
