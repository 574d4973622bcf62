#include "commands/program_routing/program_dialogs.h"

#include <nlohmann/json.hpp>

#include "commands/program_routing/chosen_program_paths.h"
#include "commands/program_routing/program_routing_job.h"
#include "foundation/program_path.h"
#include "foundation/thread.h"
#include "platform/firewall.h"
#include "platform/message_box.h"
#include "platform/process_calls.h"
#include "vocabulary/utf16.h"

namespace pyrrox::commands::program_routing {
namespace {

namespace com = platform::com;

constexpr const char* kMainWindow = "main";
constexpr const char* kInvalidDialogText = "program_rules_invalid_dialog_text";
constexpr const char* kDialogFailed = "program_rules_dialog_failed";
constexpr const char* kDialogUnavailable = "program_rules_dialog_unavailable";
constexpr std::size_t kMaxInitialDirectoryUnits = 32767;

// Surrounding white space as a page's text may carry it.
std::string_view trim_white_space(std::string_view text) {
    auto is_space = [](std::string_view rest, bool front) -> std::size_t {
        static constexpr std::string_view kWide[] = {"\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\xA9"};
        if (rest.empty()) return 0;
        const char c = front ? rest.front() : rest.back();
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        for (std::string_view wide : kWide) {
            if (front ? rest.starts_with(wide) : rest.ends_with(wide)) return wide.size();
        }
        return 0;
    };
    while (std::size_t n = is_space(text, true)) text.remove_prefix(n);
    while (std::size_t n = is_space(text, false)) text.remove_suffix(n);
    return text;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive_at(std::string_view path, std::size_t at) {
    return path.size() >= at + 2 && ((path[at] | 0x20) >= 'a' && (path[at] | 0x20) <= 'z') && path[at + 1] == ':';
}

// A drive letter with a separator, a UNC path, or a verbatim or device prefix.
bool is_absolute_windows_path(std::string_view path) {
    if (is_drive_at(path, 0)) return path.size() >= 3 && is_separator(path[2]);
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// Where a path's root ends, its separator included when it has one: "C:\",
// "\\srv\share\", "\\?\C:\", "\\?\UNC\srv\share\", "\\.\device\".
std::size_t root_length(std::string_view path) {
    auto after_components = [&](std::size_t at, int components) {
        for (int i = 0; i < components; ++i) {
            while (at < path.size() && !is_separator(path[at])) ++at;
            if (i + 1 < components && at < path.size()) ++at;
        }
        return at < path.size() ? at + 1 : at;
    };
    if (is_drive_at(path, 0)) return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
        if (path[2] == '?' && path.substr(4, 4) == "UNC\\") return after_components(8, 2);
        return after_components(4, 1);
    }
    return after_components(2, 2);
}

// The folder above a path as written (its last component and the separators
// before it dropped), none at its root.
std::optional<std::string> parent_folder(std::string_view path) {
    const std::size_t root = root_length(path);
    std::size_t end = path.size();
    while (end > root && is_separator(path[end - 1])) --end;
    if (end <= root) return std::nullopt;
    while (end > root && !is_separator(path[end - 1])) --end;
    while (end > root && is_separator(path[end - 1])) --end;
    return std::string(path.substr(0, end));
}

bool is_existing_folder(const std::string& path) {
    auto attributes = platform::winproc::get_file_attributes(path);
    return attributes && (*attributes & platform::winproc::kFileAttributeDirectory) != 0;
}

// COM joined on this thread: every exit releases the dialog first, then
// leaves COM once.
struct DialogScope {
    std::unique_ptr<com::FileOpenDialog> dialog;
    ~DialogScope() {
        dialog.reset();
        com::co_uninitialize();
    }
};

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

Result<void> validate_dialog_text(std::string_view text, std::size_t limit) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return fail(kInvalidDialogText);
    std::size_t scalars = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++scalars;  // a byte that begins a character
    }
    if (scalars > limit) return fail(kInvalidDialogText);
    return success();
}

void set_dialog_initial_folder(com::FileOpenDialog& dialog, const std::optional<std::string>& initial) {
    if (!initial) return;
    const std::string_view trimmed = trim_white_space(*initial);
    if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return;
    if (utf16::from_utf8(trimmed).size() > kMaxInitialDirectoryUnits) return;
    if (!is_absolute_windows_path(trimmed)) return;
    // The nearest existing folder, from the path itself upwards, as the
    // system finds it; the shell gets that folder in its canonical form, or as
    // written when it has none (a ".." above the root, a name the canonical
    // form refuses).
    std::optional<std::string> folder(trimmed);
    while (folder && !is_existing_folder(*folder)) folder = parent_folder(*folder);
    if (!folder) return;
    if (auto canonical = normalize_program_path(*folder, false)) folder = *canonical;
    std::unique_ptr<com::ShellItem> item;
    if (!com::succeeded(com::sh_create_item_from_parsing_name(utf16::from_utf8(*folder), com::kIidIShellItem, &item)) ||
        !item) {
        return;
    }
    (void)dialog.set_folder(*item);
}

Result<std::optional<std::string>> show_program_path_dialog(const ProgramPathDialogRequest& request) {
    if (auto valid = validate_dialog_text(request.title, kDialogTitleLimit); !valid) return valid.failure();
    if (!com::succeeded(com::co_initialize_ex(com::kCoinitApartmentThreaded | com::kCoinitDisableOle1Dde))) {
        return fail(kDialogUnavailable);
    }
    DialogScope scope;
    if (!com::succeeded(com::co_create_instance(com::kClsidFileOpenDialog, com::kClsctxInprocServer,
                                                com::kIidIFileOpenDialog, &scope.dialog)) ||
        !scope.dialog) {
        return fail(kDialogUnavailable);
    }
    auto& dialog = *scope.dialog;
    std::uint32_t options = 0;
    if (!com::succeeded(dialog.get_options(&options))) return fail(kDialogUnavailable);
    if (request.directory) {
        options |= kFolderDialogOptions;
    } else {
        const com::FilterSpec programs[] = {{u".exe", u"*.exe"}};
        if (!com::succeeded(dialog.set_file_types(programs))) return fail(kDialogUnavailable);
        options |= kFileDialogOptions;
    }
    if (!com::succeeded(dialog.set_options(options))) return fail(kDialogUnavailable);
    if (!com::succeeded(dialog.set_title(utf16::from_utf8(request.title)))) return fail(kDialogUnavailable);
    set_dialog_initial_folder(dialog, request.initial_directory);
    const std::uint32_t shown = dialog.show(request.owner);
    if (shown == com::kHresultCancelled) return std::optional<std::string>();
    if (!com::succeeded(shown)) return fail(kDialogFailed);
    std::unique_ptr<com::ShellItem> item;
    if (!com::succeeded(dialog.get_result(&item)) || !item) return fail(kDialogFailed);
    char16_t* name = nullptr;
    if (!com::succeeded(item->get_display_name(com::kSigdnFileSysPath, &name)) || !name) return fail(kDialogFailed);
    const std::u16string units(name);
    com::co_task_mem_free(name);
    item.reset();
    if (!utf16::is_valid_utf16(units)) return fail("program_rules_invalid_path");
    return std::optional<std::string>(utf16::to_utf8(units));
}

std::optional<std::uint64_t> main_window_owner(platform::DesktopShell& shell) {
    if (!shell.window_exists(kMainWindow)) return std::nullopt;
    auto handle = shell.native_handle(kMainWindow);
    if (!handle) return std::nullopt;
    return *handle;
}

Result<std::string> confirm_program_routing(AppHandle& app, const std::string& title, const std::string& message) {
    const auto owner = main_window_owner(app.shell);
    platform::DesktopShell& shell = app.shell;
    return run_program_routing_job(app, [&shell, owner, title, message]() -> Result<std::string> {
        if (auto valid = validate_dialog_text(title, kDialogTitleLimit); !valid) return valid.failure();
        if (auto valid = validate_dialog_text(message, kDialogMessageLimit); !valid) return valid.failure();
        auto answer = platform::message_box(&shell, owner, message, title, kConfirmStyle);
        if (!answer || *answer == 0) return fail(kDialogFailed);
        return std::string(*answer == platform::kIdYes ? "true" : "false");
    });
}

Result<std::string> choose_program_path(AppHandle& app, bool directory, const std::string& title,
                                        const std::optional<std::string>& initial_directory) {
    ProgramPathDialogRequest request{title, initial_directory, main_window_owner(app.shell), directory};
    return run_program_routing_job(app, [request = std::move(request)]() -> Result<std::string> {
        std::optional<Result<std::optional<std::string>>> result;
        try {
            NamedThread dialog_thread("program-file-dialog", [&] { result.emplace(show_program_path_dialog(request)); });
            if (dialog_thread.join() == NamedThread::Outcome::Panicked || !result) return fail(kDialogFailed);
        } catch (const std::system_error&) {
            return fail(kDialogUnavailable);
        }
        if (!*result) return result->failure();
        const auto& chosen = result->value();
        if (!chosen) return std::string("null");
        // The one way a path becomes open to `inspect_program_path`.
        remember_chosen_program_path(*chosen, request.directory);
        return json_text(*chosen);
    });
}

}  // namespace pyrrox::commands::program_routing
