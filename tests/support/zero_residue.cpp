/*
 * Looks for what a client left behind on a simulated machine and returns each finding as one line
 * of text. take_machine_picture() records the state to compare with and must run before the client
 * does, or the client's changes become part of it. find_residues() then reads the state anew and
 * passes one list through the checks, which append to it. Some findings are differences from the
 * picture; others, such as own TUN rows, files and listeners, count whatever the picture holds. A
 * read that fails in must() throws instead of adding a line.
 */
#include "support/zero_residue.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/ip_address.h"
#include "foundation/json/enumeration.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/network_state.h"
#include "runtime_state/intent_snapshot.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/state/startup_recovery/data_dir.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "support/background_process.h"

namespace pyrrox::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns a failed read into an exception that names `what`, so a check that could not look is not
// taken for one that found nothing.
template <class T>
T must(Result<T> result, const char* what) {
    if (!result) throw std::runtime_error(std::string("residue check: ") + what + ": " + result.error());
    return std::move(result).value();
}

// Either name is enough, so an adapter whose alias was changed is still known by its description.
bool is_own_tun_adapter(const json& adapter) {
    return windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", "")) ||
           windows_tun_recovery::has_own_tun_prefix(adapter.value("description", ""));
}

std::vector<std::uint32_t> own_tun_indexes(const json& network) {
    // The index ties the tables together: address and route rows are matched to their adapter by
    // these numbers alone.
    std::vector<std::uint32_t> indexes;
    for (const auto& adapter : network["adapters"]) {
        if (is_own_tun_adapter(adapter)) indexes.push_back(adapter.value("index", 0u));
    }
    return indexes;
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Any own TUN address, whatever prefix it carries.
bool is_own_tun_address(const std::string& text) {
    auto address = ip::parse_address(text);
    if (!address) return false;
    // The prefix in the table is not consulted: the address is tried with each of the three
    // lengths, so one listed with /24 is found if any of them fits. Text that is no address is not
    // own.
    for (std::uint8_t prefix : {30, 126, 64}) {
        if (windows_tun_recovery::is_own_tun_unicast(*address, prefix)) return true;
    }
    return false;
}

bool is_own_tun_dns(const std::string& text) {
    auto address = ip::parse_address(text);
    return address && windows_tun_recovery::is_own_tun_dns_address(*address);
}

// The rows of the tables that belong to the adapters that are not the client's TUN.
MachinePicture physical_part(const json& network) {
    MachinePicture picture;
    // Collected first, since the address and route rows are filtered by the indexes of the own
    // adapters. A row whose index no listed adapter has is kept.
    const auto own = own_tun_indexes(network);
    for (const auto& adapter : network["adapters"]) {
        if (!contains(own, adapter.value("index", 0u))) picture.adapters.push_back(adapter);
    }
    for (const auto& row : network["unicast"]) {
        if (!contains(own, row.value("index", 0u))) picture.unicast.push_back(row);
    }
    for (const auto& row : network["routes"]) {
        if (!contains(own, row.value("index", 0u))) picture.routes.push_back(row);
    }
    return picture;
}

std::string route_text(const json& row) {
    return row.value("destination", "") + "/" + std::to_string(row.value("prefixLength", -1)) + " via " +
           row.value("nextHop", "") + " on interface " + std::to_string(row.value("index", 0u));
}

// Rows present in one list and not in the other, compared as whole rows in any order.
void compare_rows(const std::string& what, const json& before, const json& now,
                  const std::function<std::string(const json&)>& name, std::vector<std::string>& residues) {
    // Rows are compared as whole JSON values, so a changed row shows up twice. If adapter 3 goes
    // from `eth0` to `eth1`, the first loop reports `adapter changed or gone: interface 3 (eth0)`
    // and the second `adapter added or changed: interface 3 (eth1)` with the full row behind it.
    // Only presence counts, not how often a row occurs.
    auto missing_from = [](const json& rows, const json& row) {
        return std::find(rows.begin(), rows.end(), row) == rows.end();
    };
    for (const auto& row : before) {
        if (missing_from(now, row)) residues.push_back(what + " changed or gone: " + name(row));
    }
    for (const auto& row : now) {
        if (missing_from(before, row)) residues.push_back(what + " added or changed: " + name(row) + " " + row.dump());
    }
}

std::string raw_text(const std::optional<system_proxy::StoredRegistryValue>& value) {
    return value ? value->serialize() : std::string("absent");
}

// None when the key is not there at all (os error 2).
std::optional<system_proxy::StoredSystemProxySnapshot> read_internet_settings() {
    auto settings = system_proxy::read_internet_settings();
    // Any other failure goes on to must() and throws, so an unreadable key is not mistaken for an
    // absent one.
    if (!settings && settings.failure().os_code == 2) return std::nullopt;
    return must(std::move(settings), "Internet Settings");
}

void check_internet_settings(const std::optional<system_proxy::StoredSystemProxySnapshot>& before_key,
                             std::vector<std::string>& residues) {
    const auto now_key = read_internet_settings();
    // A key that is not there is compared as an empty snapshot, so no key and a key without these
    // values are equal. `none` is a named local because both references below may point to it.
    const system_proxy::StoredSystemProxySnapshot none;
    const auto& before = before_key ? *before_key : none;
    const auto& now = now_key ? *now_key : none;
    using Field = std::optional<system_proxy::StoredRegistryValue> system_proxy::StoredSystemProxySnapshot::*;
    // Pointers to members let one loop compare the six values; a value not in this table is not
    // compared.
    const std::pair<const char*, Field> fields[] = {
        {"ProxyEnable", &system_proxy::StoredSystemProxySnapshot::proxy_enable},
        {"ProxyServer", &system_proxy::StoredSystemProxySnapshot::proxy_server},
        {"ProxyOverride", &system_proxy::StoredSystemProxySnapshot::proxy_override},
        {"AutoConfigURL", &system_proxy::StoredSystemProxySnapshot::auto_config_url},
        {"DefaultConnectionSettings", &system_proxy::StoredSystemProxySnapshot::default_connection_settings},
        {"SavedLegacySettings", &system_proxy::StoredSystemProxySnapshot::saved_legacy_settings},
    };
    for (const auto& [name, field] : fields) {
        if (before.*field != now.*field) {
            residues.push_back(std::string("Internet Settings value ") + name + " differs: before " +
                               raw_text(before.*field) + ", now " + raw_text(now.*field));
        }
    }
    // The lease is no part of the picture: its existence alone is a residue.
    if (must(system_proxy::system_proxy_lease_exists(), "system proxy lease")) {
        residues.push_back("system proxy lease: " + must(system_proxy::system_proxy_lease_path(), "lease path").string());
    }
}

void check_network(const MachinePicture& before, std::vector<std::string>& residues) {
    json network = must(platform::sim::read_network(), "network");
    const auto own = own_tun_indexes(network);
    const bool persistent = network.value("tunAdapterLifetime", "owner") == "persistent";

    for (const auto& adapter : network["adapters"]) {
        const std::string alias = adapter.value("alias", "");
        const std::string where = "interface " + std::to_string(adapter.value("index", 0u)) + " (" + alias + ")";
        for (const char* family : {"2", "23"}) {
            // On a const json, operator[] has no defined result for a missing key, so both levels
            // are tested before they are read.
            if (!adapter.contains("dns") || !adapter["dns"].contains(family)) continue;
            for (const auto& server : adapter["dns"][family]) {
                if (server.is_string() && is_own_tun_dns(server.get<std::string>())) {
                    residues.push_back("own DNS server " + server.get<std::string>() + " on " + where);
                }
            }
        }
        // An own adapter goes with its kernel: the driver takes it away, or,
        // where the driver keeps it, the client's clean-up after the kernel's end.
        if (contains(own, adapter.value("index", 0u))) residues.push_back("own TUN adapter: " + where);
    }
    // Adds detail to the adapter line pushed above; it is asked only with the persistent lifetime
    // and an own adapter still listed.
    if (persistent && !own.empty() && must(windows_tun_recovery::detect_tun_adapter_residue(), "TUN residue")) {
        residues.push_back("own TUN adapter not settled: " +
                           must(windows_tun_recovery::observe_tun_adapter_residue(), "TUN residue").serialize());
    }
    for (const auto& row : network["unicast"]) {
        const std::string address = row.value("address", "");
        // Tested on all interfaces, so an own address that ended up on a physical adapter is found
        // too.
        if (is_own_tun_address(address)) {
            residues.push_back("own address " + address + "/" + std::to_string(row.value("prefixLength", -1)) +
                               " on interface " + std::to_string(row.value("index", 0u)));
        }
    }
    for (const auto& row : network["routes"]) {
        const std::string next_hop = row.value("nextHop", "");
        // The order keeps a route to one line: on the own interface it is reported as such, and
        // only routes elsewhere are tested for a next hop that is the TUN's DNS address.
        if (contains(own, row.value("index", 0u))) {
            residues.push_back("route on own TUN interface: " + route_text(row));
        } else if (is_own_tun_dns(next_hop)) {
            residues.push_back("route through the TUN gateway: " + route_text(row));
        }
    }

    // The same filter as in the picture: own adapters were reported above and do not appear again
    // as added rows.
    MachinePicture now = physical_part(network);
    auto adapter_name = [](const json& a) {
        return "interface " + std::to_string(a.value("index", 0u)) + " (" + a.value("alias", "") + ")";
    };
    compare_rows("adapter", before.adapters, now.adapters, adapter_name, residues);
    compare_rows("address", before.unicast, now.unicast,
                 [](const json& r) {
                     return r.value("address", "") + "/" + std::to_string(r.value("prefixLength", -1)) +
                            " on interface " + std::to_string(r.value("index", 0u));
                 },
                 residues);
    compare_rows("route", before.routes, now.routes, route_text, residues);
}

void check_files(const ResidueScope& scope, std::vector<std::string>& residues) {
    if (system_route::route_state_file_exists()) residues.push_back("route journal: route-state.json");
    auto config = must(kernel_process::kernel_config_paths(), "kernel configuration path");
    if (fs::exists(config)) residues.push_back("kernel configuration: " + config.string());
    auto selected = must(startup_recovery::sing_box_data_dir(), "kernel data folder") /
                    std::string(kernel_process::kSelectedNodeFileName);
    if (fs::exists(selected)) residues.push_back("selected-node file: " + selected.string());

    auto marker_path = must(runtime_host_presence::runtime_host_marker_path(), "marker path");
    // canonical() resolves links and throws when the executable does not exist, so scope must name
    // a real file.
    const std::string host = platform::sim::windows_path(fs::canonical(scope.host_executable));
    auto marker = runtime_host_presence::read_runtime_host_marker(marker_path, host);
    using Kind = runtime_host_presence::RuntimeHostMarkerState::Kind;
    // The two kinds named here pass; whatever else the reader returns is reported, kinds added
    // later included.
    if (marker.kind != Kind::Missing && marker.kind != Kind::DeadOrMismatched) {
        residues.push_back("runtime host marker: " + marker.to_string());
    }

    auto paths = must(runtime_state_store::runtime_state_paths(), "runtime state paths");
    // A missing snapshot is no residue, while one that is there must be readable and say Off.
    if (fs::exists(paths.snapshot)) {
        std::ifstream in(paths.snapshot, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto snapshot = runtime_state::RuntimeSnapshotV2::deserialize(text.str());
        if (!snapshot) {
            residues.push_back("runtime snapshot unreadable: " + snapshot.error());
        } else if (snapshot->runtime_status != runtime_state::RuntimeStatus::Off) {
            // The status value serves as the index into the names, so these must stand in the
            // enumeration's order.
            const auto status = static_cast<std::size_t>(snapshot->runtime_status);
            residues.push_back("runtime snapshot status: " +
                               std::string(pyrrox::json::EnumInfo<runtime_state::RuntimeStatus>::names[status]) + " (" +
                               snapshot->failure_reason.value_or("") + ")");
        }
    }
}

}  // namespace

MachinePicture take_machine_picture() {
    MachinePicture picture = physical_part(must(platform::sim::read_network(), "network"));
    picture.internet_settings = read_internet_settings();
    return picture;
}

std::vector<std::string> find_residues(const MachinePicture& before, const ResidueScope& scope) {
    std::vector<std::string> residues;
    // must() returns by value, so the list lives until the loop ends.
    for (const auto& kernel :
         must(kernel_process::list_managed_core_processes(scope.installation_dir), "kernel processes")) {
        residues.push_back("kernel process: pid " + std::to_string(kernel.pid) + " " + kernel.executable_path);
    }
    // The port number is all that is tested, so a listener of some other program is reported as
    // well.
    for (std::uint16_t port : {22108, 22109, 22110}) {
        if (port_accepts(port)) residues.push_back("listener: 127.0.0.1:" + std::to_string(port));
    }
    check_internet_settings(before.internet_settings, residues);
    check_network(before, residues);
    check_files(scope, residues);
    return residues;
}

// An empty list gives an empty string; otherwise each finding ends with a newline.
std::string describe_residues(const std::vector<std::string>& residues) {
    std::string text;
    for (const auto& residue : residues) text += residue + "\n";
    return text;
}

}  // namespace pyrrox::testing
