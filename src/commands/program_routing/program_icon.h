// Program icons for the program-routing page: `get_program_icon` answers the
// icon of an executable as a 32 x 32 PNG in a data URL, or null when there is
// none to show. Recent answers stay in a small process-wide cache keyed by the
// path and the file's size and last-write time, so a changed file is drawn
// again without any invalidation.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "foundation/guarded_value.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

inline constexpr std::size_t kProgramIconCacheCapacity = 128;
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Key "<lower-cased path>:<size>:<modified ns since 1970, 0 before>"; value:
// the data URL, or none for a file without an icon. Failures are not kept.
using ProgramIconEntries = std::map<std::string, std::optional<std::string>>;
// The process's one cache; a holder that fails poisons it for good.
GuardedValue<ProgramIconEntries>& program_icon_cache();

// The cache key of a normalised path and the file's metadata (size in bytes,
// last-write time as a Windows file-time count).
std::string program_icon_cache_key(std::string_view normalised_path, std::uint64_t size, std::uint64_t last_write_time);

// Draws the file's first small icon at 32 x 32 and encodes it: the data URL,
// none when there is nothing to draw (no icon, any GDI failure), or
// "program_rules_icon_limited" when the PNG encoder fails. No lock is held.
Result<std::optional<std::string>> render_program_icon(std::string_view normalised_path);

// 32 x 32 straight-alpha RGBA pixels (4096 bytes) as a PNG (8 bits a channel, no interlace).
Result<std::string> encode_icon_png(std::string_view rgba);

// The blocking work of the command, after the gate: JSON string or null, or a code.
Result<std::string> program_icon_answer(std::string_view path);
Result<std::string> get_program_icon(AppHandle& app, const std::string& path);

}  // namespace pyrrox::commands::program_routing
