// The shell's file-open dialog as COM serves it (CLSID_FileOpenDialog,
// IFileOpenDialog, IShellItem), as far as the client uses it: options, file
// types, title, initial folder, Show, the chosen item's file-system path.
// Calls return their HRESULT. COM's apartment is the thread's own, joined with
// `com::co_initialize_ex` (firewall.h).
//
// On the simulated machine Show journals the dialog (dialogs.json
// "fileDialogs": owner present, options, file types, title, folder, answer,
// and whether the object was released inside its apartment) and takes its
// answer from the dialog host, the desktop shell that puts dialogs on the
// display (a GtkFileChooserDialog; folder and path cross the drive map), or,
// when there is none or it has nobody to ask, from the machine's next
// scripted answer (`pyrrox-sim dialog answer file-open ...`), "cancel" when
// none is queued.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/guid.h"

namespace pyrrox::platform::com {

// CLSID_FileOpenDialog, IID_IFileOpenDialog, IID_IShellItem.
inline constexpr Guid kClsidFileOpenDialog{0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
inline constexpr Guid kIidIFileOpenDialog{0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
inline constexpr Guid kIidIShellItem{0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

inline constexpr std::uint32_t kCoinitDisableOle1Dde = 0x4;
// HRESULT_FROM_WIN32(ERROR_CANCELLED): the user cancelled the dialog.
inline constexpr std::uint32_t kHresultCancelled = 0x800704C7;
inline constexpr std::uint32_t kEFail = 0x80004005;

// FILEOPENDIALOGOPTIONS.
inline constexpr std::uint32_t kFosPickFolders = 0x20;
inline constexpr std::uint32_t kFosForceFileSystem = 0x40;
inline constexpr std::uint32_t kFosPathMustExist = 0x800;
inline constexpr std::uint32_t kFosFileMustExist = 0x1000;
inline constexpr std::uint32_t kFosDontAddToRecent = 0x2000000;
inline constexpr std::uint32_t kFosStrictFileTypes = 0x4;
// The options a new dialog starts with, as the shell's open dialog has them.
inline constexpr std::uint32_t kFosDefaultOpen = 0x1808;  // NOCHANGEDIR, PATHMUSTEXIST, FILEMUSTEXIST

// SIGDN_FILESYSPATH.
inline constexpr std::uint32_t kSigdnFileSysPath = 0x80058000;

// COMDLG_FILTERSPEC.
struct FilterSpec {
    std::u16string name;
    std::u16string spec;
};

// IShellItem: one item of the shell's namespace (here: a file-system path).
class ShellItem {
public:
    // GetDisplayName: a NUL-terminated UTF-16 name the caller frees with
    // co_task_mem_free.
    std::uint32_t get_display_name(std::uint32_t sigdn, char16_t** name) const;

private:
    friend class FileOpenDialog;
    friend std::uint32_t sh_create_item_from_parsing_name(std::u16string_view, const Guid&, std::unique_ptr<ShellItem>*);
    std::u16string path_;
};

// IFileOpenDialog. Releasing the object (its destructor) is its end.
class FileOpenDialog {
public:
    FileOpenDialog();
    ~FileOpenDialog();
    FileOpenDialog(const FileOpenDialog&) = delete;
    FileOpenDialog& operator=(const FileOpenDialog&) = delete;

    std::uint32_t get_options(std::uint32_t* options) const;
    std::uint32_t set_options(std::uint32_t options);
    std::uint32_t set_file_types(std::span<const FilterSpec> types);
    std::uint32_t set_title(std::u16string_view title);
    std::uint32_t set_folder(const ShellItem& folder);
    // Show(owner): S_OK once the user chose, kHresultCancelled when cancelled.
    std::uint32_t show(std::optional<std::uint64_t> owner);
    std::uint32_t get_result(std::unique_ptr<ShellItem>* item) const;

private:
    std::uint32_t options_ = kFosDefaultOpen;
    std::vector<FilterSpec> types_;
    std::u16string title_;
    std::optional<std::u16string> folder_;
    std::optional<std::uint64_t> owner_;
    bool shown_ = false;
    std::string answer_ = "none";
    std::optional<std::u16string> result_;
};

// CoCreateInstance(CLSID_FileOpenDialog, nullptr, clsctx, IID_IFileOpenDialog).
std::uint32_t co_create_instance(const Guid& clsid, std::uint32_t clsctx, const Guid& iid,
                                 std::unique_ptr<FileOpenDialog>* dialog);
// SHCreateItemFromParsingName(path, nullptr, IID_IShellItem): the item of an
// existing file-system path (HRESULT_FROM_WIN32(2 or 3) otherwise).
std::uint32_t sh_create_item_from_parsing_name(std::u16string_view path, const Guid& iid,
                                               std::unique_ptr<ShellItem>* item);
// CoTaskMemFree.
void co_task_mem_free(void* memory);

// The desktop shell that puts this process's dialogs on the display; none
// (the default): nobody sits at the machine. Set by the window's process
// while its shell lives.
void set_dialog_host(DesktopShell* shell);

}  // namespace pyrrox::platform::com

namespace pyrrox::platform::sim {
// The CoTaskMemAlloc blocks this process has not freed yet (for tests).
std::int64_t co_task_outstanding_allocations();
}  // namespace pyrrox::platform::sim
