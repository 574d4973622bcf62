// The checks of the environment section: the application version and
// platform, one per resource file, the kernel's version and SHA-256 against
// its manifest (kernel_version_check.cpp), and the security posture. None is
// annotated.
#pragma once

#include <string_view>

#include "services/diagnostics/environment/version_probe.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_environment {

// Each checked under its own name, in this order.
inline constexpr std::string_view kResourceFileNames[] = {"sing-box.exe", "sing-box-LICENSE",
                                                         "sing-box-rule-set-version.json", "routing-rules.json",
                                                         "sing-box-version.json"};

struct ResourceSearch {
    const std::optional<std::string>& resource_dir;
    const std::optional<platform::Path>& executable;  // the running program
};

diagnostic_model::DiagnosticCheckResult check_app_version(const diagnostic_model::RunnerInput& input);
diagnostic_model::DiagnosticCheckResult check_platform(const diagnostic_model::RunnerInput& input);
diagnostic_model::DiagnosticCheckResult check_resource_file(const ResourceSearch& search, std::string_view name);
// "sing-box-version": both looked up first; the probe and the hash only with
// the executable, the manifest and a parsed manifest.
diagnostic_model::DiagnosticCheckResult check_kernel_version(const ResourceSearch& search,
                                                             const VersionProbeTiming& timing);
diagnostic_model::DiagnosticCheckResult check_security_posture(const json::Value& posture);

}  // namespace pyrrox::diagnostic_environment
