#include "services/diagnostics/assembly/core_process_observation.h"

#include <algorithm>
#include <cstring>

#include "foundation/ip_address.h"
#include "services/diagnostics/assembly/snapshot_selectors.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/recovery/kernel_launch/kernel_health.h"

namespace pyrrox::diagnostic_assembly {
namespace {

struct KernelPort {
    std::uint16_t port;
    std::string_view kind;
};
constexpr KernelPort kKernelPorts[] = {{22108, "socks"}, {22109, "http"}, {22110, "api"}};

// The TCP states a kernel connection is listed in: SYN-SENT, ESTABLISHED, TIME-WAIT.
constexpr std::uint32_t kListedStates[] = {3, 5, 11};

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find_first_of("\\/", start);
        const std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty() && piece != ".") components.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return components;
}

// The table's addresses and ports are in network byte order as they lie in memory.
std::uint32_t host_address(std::uint32_t network_order) {
    unsigned char b[4];
    std::memcpy(b, &network_order, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint16_t host_port_of(std::uint32_t port_field) {
    unsigned char b[4];
    std::memcpy(b, &port_field, 4);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t pid) {
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

json::Value port_observation(const KernelPort& port, const std::vector<kernel_process::TcpListenerRow>& listeners,
                             const std::vector<std::uint32_t>& all, const std::vector<std::uint32_t>& current,
                             const std::vector<std::uint32_t>& legacy) {
    json::Value owners = json::Value::array();
    json::Value current_owners = json::Value::array();
    json::Value legacy_owners = json::Value::array();
    json::Value own_owners = json::Value::array();
    json::Value unknown_owners = json::Value::array();
    for (const auto& row : listeners) {
        if (row.port != port.port) continue;
        owners.push_back(row.pid);
        if (contains(current, row.pid)) current_owners.push_back(row.pid);
        if (contains(legacy, row.pid)) legacy_owners.push_back(row.pid);
        (contains(all, row.pid) ? own_owners : unknown_owners).push_back(row.pid);
    }
    return json::Value{{"currentCoreOwnerPids", std::move(current_owners)},
                       {"kind", port.kind},
                       {"legacyCoreOwnerPids", std::move(legacy_owners)},
                       {"listening", !owners.empty()},
                       {"ownerPids", std::move(owners)},
                       {"port", port.port},
                       {"pyrroxOwned", !own_owners.empty()},
                       {"pyrroxOwnerPids", std::move(own_owners)},
                       {"unknownOwnerPids", std::move(unknown_owners)}};
}

json::Value process_object(const kernel_process::ManagedCoreProcess& record,
                           const std::vector<kernel_process::TcpListenerRow>& listeners,
                           std::vector<std::string>& collection_errors) {
    const std::string tag = "kernel-process-" + std::to_string(record.pid);
    bool still_active = false;
    json::Value executable_path = nullptr;
    json::Value creation_time = nullptr;
    if (auto identity = kernel_process::read_running_process_identity(record.pid); !identity) {
        collection_errors.push_back(tag + ": " + identity.error());
    } else if (*identity) {
        if ((*identity)->creation_time == record.creation_time &&
            same_path_components((*identity)->image_path, record.executable_path)) {
            still_active = true;
            executable_path = (*identity)->image_path;
            creation_time = (*identity)->creation_time;
        } else {
            collection_errors.push_back(tag + ": identity changed");
        }
    }

    json::Value connections = json::Value::array();
    if (auto table = kernel_process::read_tcp_owner_table(); !table) {
        collection_errors.push_back("kernel-connections-" + std::to_string(record.pid) + ": " + table.error());
    } else {
        std::vector<ConnectionEntry> entries;
        for (const auto& row : *table) {
            if (row.owning_pid != record.pid || std::find(std::begin(kListedStates), std::end(kListedStates), row.state) ==
                                                    std::end(kListedStates)) {
                continue;
            }
            const std::uint32_t remote = host_address(row.remote_addr);
            if (remote == 0 || (remote >> 24) == 127) continue;
            entries.push_back({ip::format_ipv4(remote), row.state, host_port_of(row.remote_port)});
        }
        for (const auto& entry : sort_connection_entries(std::move(entries))) {
            connections.push_back(
                {{"remoteAddress", entry.remote_address}, {"remotePort", entry.remote_port}, {"state", entry.state}});
        }
    }

    json::Value own_listeners = json::Value::array();
    for (const auto& row : listeners) {
        if (row.pid == record.pid) {
            own_listeners.push_back({{"localAddress", row.address}, {"localPort", row.port}, {"owningPid", row.pid}});
        }
    }
    return json::Value{{"executablePath", std::move(executable_path)},
                       {"kernelKind", record.legacy ? kLegacyXrayKind : kCurrentSingBoxKind},
                       {"pid", record.pid},
                       {"processCreationTime", std::move(creation_time)},
                       {"stillActive", still_active},
                       {"tcpConnections", std::move(connections)},
                       {"tcpListeners", std::move(own_listeners)}};
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

void observe_core_processes(json::Value& snapshot, const std::optional<platform::Path>& resource_dir,
                            std::vector<std::string>& collection_errors) {
    const platform::Path executable = kernel_process::resolve_kernel_binary(resource_dir);
    if (executable.empty()) {
        collection_errors.push_back("kernel-path: current installation directory unavailable");
        snapshot["managedExecutablePath"] = nullptr;
        snapshot["managedExecutableExists"] = nullptr;
    } else {
        snapshot["managedExecutablePath"] = executable.string();
        snapshot["managedExecutableExists"] = static_cast<bool>(platform::file_metadata(executable));
    }

    std::vector<kernel_process::ManagedCoreProcess> inventory;
    if (auto listed = kernel_process::list_managed_core_processes(resource_dir); !listed) {
        collection_errors.push_back("kernel-process-enumeration: " + listed.error());
    } else {
        inventory = std::move(*listed);
    }
    std::vector<std::uint32_t> all_ids;
    for (const auto& record : inventory) all_ids.push_back(record.pid);
    const auto current_ids = select_core_process_ids(inventory, CoreKind::CurrentSingBox);
    const auto legacy_ids = select_core_process_ids(inventory, CoreKind::LegacyXray);

    std::vector<kernel_process::TcpListenerRow> listeners;
    if (auto listed = kernel_process::list_tcp_listeners(); !listed) {
        collection_errors.push_back("tcp-listeners: " + listed.error());
    } else {
        listeners = std::move(listed->rows);
    }

    json::Value observations = json::Value::array();
    for (const auto& port : kKernelPorts) {
        observations.push_back(port_observation(port, listeners, all_ids, current_ids, legacy_ids));
    }
    snapshot["ports"] = select_owned_port_observations(observations);
    snapshot["externalPortConflicts"] = select_external_port_conflicts(observations);
    snapshot["portObservations"] = std::move(observations);

    json::Value processes = json::Value::array();
    for (const auto& record : inventory) processes.push_back(process_object(record, listeners, collection_errors));
    snapshot["singBoxProcesses"] = select_processes_by_kernel_kind(processes, kCurrentSingBoxKind);
    snapshot["legacyXrayProcesses"] = select_processes_by_kernel_kind(processes, kLegacyXrayKind);
    snapshot["xrayProcesses"] = processes;
    snapshot["managedCoreProcesses"] = std::move(processes);
    snapshot["managedCoreScope"] = kernel_launch::kManagedCoreScope;
    snapshot["xrayProcessesCompatibilityScope"] = kXrayProcessesCompatibilityScope;
}

}  // namespace pyrrox::diagnostic_assembly
