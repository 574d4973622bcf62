#include <array>
#include <optional>
#include <string>

#include "services/diagnostics/environment/environment_checks.h"
#include "services/diagnostics/environment/kernel_hash.h"
#include "services/diagnostics/environment/resource_lookup.h"
#include "services/diagnostics/environment/version_manifest.h"
#include "services/kernel/kernel_process/kernel_digest.h"

namespace pyrrox::diagnostic_environment {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr std::array<std::string_view, 2> kKernelNames{"sing-box.exe", "sing-box"};
constexpr std::array<std::string_view, 1> kManifestNames{kernel_process::kKernelVersionManifestName};
constexpr const char* kCheck = "sing-box-version";

json::Value path_or_null(const std::optional<platform::Path>& path) {
    return path ? json::Value(path->string()) : json::Value(nullptr);
}

template <class T>
json::Value value_or_null(const std::optional<T>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// The probe's and the hash's outcomes over the one open executable: each the
// value or its failure text.
struct KernelReadings {
    Result<std::string> version = fail("");
    Result<std::string> sha256 = fail("");
};

KernelReadings read_kernel(const platform::Path& kernel, const VersionProbeTiming& timing) {
    auto file = platform::open_for_reading(kernel);
    if (!file) return {file.failure(), file.failure()};
    KernelReadings readings;
    readings.sha256 = hash_kernel_file(*file, kernel);
    readings.version = probe_kernel_version(kernel, *file, timing);
    return readings;
}

DiagnosticCheckResult decided(DiagnosticStatus status, std::string message, json::Value details) {
    return DiagnosticCheckResult::make(kCheck, status, std::move(message), std::move(details));
}

}  // namespace

DiagnosticCheckResult check_kernel_version(const ResourceSearch& search, const VersionProbeTiming& timing) {
    const auto kernel = find_resource_file(search.resource_dir, kKernelNames, search.executable);
    const auto manifest_path = find_resource_file(search.resource_dir, kManifestNames, search.executable);
    json::Value details = json::Value::object();
    details["singBoxPath"] = path_or_null(kernel);
    details["manifestPath"] = path_or_null(manifest_path);
    details["manifestAssetKey"] = kManifestAssetKey;
    if (!kernel) {
        return decided(DiagnosticStatus::Fail, "sing-box binary is missing; runtime version cannot be verified",
                       std::move(details));
    }
    if (!manifest_path) {
        return decided(DiagnosticStatus::Fail,
                       "sing-box version manifest is missing; bundled binary cannot be verified", std::move(details));
    }
    auto manifest = read_environment_manifest(*manifest_path);
    if (!manifest) {
        details["error"] = manifest.error();
        return decided(DiagnosticStatus::Fail, "sing-box version manifest could not be parsed", std::move(details));
    }

    const KernelReadings readings = read_kernel(*kernel, timing);
    details["expectedVersion"] = value_or_null(manifest->version);
    details["allowInsecureCompatibility"] = value_or_null(manifest->allow_insecure_compatibility);
    details["expectedSha256"] = value_or_null(manifest->sha256);
    details["actualVersion"] = readings.version ? json::Value(*readings.version) : json::Value(nullptr);
    details["actualSha256"] = readings.sha256 ? json::Value(*readings.sha256) : json::Value(nullptr);

    if (!manifest->version) {
        return decided(DiagnosticStatus::Fail, "sing-box version manifest does not declare an expected version",
                       std::move(details));
    }
    if (!readings.version) {
        details["error"] = readings.version.error();
        return decided(DiagnosticStatus::Warn, "sing-box runtime version could not be read", std::move(details));
    }
    if (!readings.sha256) {
        details["error"] = readings.sha256.error();
        return decided(DiagnosticStatus::Warn, "sing-box binary hash could not be calculated", std::move(details));
    }
    if (*readings.version != *manifest->version) {
        return decided(DiagnosticStatus::Fail,
                       "sing-box runtime version mismatch: expected " + *manifest->version + ", actual " +
                           *readings.version,
                       std::move(details));
    }
    if (!manifest->sha256) {
        return decided(DiagnosticStatus::Limited,
                       "sing-box version matches, but the manifest has no hash for this platform", std::move(details));
    }
    if (!kernel_process::kernel_digest_matches(*manifest->sha256, *readings.sha256)) {
        return decided(DiagnosticStatus::Fail, "sing-box binary SHA256 does not match the bundled manifest",
                       std::move(details));
    }
    return decided(DiagnosticStatus::Pass, "sing-box runtime version matches bundled manifest (" + *readings.version + ")",
                   std::move(details));
}

}  // namespace pyrrox::diagnostic_environment
