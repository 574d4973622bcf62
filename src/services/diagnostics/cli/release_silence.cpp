/*
 * Wraps the given time and log path in an otherwise fixed JSON object; it runs no check and
 * touches no file, and a missing path is shown as null.
 */
#include "services/diagnostics/cli/release_silence.h"

namespace pyrrox::diagnostic_cli {

json::Value release_silence_data(const std::string& generated_at, const std::optional<std::string>& artifact_path) {
    json::Value data = json::Value::object();
    data["generatedAt"] = generated_at;
    data["mode"] = "native-only";
    data["artifactPath"] = json::or_null(artifact_path);
    data["note"] =
        "Use npm run release:check-silent for release checks; PowerShell release diagnostics are no longer exposed.";
    return data;
}

}  // namespace pyrrox::diagnostic_cli
