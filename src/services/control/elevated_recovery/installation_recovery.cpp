#include "services/control/elevated_recovery/installation_recovery.h"

#include <cctype>
#include <vector>

#include "platform/file_security.h"
#include "platform/process_calls.h"

namespace pyrrox::elevated_recovery {
namespace {

namespace winproc = platform::winproc;

bool is_root_separator(char c) { return c == '\\' || c == '/'; }

// Absolute in Windows terms: a drive letter with its root folder, the
// verbatim form of one, or a share.
bool is_absolute_windows_text(std::string_view text) {
    if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
        is_root_separator(text[2])) {
        return true;
    }
    if (text.starts_with("\\\\?\\")) return text.size() > 4;  // every verbatim path is absolute
    return text.size() > 2 && is_root_separator(text[0]) && is_root_separator(text[1]);
}

// The last component, "." steps left out: empty for a bare root, ".." for a
// path that ends in a parent step.
std::string last_component(std::string_view text) {
    std::string last;
    std::string name;
    auto flush = [&] {
        if (!name.empty() && name != ".") last = name;
        name.clear();
    };
    for (char c : text) {
        if (is_root_separator(c)) flush();
        else name.push_back(c);
    }
    flush();
    if (last.size() == 2 && last[1] == ':') return {};  // the drive itself
    return last;
}

bool is_plain_folder(std::uint32_t attributes) {
    return (attributes & winproc::kFileAttributeDirectory) != 0 &&
           (attributes & winproc::kFileAttributeReparsePoint) == 0;
}

bool is_regular_file(std::uint32_t attributes) {
    return (attributes & (winproc::kFileAttributeDirectory | winproc::kFileAttributeReparsePoint)) == 0;
}

}  // namespace

Result<std::string> validate_installation_root(std::string_view root) {
    if (!is_absolute_windows_text(root)) return fail(kInstallationRootNotAbsolute);
    const std::string last = last_component(root);
    if (last.empty() || last == "..") return fail(kInstallationRootNotAbsolute);

    // The entry named must itself be a folder: a link in its place could be
    // turned to another folder between this check and the clean-up.
    auto own = winproc::get_file_attributes(root);
    if (!own) return fail(kInstallationDirectoryUnavailable);
    if (!is_plain_folder(*own)) return fail(kInstallationDirectoryUnknown);

    auto handle = winproc::create_file_for_query(root);
    if (!handle) return fail(kInstallationDirectoryUnavailable);
    auto canonical = winproc::get_final_path_name_by_handle(*handle);
    if (!canonical) return fail(kInstallationDirectoryUnavailable);

    auto attributes = winproc::get_file_attributes(*canonical);
    if (!attributes || !is_plain_folder(*attributes)) return fail(kInstallationDirectoryUnknown);
    for (std::string_view name : kGuiExecutableNames) {
        auto file = winproc::get_file_attributes(*canonical + "\\" + std::string(name));
        if (file && is_regular_file(*file)) return std::move(canonical).value();
    }
    return fail(kInstallationDirectoryUnknown);
}

Result<void> confirm_gui_processes_exited(const std::string& directory, InstallerMaintenanceSupervision* supervision,
                                          const NetworkRecoveryServices& services) {
    const std::uint32_t own = services.current_process_id();
    auto done = poll_recovery_wait(services, kGuiExitLimit, [&]() -> Result<bool> {
        if (supervision) {
            if (auto checked = check_installer_maintenance_supervision(*supervision); !checked) {
                return checked.failure();
            }
        }
        for (std::string_view name : kGuiExecutableNames) {
            auto pids = services.find_processes_by_image_path(directory + "\\" + std::string(name));
            if (!pids) return pids.failure();
            for (std::uint32_t pid : *pids) {
                if (pid != own) return false;
            }
        }
        auto host = services.probe_host_owner();
        if (!host) return host.failure();
        return *host == runtime_host_presence::RuntimeHostOwnerState::Available;
    });
    if (!done) return done.failure();
    if (!*done) return fail(kGuiExitUnconfirmed);
    return success();
}

Result<InstallationRecoveryOutcome> run_installation_recovery(std::string_view root,
                                                              InstallerMaintenanceSupervision* supervision,
                                                              const NetworkRecoveryServices& services) {
    auto admin = services.is_running_as_admin();
    if (!admin) return admin.failure();
    if (!*admin) return fail(kInstallationRecoveryNeedsElevation);

    auto canonical = validate_installation_root(root);
    if (!canonical) return canonical.failure();
    // The kernel clean-up names the installation by this system's own path.
    auto directory = platform::path_from_windows_text(*canonical);
    if (!directory) return fail(kInstallationDirectoryUnavailable);

    if (supervision) {
        if (auto entered = enter_installer_maintenance_phase(*supervision, InstallerMaintenancePhase::RuntimeShutdown);
            !entered) {
            return entered.failure();
        }
    }
    if (auto gone = confirm_gui_processes_exited(*canonical, supervision, services); !gone) return gone.failure();

    auto recovery = run_network_recovery(NetworkRecoveryAction::Clear, *directory, true, supervision, services);
    if (!recovery) return recovery.failure();

    InstallationRecoveryOutcome outcome{std::move(recovery).value(), success()};
    outcome.closing_confirmation = confirm_gui_processes_exited(*canonical, nullptr, services);
    return outcome;
}

}  // namespace pyrrox::elevated_recovery
