// A message box, in the terms of Windows' MessageBoxW(owner, text, caption,
// style). On the simulated machine every call is journalled (dialogs.json:
// whether it had an owner, caption, text, style and the answer; `pyrrox-sim
// dialog show`).
//
// An OK box is answered at once, OK; given the desktop shell it is shown there
// too, a GtkMessageDialog transient for the owner window that does not hold up
// the caller. A Yes/No box waits for its answer: given a shell that has
// someone to ask (the real window), the user's; otherwise the machine's next
// scripted answer (`pyrrox-sim dialog answer message-box yes|no|fail`), "no"
// when none is queued.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_shell.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kMbOk = 0x00000000;
inline constexpr std::uint32_t kMbYesNo = 0x00000004;
inline constexpr std::uint32_t kMbIconWarning = 0x00000030;
inline constexpr std::uint32_t kMbIconInformation = 0x00000040;
inline constexpr std::uint32_t kMbDefButton2 = 0x00000100;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The answer (IDOK, IDYES or IDNO); a failure where MessageBoxW returns 0: the
// machine refuses the call (the fault table's "MessageBoxW", a scripted
// "fail"), cannot journal it, or the shell could not show it. `owner` is the
// owner window's native handle; none: a box without an owner.
Result<int> message_box(DesktopShell* shell, std::optional<std::uint64_t> owner, std::string_view text,
                        std::string_view caption, std::uint32_t style);

}  // namespace pyrrox::platform
