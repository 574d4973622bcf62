// Between the executable and the desktop shell module: what the module asks of
// the process that loads it, and its one entry point. The module is built from
// the same tree as the executable; the entry's name carries the interface's
// version, so a module of an older interface is refused rather than called.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop_shell.h"

namespace pyrrox::platform {

struct DesktopShellHost {
    // Names the calling thread in the loading process (its crash reports read it).
    void (*name_thread)(std::string_view name) = nullptr;
    // Starts the same program again with the arguments it passes on.
    std::function<Result<void>()> relaunch;
};

inline constexpr const char* kDesktopShellModuleFile = "pyrrox-desktop-shell.so";
inline constexpr const char* kDesktopShellEntry = "pyrrox_desktop_shell_open_v1";
// Gives the opened shell (the caller owns it), or null with `failure` set.
using DesktopShellEntry = DesktopShell* (*)(const DesktopShellOptions& options, const DesktopShellHost& host,
                                            std::string& failure);

}  // namespace pyrrox::platform
