// What a path the user typed or picked is: `inspect_program_path` tells a
// program file from a folder, whether it exists, and which programs lie in
// that folder and below it. It only reads the file system, and its walk is
// bounded in depth, entries, programs and time, so no folder tree can stall
// the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

inline constexpr std::size_t kInspectionMaxDepth = 16;
inline constexpr std::size_t kInspectionMaxEntries = 4096;
inline constexpr std::size_t kInspectionMaxPrograms = 200;
inline constexpr std::chrono::seconds kInspectionTimeBudget{2};

struct ProgramPathInspection {
    std::string directory;
    std::optional<std::string> executable_path;
    std::vector<std::string> executables;
    std::string availability;  // "present", "missing", "limited"
    bool truncated = false;
};

// Compact JSON with the keys directory, executablePath, executables, availability, truncated.
std::string serialize_program_path_inspection(const ProgramPathInspection& inspection);

// The work after the gate; the clock times the walk.
Result<ProgramPathInspection> inspect_program_path_at(std::string_view path, const Clock& clock = system_clock());

// The command: gate, then only a path the user chose in the program dialog
// or a chosen file's folder (chosen_program_paths.h; any other path fails with
// "program path not chosen: path={normalised}"), inspection, JSON.
Result<std::string> inspect_program_path(AppHandle& app, const std::string& path);

}  // namespace pyrrox::commands::program_routing
