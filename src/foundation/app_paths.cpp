/*
 * Builds paths outward from a folder the platform reports: the known folder, then as a rule the
 * client's folder, a subfolder and a file name. Functions that go through data_folder create the
 * folder on the way, while those that start from client_folder or known_folder only name a path.
 * The first step that fails ends the chain, and its failure is passed on as it is, except where an
 * optional is returned.
 */
#include "foundation/app_paths.h"

#include "platform/known_folders.h"

namespace pyrrox::app_paths {
namespace {

Result<Path> known_folder(Root root) {
    switch (root) {
        case Root::Roaming:
            if (auto path = platform::known_folder_path(platform::KnownFolder::RoamingAppData)) return path;
            return fail("config directory not available");
        case Root::Local:
            if (auto path = platform::known_folder_path(platform::KnownFolder::LocalAppData)) return path;
            return fail("local data directory not available");
        case Root::Common:
            if (auto path = platform::known_folder_path(platform::KnownFolder::ProgramData)) return path;
            return fail("common data directory not available");
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return fail("unknown data folder root");
}

}  // namespace

Result<Path> client_folder(Root root) {
    auto base = known_folder(root);
    if (!base) return base;
    return *base / kClientFolder;
}

Result<Path> ensure_folder(const Path& folder) {
    // Any failure to read metadata, not just absence, leads to the create attempt, and the caller
    // then sees the create's error.
    if (!platform::file_metadata(folder)) {
        if (auto created = platform::create_directories(folder); !created) return created.failure();
    }
    return folder;
}

Result<Path> data_folder(Root root, std::string_view subfolder) {
    auto folder = client_folder(root);
    if (!folder) return folder;
    return ensure_folder(subfolder.empty() ? *folder : *folder / subfolder);
}

Result<Path> data_file(Root root, std::string_view subfolder, std::string_view file_name) {
    auto folder = data_folder(root, subfolder);
    if (!folder) return folder;
    return *folder / file_name;
}

Result<Path> settings_file() { return data_file(Root::Roaming, {}, "settings.json"); }

Result<Path> legacy_settings_file() {
    auto roaming = known_folder(Root::Roaming);
    if (!roaming) return roaming;
    return *roaming / kLegacyClientFolder / "settings.json";
}

Result<Path> node_quality_file() { return data_file(Root::Roaming, {}, "node-quality.json"); }

Result<Path> runtime_data_folder() { return data_folder(Root::Roaming, kRuntimeDataFolder); }

Result<Path> kernel_config_file(bool create_folder) {
    // Both ways give the same path, but only this one touches the disk, so only this one can fail
    // because a folder could not be created.
    if (create_folder) return data_file(Root::Roaming, kRuntimeDataFolder, kKernelConfigFileName);
    auto folder = client_folder(Root::Roaming);
    if (!folder) return folder;
    return *folder / kRuntimeDataFolder / kKernelConfigFileName;
}

Result<Path> private_kernel_folder() {
    auto folder = client_folder(Root::Common);
    if (!folder) return folder;
    return *folder / "kernel";
}

Result<Path> log_folder() {
    auto folder = client_folder(Root::Roaming);
    if (!folder) return folder;
    return *folder / "logs";
}

Result<Path> manual_diagnostics_marker_path() {
    return data_file(Root::Roaming, {}, kManualDiagnosticsMarkerFileName);
}

std::optional<Path> manual_diagnostics_marker_fallback_path() {
    auto folder = client_folder(Root::Common);
    // The reason is dropped here, so a caller learns only that there is no fallback.
    if (!folder) return std::nullopt;
    return *folder / kManualDiagnosticsMarkerFileName;
}

Result<Path> performance_runs_folder() {
    auto roaming = known_folder(Root::Roaming);
    if (!roaming) return roaming;
    // Starts from the known folder because `pyrrox` is a sibling of the client's folder, not a
    // part of it.
    return *roaming / "pyrrox" / "performance-runs";
}

}  // namespace pyrrox::app_paths
