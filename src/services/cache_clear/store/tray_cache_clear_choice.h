// The cache clear the tray menu asks for, on the thread "cache-clear-choice".
// The choice dialog and the operation itself are not part of this build: the
// user is told so in a message box owned by the main window, rather than
// nothing happening.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktop_shell.h"
#include "services/cache_clear/store/cache_clear_source.h"

namespace pyrrox::cache_clear {

inline constexpr std::string_view kCacheClearUnavailableNotice = "cache clear is not available in this build";
inline constexpr std::string_view kCacheClearNoticeCaption = "Pyrrox";

// Shows the notice (MessageBoxW, information icon, OK) owned by `owner`, the
// main window's native handle (none: no owner); clears nothing.
void run_tray_cache_clear_choice(platform::DesktopShell& shell, std::optional<std::uint64_t> owner,
                                 CacheClearSource source);

}  // namespace pyrrox::cache_clear
