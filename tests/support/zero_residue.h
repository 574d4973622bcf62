// Whether a simulated machine is back where it was before the client touched
// it: every residue the client could leave, each found and named. The picture
// is taken before the first connect; the check reads the machine afresh and
// compares, changing nothing (the simulated network's own read still takes
// away adapters whose owner ended, as every reader of the machine does).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "services/network/system_proxy/lease_file.h"

namespace pyrrox::testing {

// What must come back unchanged: the Internet Settings values as stored (none
// when the machine has no Internet Settings key), and every adapter that is not
// the client's TUN with its addresses, routes and DNS servers.
struct MachinePicture {
    std::optional<system_proxy::StoredSystemProxySnapshot> internet_settings;
    nlohmann::json adapters = nlohmann::json::array();
    nlohmann::json unicast = nlohmann::json::array();
    nlohmann::json routes = nlohmann::json::array();
};

// Where the client of the test runs from: the installation folder whose
// kernels count, and the executable the runtime host runs (a marker naming a
// live process of it is a host still there).
struct ResidueScope {
    platform::Path installation_dir;
    platform::Path host_executable;
};

// Throws when the machine cannot be read.
MachinePicture take_machine_picture();

// Each residue as "<what>: <detail>"; empty when there is none. Throws when
// the machine cannot be read, so that an unreadable machine never passes as clean.
std::vector<std::string> find_residues(const MachinePicture& before, const ResidueScope& scope);

// The residues joined one per line, for a failure message.
std::string describe_residues(const std::vector<std::string>& residues);

}  // namespace pyrrox::testing
