#include "support/temp_machine.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/known_folders.h"
#include "platform/sim/machine_store.h"
#include "support/processes.h"

namespace pyrrox::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pyrrox-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempMachine::TempMachine() : root_(dir_.path() / "machine") {
    platform::sim::set_machine_root(root_);
    if (auto r = platform::sim::ensure_machine(); !r) throw std::runtime_error(r.error());
}

TempMachine::~TempMachine() {
    // Whatever was started on the machine ends with it: every start through the
    // platform is recorded in its process journal, so a machine without one
    // costs no look at the system's processes.
    std::error_code ec;
    if (std::filesystem::exists(root_ / "processes.json", ec)) end_processes_on_machine(root_);
    platform::sim::set_machine_root({});
}

platform::Path TempMachine::roaming_app_data() const {
    auto path = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!path) throw std::runtime_error(path.error());
    return *path;
}

nlohmann::json TempMachine::store(const std::string& name) const {
    auto content = platform::sim::read_store(name);
    if (!content) throw std::runtime_error(content.error());
    return *content;
}

void TempMachine::set(const std::string& member, const nlohmann::json& value) {
    auto r = platform::sim::update_store("machine", [&](nlohmann::json& m) { m[member] = value; });
    if (!r) throw std::runtime_error(r.error());
}

Environment TempMachine::environment() const {
    // An empty elevation mark: the child must not inherit one from the test runner.
    return {{platform::sim::kRootVariable, root_.string()}, {platform::sim::kElevationVariable, ""}};
}

Environment TempMachine::elevated_environment() const {
    return {{platform::sim::kRootVariable, root_.string()},
            {platform::sim::kElevationVariable, store("machine").value("elevationSecret", "")}};
}

ElevatedHere::ElevatedHere(const TempMachine& machine) {
    for (const auto& [name, value] : machine.elevated_environment()) ::setenv(name.c_str(), value.c_str(), 1);
}

ElevatedHere::~ElevatedHere() { ::unsetenv(platform::sim::kElevationVariable); }

}  // namespace pyrrox::testing
