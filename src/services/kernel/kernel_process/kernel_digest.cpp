#include "services/kernel/kernel_process/kernel_digest.h"

#include "foundation/json/text_reader.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {

namespace {

constexpr std::string_view kUnchecked = "sing-box binary digest cannot be checked: ";

Error unchecked(const std::string& detail) { return fail(std::string(kUnchecked) + detail); }

// A manifest's text shown in a refusal: short, so a hostile file cannot fill a log.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 80;
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "...";
}

Result<KernelVersionManifest> read_manifest(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) {
        if (platform::is_not_found(file.failure())) return unchecked(path.string() + " is missing");
        return unchecked("cannot read " + path.string() + ": " + file.error());
    }
    auto text = platform::read_up_to(*file, kKernelVersionManifestLimit + 1);
    if (!text) return unchecked("cannot read " + path.string() + ": " + text.error());
    if (text->size() > kKernelVersionManifestLimit) {
        return unchecked(path.string() + " is larger than " + std::to_string(kKernelVersionManifestLimit) + " bytes");
    }
    auto manifest = KernelVersionManifest::parse(*text);
    if (!manifest) return unchecked(path.string() + " is not a version manifest: " + manifest.error());
    return manifest;
}

}  // namespace

Result<KernelVersionManifest> KernelVersionManifest::parse(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return fail(document.failure().text());
    if (!document->is_object()) return fail("expected an object");
    KernelVersionManifest manifest;
    auto version = document->find("version");
    if (version == document->end()) return fail("missing field `version`");
    if (!version->is_string()) return fail("`version` is not a string");
    manifest.version = version->get<std::string>();
    if (auto assets = document->find("assets"); assets != document->end()) manifest.assets = *assets;
    if (auto sha256 = document->find("sha256"); sha256 != document->end() && !sha256->is_null()) {
        if (!sha256->is_string()) return fail("`sha256` is not a string");
        manifest.sha256 = sha256->get<std::string>();
    }
    return manifest;
}

std::optional<std::string> KernelVersionManifest::expected_digest() const {
    std::optional<std::string> expected = sha256;
    if (assets.is_object()) {
        auto target = assets.find(std::string(kKernelTarget));
        if (target != assets.end() && target->is_object()) {
            auto digest = target->find("sha256");
            if (digest != target->end() && digest->is_string()) expected = digest->get<std::string>();
        }
    }
    if (!expected || text::trim(*expected).empty()) return std::nullopt;
    return expected;
}

bool kernel_digest_matches(std::string_view expected, std::string_view actual) {
    return expected.size() == actual.size() && text::equals_ascii_ci(expected, actual);
}

Result<VerifiedKernelBinary> open_verified_kernel_binary(const platform::Path& kernel,
                                                         const std::optional<platform::Path>& resource_dir) {
    auto folder = resource_folder::resolve_resource_binaries_dir(resource_dir);
    if (!folder) return unchecked("resource folder unavailable: " + folder.error());
    const platform::Path manifest_path = *folder / kKernelVersionManifestName;
    auto manifest = read_manifest(manifest_path);
    if (!manifest) return manifest.failure();
    auto expected = manifest->expected_digest();
    if (!expected) {
        return unchecked(manifest_path.string() + " gives no SHA-256 for " + std::string(kKernelTarget));
    }

    VerifiedKernelBinary verified;
    verified.path = kernel;
    auto file = platform::open_for_reading(kernel);
    if (!file) return fail("sing-box binary digest cannot be computed: " + file.error(), file.failure().os_code);
    auto digest = sha256_of_open_file(*file, kKernelBinaryLimit);
    if (!digest) return fail("sing-box binary digest cannot be computed: " + digest.error(), digest.failure().os_code);
    if (!*digest) {
        return fail("sing-box binary digest cannot be computed: " + kernel.string() + " is larger than " +
                    std::to_string(kKernelBinaryLimit) + " bytes");
    }
    verified.sha256 = std::move(**digest);
    if (!kernel_digest_matches(*expected, verified.sha256)) {
        return fail("sing-box binary digest mismatch: " + kernel.string() + " has " + verified.sha256 + ", " +
                    manifest_path.string() + " expects " + shown(*expected));
    }
    verified.file = std::move(*file);
    return verified;
}

}  // namespace pyrrox::kernel_process
