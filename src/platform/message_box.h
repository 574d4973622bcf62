// A message box, in the terms of Windows' MessageBoxW(owner, text, caption,
// style). On the simulated machine every call is journalled (dialogs.json:
// whether it had an owner, caption, text, style and the answer; `pyrrox-sim
// dialog show`) and answered at once, OK for the styles this client uses.
// Given the desktop shell, the box is shown there too: a GtkMessageDialog
// transient for the owner window, which does not hold up the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_shell.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kMbOk = 0x00000000;
inline constexpr std::uint32_t kMbIconInformation = 0x00000040;
inline constexpr int kIdOk = 1;

// The answer (kIdOk); a failure when the machine refuses the call (the fault
// table's "MessageBoxW") or cannot journal it. `owner` is the owner window's
// native handle; none: a box without an owner.
Result<int> message_box(DesktopShell* shell, std::optional<std::uint64_t> owner, std::string_view text,
                        std::string_view caption, std::uint32_t style);

}  // namespace pyrrox::platform
