// The kernel version manifest as the environment section reads it: the
// expected version, `allowInsecureCompatibility`, and the expected SHA-256 of
// "sing-box.exe", nested under `assets` or flat beside `artifact`. Read as
// UTF-8 JSON within `kKernelVersionManifestLimit`; a byte-order mark is no
// JSON. (The launch check's `KernelVersionManifest` reads the per-target
// digest; the built manifest carries both.)
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_environment {

inline constexpr const char* kManifestAssetKey = "sing-box.exe";

struct EnvironmentManifest {
    std::optional<std::string> version;
    std::optional<bool> allow_insecure_compatibility;
    std::optional<std::string> sha256;
};

// Any JSON document: a value that is no object, or an empty one, declares
// nothing. Fails with the parser's message and " at line L column C".
Result<EnvironmentManifest> parse_environment_manifest(std::string_view text);

// The file read and parsed; an I/O failure's own text, a file over the limit
// "<path> is larger than 65536 bytes", invalid UTF-8 its own message.
Result<EnvironmentManifest> read_environment_manifest(const platform::Path& path);

}  // namespace pyrrox::diagnostic_environment
