// The kernel's SHA-256 against the digest its resource folder ships in
// `sing-box-version.json`. Every elevated run of the kernel goes through
// `open_verified_kernel_binary` and runs the file it opened and hashed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::string_view kKernelVersionManifestName = "sing-box-version.json";
inline constexpr std::string_view kKernelTarget = "x86_64-pc-windows-msvc";
// Larger manifests are refused unread: the folder is checked, but a reader of
// it never trusts a size.
inline constexpr std::uint64_t kKernelVersionManifestLimit = 64 * 1024;
inline constexpr std::uint64_t kKernelBinaryLimit = 512ULL * 1024 * 1024;

// The object in `sing-box-version.json`: `version` (a string, required),
// `assets` (anything, absent as null) and `sha256` (a string or null); other
// keys are ignored.
struct KernelVersionManifest {
    std::string version;
    json::Value assets;
    std::optional<std::string> sha256;

    // Fails with the JSON reader's message (and position) or the shape's fault.
    static Result<KernelVersionManifest> parse(std::string_view text);

    // The digest the kernel must have: `assets."x86_64-pc-windows-msvc".sha256`
    // when that is a string (a blank one does not fall back), else the top-level
    // `sha256`; nothing when that is absent or blank.
    std::optional<std::string> expected_digest() const;
};

// Whether `actual` (lower-case hex) is the manifest's digest as written: the
// same length, equal ignoring ASCII case.
bool kernel_digest_matches(std::string_view expected, std::string_view actual);

struct VerifiedKernelBinary {
    platform::Path path;
    platform::File file;  // the open file that was hashed: run this one (`LaunchRequest::image`)
    std::string sha256;
};

// Opens the kernel, hashes it through that handle and compares the digest with
// the manifest of the resource folder (the given folder's "binaries" when it
// has one, else the folder; without one, the same beside the running
// executable). Every refusal starts "sing-box binary digest": no manifest, an
// unreadable or malformed one, no expected digest, a kernel that cannot be
// read, a mismatch.
Result<VerifiedKernelBinary> open_verified_kernel_binary(const platform::Path& kernel,
                                                         const std::optional<platform::Path>& resource_dir);

}  // namespace pyrrox::kernel_process
