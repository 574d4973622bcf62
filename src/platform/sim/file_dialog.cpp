// The simulated shell's file-open dialog. Show asks the dialog host (the
// window's shell) when there is one with someone to ask, else takes the
// machine's scripted answer; the object journals itself when it is released,
// so the journal shows every dialog, shown or not, and whether it was
// released while its thread still held COM.
#include "platform/file_dialog.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/firewall.h"
#include "platform/sim/dialog_store.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/faults.h"
#include "platform/sim/firewall_store.h"
#include "platform/sim/wfp_store.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

using nlohmann::json;

constexpr std::uint32_t kEInvalidArg = 0x80070057;
// A Win32 error wrapped as an HRESULT: the code sits in the low 16 bits under 0x80070000, so path
// not found, 3, becomes 0x80070003.
constexpr std::uint32_t kHresultFromWin32PathNotFound = 0x80070003;

// Guards the pointer alone. show calls the shell after the lock is released, so an open dialog
// does not block set_dialog_host, but the shell has to outlive a show that already picked it up.
std::mutex g_host_mutex;
DesktopShell* g_host = nullptr;
// Raised by get_display_name and lowered by co_task_mem_free, so it is back at zero once each name
// handed out has been freed.
std::atomic<std::int64_t> g_task_allocations{0};

// Zero tells the caller to carry on; anything else is returned to its own caller at once. The
// entry's status goes out unconverted, so an entry for these calls has to carry the full HRESULT,
// such as 0x80004005.
std::uint32_t dialog_fault_status(std::string_view call, std::string_view key = {}) {
    auto passage = sim::enter_call(call, key);
    if (!passage) return 0x8000FFFF;  // E_UNEXPECTED: the fault table is damaged
    if (passage->is(sim::FaultKind::Fail)) return passage->fault()->status;
    return 0;
}

std::string hresult_text(std::uint32_t hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", hr);
    return text;
}

// The units of a scripted "--units" answer (UTF-16LE bytes in hex).
std::u16string answer_units_of(const std::string& hex) {
    // Text that is not hex gives an empty string, and an odd last byte is dropped. Surrogates are
    // not checked: "3DD8" becomes the single unit 0xD83D, a lone half that an answer given as
    // UTF-8 could not express.
    std::u16string units;
    auto bytes = text::parse_hex(hex);
    if (!bytes) return units;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                              (static_cast<unsigned char>((*bytes)[i + 1]) << 8)));
    }
    return units;
}

}  // namespace

