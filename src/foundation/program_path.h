// Windows program paths in the one canonical form that program rules store and
// that kernel identities are hashed from: the rules and the kernel checks sit
// in services that do not use each other, and both must agree byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox {

inline constexpr std::size_t kMaxProgramPathBytes = 32767;

// Characters no path, file name or title may hold: below U+0020 and U+007F to
// U+009F (the latter two bytes long in UTF-8).
bool has_control_character(std::string_view text);

// A full Windows path in its canonical form: "/" as "\", the "\\?\" and
// "\\?\UNC\" prefixes removed, "." and ".." resolved, runs of separators
// folded; a drive root ("C:\") or a share ("\\srv\share") is the root, and a
// path climbing above it is refused. Strict mode is for executables: the path
// must name a file below the root whose name passes the file-name check.
// Letter case is kept. "program_rules_invalid_path" or, in strict mode, the
// file-name check's "program_rules_invalid_filename".
Result<std::string> normalize_program_path(std::string_view text, bool strict);

// An executable file name ("app.exe"), trimmed: 5 to 255 bytes, ending in
// ".exe" in any ASCII case, no control character and none of \/:*?"<>|.
// "program_rules_invalid_filename".
Result<std::string> validate_program_file_name(std::string_view text);

}  // namespace pyrrox
