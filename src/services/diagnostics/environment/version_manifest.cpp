#include "services/diagnostics/environment/version_manifest.h"

#include "foundation/json/text_reader.h"
#include "services/kernel/kernel_process/kernel_digest.h"
#include "vocabulary/utf16.h"

namespace pyrrox::diagnostic_environment {

namespace {

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The nested entry decides when it holds the key at all: a digest of another
// type is no digest, and the flat form is not consulted then.
std::optional<std::string> expected_sha256(const json::Value& manifest) {
    auto assets = manifest.find("assets");
    if (assets != manifest.end() && assets->is_object() && !assets->empty()) {
        auto entry = assets->find(kManifestAssetKey);
        if (entry != assets->end() && entry->is_object() && !entry->empty() && entry->contains("sha256")) {
            return string_member(*entry, "sha256");
        }
    }
    if (string_member(manifest, "artifact") == kManifestAssetKey) return string_member(manifest, "sha256");
    return std::nullopt;
}

}  // namespace

Result<EnvironmentManifest> parse_environment_manifest(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return fail(document.failure().text());
    EnvironmentManifest manifest;
    if (!document->is_object()) return manifest;
    manifest.version = string_member(*document, "version");
    if (auto allow = document->find("allowInsecureCompatibility");
        allow != document->end() && allow->is_boolean()) {
        manifest.allow_insecure_compatibility = allow->get<bool>();
    }
    manifest.sha256 = expected_sha256(*document);
    return manifest;
}

Result<EnvironmentManifest> read_environment_manifest(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto text = platform::read_up_to(*file, kernel_process::kKernelVersionManifestLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kernel_process::kKernelVersionManifestLimit) {
        return fail(path.string() + " is larger than " + std::to_string(kernel_process::kKernelVersionManifestLimit) +
                    " bytes");
    }
    if (auto fault = utf16::utf8_error(*text)) return fail(*fault);
    return parse_environment_manifest(*text);
}

}  // namespace pyrrox::diagnostic_environment
