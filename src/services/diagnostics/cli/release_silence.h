// The data of "release-silence": where a release check's log would go, and
// that the release check is not run from here.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_cli {

inline constexpr const char* kReleaseSilenceLogPrefix = "release-silence-check";

// `artifact_path` is null when no log file path was had.
json::Value release_silence_data(const std::string& generated_at, const std::optional<std::string>& artifact_path);

}  // namespace pyrrox::diagnostic_cli
