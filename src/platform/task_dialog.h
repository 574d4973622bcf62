// A task dialog, in the terms of Windows' TaskDialogIndirect(config, &button,
// nullptr, nullptr) as far as the client uses it: owner, flags, common
// buttons, window title, main instruction, content, custom buttons (a command
// link's text is its title, then "\n" and its note), default button, width in
// dialog units; no icon, radio buttons, verification, footer or callback.
//
// On the simulated machine every call is journalled (dialogs.json
// "taskDialogs": owner present, flags, texts, buttons, default button, width,
// the answer; `pyrrox-sim dialog show`). The answer comes from the dialog host
// (`com::set_dialog_host`, the real window: a modal dialog on the display)
// or, when there is none or it has nobody to ask, from the machine's next
// scripted answer (`pyrrox-sim dialog answer task-dialog <id>|cancel|fail
// <HRESULT>`), IDCANCEL when none is queued. The fault table's
// "TaskDialogIndirect" (key: the window title) fails the call with its status
// (a Win32 error becomes its HRESULT).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pyrrox::platform {

// TASKDIALOG_FLAGS.
inline constexpr std::uint32_t kTdfAllowDialogCancellation = 0x0008;
inline constexpr std::uint32_t kTdfUseCommandLinks = 0x0010;
inline constexpr std::uint32_t kTdfPositionRelativeToWindow = 0x1000;

inline constexpr int kIdCancel = 2;
// What the call answers when the dialog host could not show the dialog.
inline constexpr std::int32_t kTaskDialogEFail = static_cast<std::int32_t>(0x80004005u);

// TASKDIALOG_BUTTON.
struct TaskDialogButton {
    int id = 0;
    std::u16string text;
};

// TASKDIALOGCONFIG, the members the client sets.
struct TaskDialogConfig {
    std::optional<std::uint64_t> owner;  // hwndParent: the owner's native handle
    std::uint32_t flags = 0;
    std::uint32_t common_buttons = 0;
    std::u16string window_title;
    std::u16string main_instruction;
    std::u16string content;
    std::vector<TaskDialogButton> buttons;
    int default_button = 0;
    std::uint32_t width = 0;  // cxWidth, dialog units
};

// The id of the button pressed (IDCANCEL for Esc or the close box), or the
// call's failure as a negative HRESULT.
std::int32_t task_dialog_indirect(const TaskDialogConfig& config);

}  // namespace pyrrox::platform
