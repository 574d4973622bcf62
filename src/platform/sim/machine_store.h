// The simulated Windows machine: a folder of JSON stores that every process of
// the client, the stand-in kernel and pyrrox-sim share. Each store is changed
// under its own file lock and replaced durably, so all of them see one machine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::platform::sim {

// Environment variables through which the machine reaches the processes it starts.
inline constexpr const char* kRootVariable = "PYRROX_SIM_ROOT";
inline constexpr const char* kElevationVariable = "PYRROX_SIM_ELEVATION";
inline constexpr const char* kServiceRunVariable = "PYRROX_SIM_SERVICE_RUN";

// The machine's folder: the process override when set, else PYRROX_SIM_ROOT,
// else $XDG_STATE_HOME/pyrrox/sim-machine (~/.local/state/pyrrox/sim-machine).
Path machine_root();
// The machine of a process told of none: $XDG_STATE_HOME/pyrrox/sim-machine
// (~/.local/state/pyrrox/sim-machine).
Path default_machine_root();
// Points this process at another machine. Tests call it before any thread starts.
void set_machine_root(Path root);

// Whether the machine has been created (nothing is created to find out).
bool machine_exists();
// Creates the machine with fresh defaults when it does not exist yet.
Result<void> ensure_machine();

// The store's current content (the machine is created first when absent).
Result<nlohmann::json> read_store(std::string_view store);
// The store's content as its file stands now, read without its lock (a store
// is always replaced whole, so the file is one version of it): for a look
// that must leave no trace on the machine, not even a lock file. A machine
// not made yet gives the store's defaults.
Result<nlohmann::json> peek_store(std::string_view store);
// Applies `change` to the store under its lock and writes the result back.
// Gives the content as written.
Result<nlohmann::json> update_store(std::string_view store, const std::function<void(nlohmann::json&)>& change);
// The same, but the store is written back only when `change` says it changed something.
Result<nlohmann::json> update_store_if(std::string_view store, const std::function<bool(nlohmann::json&)>& change);
// The path of a store's file (which need not exist yet).
Path store_file(std::string_view store);

// Replaces a file of the machine durably (temporary file, flush, rename). The
// machine has its own writer so that it never depends on the system's, which
// is code under test.
Result<void> write_store_file(const Path& target, const std::string& content);

// The simulated user's profile folder, below the root.
Result<Path> user_profile_folder();

}  // namespace pyrrox::platform::sim
