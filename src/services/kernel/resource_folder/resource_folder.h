// The resource folder "binaries" beside the executable: the kernel, the seed
// routing rules, the rule-set version manifest and the rule-set files.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::resource_folder {

// With a base folder: its entry "binaries" when that exists (whatever it is: a
// file of that name leaves every resource missing), else the base itself.
// Without one, the same from the running executable's folder: the system's
// error when its path cannot be read, "executable parent directory
// unavailable" when it has no parent.
Result<platform::Path> resolve_resource_binaries_dir(const std::optional<platform::Path>& base);

// The tags of the rule-set files shipped in "sing-box-rule-set" of the resource
// folder: "geosite-…" and "geoip-…" names of regular "<tag>.srs" files. A
// missing folder ships none.
std::set<std::string, std::less<>> list_shipped_rule_sets(const platform::Path& resource_dir);

}  // namespace pyrrox::resource_folder
