// A list of candidate paths without two equal entries, for lookups that try
// the same file in several folders and should try each folder once.
#pragma once

#include <vector>

#include "platform/files.h"

namespace pyrrox {

// Equal when their components are equal one by one: "/" and "\" both separate,
// doubled or trailing separators and inner "." components make no difference,
// letters are compared as they are except a drive letter's case.
bool same_path_components(const platform::Path& a, const platform::Path& b);

// Appends `path` unless an equal one is already listed; otherwise drops it.
void push_path_unique(std::vector<platform::Path>& list, platform::Path path);

}  // namespace pyrrox
