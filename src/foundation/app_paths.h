// Where the client keeps its files. Every path of the client's own data is
// built here, and every folder that must exist is created by one routine
// (`ensure_folder`), so that no store makes its folders its own way.
//
// The client's folder is `pyrrox-desktop` in each of three known folders: the
// user's roaming application data (settings, node quality, the runtime data
// folder `sing-box`, `program-routing`, `logs`, and `maintenance` with the
// cache-clear state), the user's local application data (the program's caches
// and a `maintenance` of its own for the installer's reports) and the machine's common
// application data (exchanges between processes of several users).
#pragma once

#include <optional>
#include <string_view>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::app_paths {

using Path = platform::Path;

inline constexpr std::string_view kClientFolder = "pyrrox-desktop";
// The runtime data folder in the roaming client folder, and the kernel
// configuration file in it.
inline constexpr std::string_view kRuntimeDataFolder = "sing-box";
inline constexpr std::string_view kKernelConfigFileName = "sing-box-config.json";
// The runtime state's intent and snapshot files in the runtime data folder.
inline constexpr std::string_view kRuntimeIntentFileName = "runtime-intent.json";
inline constexpr std::string_view kRuntimeSnapshotFileName = "runtime-snapshot.json";
inline constexpr std::string_view kManualDiagnosticsMarkerFileName = "manual-diagnostics-active.json";
// The cache clear's folder in the roaming client folder (never the local one,
// whose `pyrrox-desktop` is itself a cache the clear deletes), its state file
// and its lock file.
inline constexpr std::string_view kMaintenanceFolder = "maintenance";
inline constexpr std::string_view kCacheClearStateFileName = "cache-clear-state.json";
inline constexpr std::string_view kCacheClearLockFileName = "cache-clear.lock";
// The former product line's folder in the roaming folder: read, never written.
inline constexpr std::string_view kLegacyClientFolder = "zarodeduv-desktop";

enum class Root { Roaming, Local, Common };

// The client's folder in `root`, e.g. %APPDATA%\pyrrox-desktop; nothing is
// created. Fails with "config directory not available" (roaming), "local data
// directory not available" or "common data directory not available" when the
// system cannot tell the known folder.
Result<Path> client_folder(Root root);

// Creates `folder` with its missing parents unless something of that name
// exists already (a file of that name is left alone), and gives it back.
Result<Path> ensure_folder(const Path& folder);

// A folder inside the client's folder of `root` (empty: the client's folder
// itself), created on demand.
Result<Path> data_folder(Root root, std::string_view subfolder = {});
// A file in such a folder: the folder is created, the file is not.
Result<Path> data_file(Root root, std::string_view subfolder, std::string_view file_name);

// The files and folders of today's users of this module.
Result<Path> settings_file();         // %APPDATA%\pyrrox-desktop\settings.json (folder created)
Result<Path> legacy_settings_file();  // %APPDATA%\zarodeduv-desktop\settings.json (nothing created)
Result<Path> node_quality_file();     // %APPDATA%\pyrrox-desktop\node-quality.json (folder created)
Result<Path> runtime_data_folder();   // %APPDATA%\pyrrox-desktop\sing-box (created)
// %APPDATA%\pyrrox-desktop\sing-box\sing-box-config.json, the configuration the
// host built for its last kernel start: the one place the file's name meets
// its folder. The folder is created unless `create_folder` is false (readers
// that must leave the machine as they found it); the file never is.
Result<Path> kernel_config_file(bool create_folder = true);
// %ProgramData%\pyrrox-desktop\kernel, where the elevated side keeps the copy
// of the configuration the kernel runs. Named only: the kernel launch creates
// it, with a descriptor of its own.
Result<Path> private_kernel_folder();
Result<Path> log_folder();            // %APPDATA%\pyrrox-desktop\logs (not created: writers call ensure_folder)
// %APPDATA%\pyrrox-desktop\manual-diagnostics-active.json, the marker of an
// active manual-diagnostics report (the folder created, the file not).
Result<Path> manual_diagnostics_marker_path();
// The same file name in the common client folder, %ProgramData%\pyrrox-desktop
// (taken from the known folder, never from the environment; nothing is
// created); none when the system cannot tell that folder.
std::optional<Path> manual_diagnostics_marker_fallback_path();
// %APPDATA%\pyrrox\performance-runs, the capture's default output folder (not
// created here: the capture creates it with its own failure text).
Result<Path> performance_runs_folder();

}  // namespace pyrrox::app_paths
