#include "services/diagnostics/environment/environment_section.h"

#include <vector>

#include "platform/process.h"
#include "services/diagnostics/environment/environment_checks.h"

namespace pyrrox::diagnostic_environment {

diagnostic_model::DiagnosticSection build_environment_section(const diagnostic_model::RunnerInput& input,
                                                              const EnvironmentCalls& calls, const Clock& clock) {
    const auto start = clock.steady_now();
    std::optional<platform::Path> executable = calls.executable;
    if (!executable) {
        if (auto own = platform::current_executable_path()) executable = *own;
    }
    const ResourceSearch search{input.resource_dir, executable};
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(check_app_version(input));
    items.push_back(check_platform(input));
    for (std::string_view name : kResourceFileNames) items.push_back(check_resource_file(search, name));
    items.push_back(check_kernel_version(search, calls.probe));
    items.push_back(check_security_posture(input.security_posture));
    return diagnostic_model::DiagnosticSection::make(kEnvironmentSectionKey, kEnvironmentSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_environment
