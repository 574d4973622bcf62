// Where the environment section finds a resource file: the resource folder,
// its "binaries", the running executable's folder, its "binaries", and within
// each folder the names in the caller's order. An empty resource folder counts
// as none: it would name the working folder, and a kernel left wherever the
// client was started must never be what the report runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace pyrrox::diagnostic_environment {

// The first candidate whose metadata can be read (links followed; a folder
// of that name counts too), or none. `executable` is the running program's
// path; without one, or without a parent, only the resource folders count.
std::optional<platform::Path> find_resource_file(const std::optional<std::string>& resource_dir,
                                                 std::span<const std::string_view> names,
                                                 const std::optional<platform::Path>& executable);

// The same beside the running executable.
std::optional<platform::Path> find_resource_file(const std::optional<std::string>& resource_dir,
                                                 std::span<const std::string_view> names);

}  // namespace pyrrox::diagnostic_environment
