// The environment section ("environment", place 2), the first of every report
// after its self check: the application version and platform, the five
// resource files, the kernel's reported version and SHA-256 against its
// version manifest, and the security posture. Nine checks, always; the one
// section that touches the machine (file metadata, the manifest, one bounded
// run of "<kernel> version", the kernel's bytes). Never fails.
#pragma once

#include <optional>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/diagnostics/environment/version_probe.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_environment {

inline constexpr const char* kEnvironmentSectionKey = "environment";
inline constexpr const char* kEnvironmentSectionTitle = "Environment";

struct EnvironmentCalls {
    VersionProbeTiming probe;  // the version run's real bound, by default
    // The running program whose folder is searched after the resource folder;
    // none: the process's own executable.
    std::optional<platform::Path> executable;
};

diagnostic_model::DiagnosticSection build_environment_section(const diagnostic_model::RunnerInput& input,
                                                              const EnvironmentCalls& calls = {},
                                                              const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_environment