namespace com {

std::uint32_t ShellItem::get_display_name(std::uint32_t sigdn, char16_t** name) const {
    // The fault table is asked before the arguments are checked, here and in the calls below, so
    // an injected status wins over kEPointer.
    if (auto status = dialog_fault_status("IShellItem::GetDisplayName"); status) return status;
    if (!name) return kEPointer;
    if (sigdn != kSigdnFileSysPath) return kEInvalidArg;
    // The caller owns this array and must give it to co_task_mem_free, whose delete[] matches this
    // new[]. The extra unit is for the terminator, which copy() does not write.
    auto* copy = new char16_t[path_.size() + 1];
    path_.copy(copy, path_.size());
    copy[path_.size()] = u'\0';
    ++g_task_allocations;
    *name = copy;
    return kSOk;
}

FileOpenDialog::FileOpenDialog() = default;

// Runs on whichever thread drops the object, and the apartment check below speaks for that thread.
// A failed journal write is discarded because a destructor has no way to report it.
FileOpenDialog::~FileOpenDialog() {
    json types = json::array();
    for (const auto& type : types_) types.push_back({{"name", utf16::to_utf8(type.name)}, {"spec", utf16::to_utf8(type.spec)}});
    (void)sim::journal_dialog("fileDialogs",
                              json{{"call", "IFileOpenDialog"},
                                   {"ownerPresent", owner_.has_value()},
                                   {"options", options_},
                                   {"fileTypes", types},
                                   {"title", utf16::to_utf8(title_)},
                                   {"folder", folder_ ? json(utf16::to_utf8(*folder_)) : json(nullptr)},
                                   {"shown", shown_},
                                   {"answer", answer_},
                                   {"releasedInApartment", sim::com_apartment_joined()}});
}

std::uint32_t FileOpenDialog::get_options(std::uint32_t* options) const {
    if (auto status = dialog_fault_status("IFileOpenDialog::GetOptions"); status) return status;
    if (!options) return kEPointer;
    *options = options_;
    return kSOk;
}

std::uint32_t FileOpenDialog::set_options(std::uint32_t options) {
    if (auto status = dialog_fault_status("IFileOpenDialog::SetOptions"); status) return status;
    // Replaces the whole set, so a caller adding one flag has to read the present ones with
    // get_options first.
    options_ = options;
    return kSOk;
}

std::uint32_t FileOpenDialog::set_file_types(std::span<const FilterSpec> types) {
    if (auto status = dialog_fault_status("IFileOpenDialog::SetFileTypes"); status) return status;
    // Windows allows the file types to be set once.
    if (!types_.empty()) return 0x8000FFFF;
    types_.assign(types.begin(), types.end());
    return kSOk;
}

std::uint32_t FileOpenDialog::set_title(std::u16string_view title) {
    if (auto status = dialog_fault_status("IFileOpenDialog::SetTitle"); status) return status;
    title_ = std::u16string(title);
    return kSOk;
}

std::uint32_t FileOpenDialog::set_folder(const ShellItem& folder) {
    if (auto status = dialog_fault_status("IFileOpenDialog::SetFolder"); status) return status;
    folder_ = folder.path_;
    return kSOk;
}

std::uint32_t FileOpenDialog::show(std::optional<std::uint64_t> owner) {
    owner_ = owner;
    shown_ = true;
    // A choice from an earlier show must not survive one that fails or is cancelled; get_result
    // would otherwise still hand it out.
    result_.reset();
    if (auto status = dialog_fault_status("IFileOpenDialog::Show"); status) {
        answer_ = "fail " + hresult_text(status);
        return status;
    }
    if (DesktopShell* host = sim::dialog_host()) {
        FileDialogSpec spec;
        spec.owner = owner;
        spec.title = utf16::to_utf8(title_);
        spec.pick_folders = (options_ & kFosPickFolders) != 0;
        for (const auto& type : types_) spec.filters.emplace_back(utf16::to_utf8(type.name), utf16::to_utf8(type.spec));
        if (folder_) {
            // A folder that maps to no local path is left out, and the dialog is asked for without
            // a starting folder.
            if (auto local = sim::linux_path(utf16::to_utf8(*folder_))) spec.initial_folder = local->string();
        }
        auto asked = host->ask_file_dialog(spec);
        if (!asked) {
            answer_ = "fail " + hresult_text(kEFail);
            return kEFail;
        }
        // The host has three answers: a failure, handled above; a value, whose missing path means
        // the user cancelled; and success without a value, which falls through to the scripted
        // answer.
        if (*asked) {
            if (!(*asked)->path) {
                answer_ = "cancel";
                return kHresultCancelled;
            }
            // The display's path, in the machine's Windows terms.
            result_ = utf16::from_utf8(sim::windows_path(Path(*(*asked)->path)));
            answer_ = "chosen";
            return kSOk;
        }
    }
    auto scripted = sim::take_scripted_dialog_answer("fileOpen");
    if (!scripted) {
        answer_ = "fail " + hresult_text(kEFail);
        return kEFail;
    }
    // Having no scripted answer counts as a cancel, while failing to take one was reported as
    // kEFail above.
    const json answer = scripted->value_or(json{{"kind", "cancel"}});
    const std::string kind = answer.value("kind", "cancel");
    if (kind == "fail") {
        const auto status = answer.value("status", kEFail);
        answer_ = "fail " + hresult_text(status);
        return status;
    }
    if (kind == "path") result_ = utf16::from_utf8(answer.value("path", ""));
    else if (kind == "units") result_ = answer_units_of(answer.value("units", ""));
    // Tests for a result, not for text: an empty path still counts as chosen, while an unknown
    // kind set nothing and ends as a cancel.
    if (!result_) {
        answer_ = "cancel";
        return kHresultCancelled;
    }
    answer_ = "chosen";
    return kSOk;
}

std::uint32_t FileOpenDialog::get_result(std::unique_ptr<ShellItem>* item) const {
    if (auto status = dialog_fault_status("IFileOpenDialog::GetResult"); status) return status;
    if (!item) return kEPointer;
    if (!result_) return kEFail;  // nothing was chosen
    // Each call makes a new item and leaves result_ in place, so the choice can be fetched
    // repeatedly.
    auto chosen = std::make_unique<ShellItem>();
    chosen->path_ = *result_;
    *item = std::move(chosen);
    return kSOk;
}

std::uint32_t co_create_instance(const Guid& clsid, std::uint32_t clsctx, const Guid& iid,
                                 std::unique_ptr<FileOpenDialog>* dialog) {
    if (auto status = dialog_fault_status("CoCreateInstance", sim::wfp_guid_text(clsid)); status) return status;
    if (!dialog) return kEPointer;
    // The order decides which error shows: without COM on the thread, even an unknown class
    // reports kCoENotInitialized.
    if (!sim::com_apartment_joined()) return kCoENotInitialized;
    if (!(clsid == kClsidFileOpenDialog) || !(clsctx & kClsctxInprocServer)) return kRegdbEClassNotReg;
    if (!(iid == kIidIFileOpenDialog)) return kENoInterface;
    *dialog = std::make_unique<FileOpenDialog>();
    return kSOk;
}

std::uint32_t sh_create_item_from_parsing_name(std::u16string_view path, const Guid& iid,
                                               std::unique_ptr<ShellItem>* item) {
    const std::string text = utf16::to_utf8(path);
    if (auto status = dialog_fault_status("SHCreateItemFromParsingName", text); status) return status;
    if (!item) return kEPointer;
    if (!(iid == kIidIShellItem)) return kENoInterface;
    auto local = sim::linux_path(text);
    std::error_code ec;
    // An error while looking, such as a folder that cannot be searched, also counts as not found.
    if (!local || !std::filesystem::exists(*local, ec)) return kHresultFromWin32PathNotFound;
    auto made = std::make_unique<ShellItem>();
    // Keeps the caller's Windows text instead of the mapped local path, so get_display_name
    // returns the spelling passed in.
    made->path_ = std::u16string(path);
    *item = std::move(made);
    return kSOk;
}

void co_task_mem_free(void* memory) {
    // Null leaves before the count is lowered, otherwise freeing nothing would hide a leaked name.
    if (!memory) return;
    --g_task_allocations;
    delete[] static_cast<char16_t*>(memory);
}

// Passing null removes the host, and later shows use the scripted answers.
void set_dialog_host(DesktopShell* shell) {
    std::lock_guard lock(g_host_mutex);
    g_host = shell;
}

}  // namespace com

namespace sim {
std::int64_t co_task_outstanding_allocations() { return g_task_allocations.load(); }

DesktopShell* dialog_host() {
    std::lock_guard lock(g_host_mutex);
    return g_host;
}
}  // namespace sim

}  // namespace pyrrox::platform
