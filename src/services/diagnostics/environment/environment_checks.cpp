#include "services/diagnostics/environment/environment_checks.h"

#include <array>
#include <string>

#include "services/diagnostics/environment/resource_lookup.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_environment {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

DiagnosticCheckResult check_app_version(const diagnostic_model::RunnerInput& input) {
    json::Value details = json::Value::object();
    details["appVersion"] = input.app_version;
    details["platform"] = input.platform;
    return DiagnosticCheckResult::make("app-version",
                                       text::trim(input.app_version).empty() ? DiagnosticStatus::Warn
                                                                             : DiagnosticStatus::Pass,
                                       "Application version " + input.app_version, std::move(details));
}

DiagnosticCheckResult check_platform(const diagnostic_model::RunnerInput& input) {
    json::Value details = json::Value::object();
    details["platform"] = input.platform;
    return DiagnosticCheckResult::make("platform", DiagnosticStatus::Pass, "Full Windows diagnostics are available",
                                       std::move(details));
}

DiagnosticCheckResult check_resource_file(const ResourceSearch& search, std::string_view name) {
    const std::array<std::string_view, 1> names{name};
    const auto found = find_resource_file(search.resource_dir, names, search.executable);
    if (!found) {
        return DiagnosticCheckResult::make(std::string(name), DiagnosticStatus::Fail,
                                           "Resource file is missing or not required on this platform", nullptr);
    }
    // Read again: a size that cannot be read then is 0, and the file still counts.
    const auto metadata = platform::file_metadata(*found);
    json::Value details = json::Value::object();
    details["path"] = found->string();
    details["bytes"] = metadata ? metadata->size : std::uint64_t{0};
    return DiagnosticCheckResult::make(std::string(name), DiagnosticStatus::Pass, "Resource file exists",
                                       std::move(details));
}

DiagnosticCheckResult check_security_posture(const json::Value& posture) {
    DiagnosticStatus status = DiagnosticStatus::Warn;
    std::string message = "Security posture could not be fully collected";
    if (posture.is_object() && !posture.empty()) {
        const auto flag = [&](const char* key) {
            auto found = posture.find(key);
            return found != posture.end() && found->is_boolean() && found->get<bool>();
        };
        auto findings = posture.find("findings");
        const bool has_findings = findings != posture.end() && findings->is_array() && !findings->empty();
        if (flag("blocked")) {
            status = DiagnosticStatus::Fail;
            message = "Security posture found blocking resource or runtime integrity findings";
        } else if (flag("checked")) {
            status = has_findings ? DiagnosticStatus::Warn : DiagnosticStatus::Pass;
            message = "Security posture was collected without blocking findings";
        }
    }
    return DiagnosticCheckResult::make("security-posture", status, std::move(message), posture);
}

}  // namespace pyrrox::diagnostic_environment
