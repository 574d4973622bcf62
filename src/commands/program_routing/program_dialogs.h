// The program-routing page's native windows: a Yes/No warning box before an
// action the user must confirm (`confirm_program_routing`), and a file-open
// dialog in which the user picks a program or a folder (`choose_program_path`).
// Both own their window by the main window when there is one, pass the local
// start-up gate first, and keep nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "platform/file_dialog.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

inline constexpr std::size_t kDialogTitleLimit = 200;
inline constexpr std::size_t kDialogMessageLimit = 2000;
inline constexpr std::uint32_t kConfirmStyle = 0x134;            // MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2
inline constexpr std::uint32_t kFolderDialogOptions = 0x2000860;  // pick folders, file system, path must exist, not recent
inline constexpr std::uint32_t kFileDialogOptions = 0x2001840;    // file system, path and file must exist, not recent

// Empty, holding U+0000 or more than `limit` Unicode scalar values (spaces
// count; nothing is trimmed): "program_rules_invalid_dialog_text".
Result<void> validate_dialog_text(std::string_view text, std::size_t limit);

// What the dialog thread is asked to show.
struct ProgramPathDialogRequest {
    std::string title;
    std::optional<std::string> initial_directory;
    std::optional<std::uint64_t> owner;
    bool directory = false;
};

// The chosen path exactly as the shell gave it, none when the user cancelled,
// or an error code. Runs on its own thread: COM is joined and left there.
Result<std::optional<std::string>> show_program_path_dialog(const ProgramPathDialogRequest& request);

// Opens the dialog in the nearest existing folder at or above the page's
// initial directory. Best effort: a text that is blank, holds U+0000, is
// longer than 32,767 UTF-16 units, is no absolute path or is refused by the
// path normaliser, a path with no existing folder above it, and a failing
// shell call each leave the dialog's folder as the shell chooses.
void set_dialog_initial_folder(platform::com::FileOpenDialog& dialog, const std::optional<std::string>& initial);

// The native handle of the window "main", none when it does not exist.
std::optional<std::uint64_t> main_window_owner(platform::DesktopShell& shell);

// The commands, each as one blocking job: JSON `true`/`false`, or the chosen
// path as a JSON string or `null`; failures are the codes of the page's
// contract ("program_rules_background_failed" when the job itself failed).
Result<std::string> confirm_program_routing(AppHandle& app, const std::string& title, const std::string& message);
Result<std::string> choose_program_path(AppHandle& app, bool directory, const std::string& title,
                                        const std::optional<std::string>& initial_directory);

}  // namespace pyrrox::commands::program_routing
