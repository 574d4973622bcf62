// The selection, ordering and copying steps the diagnostic system snapshot
// applies to the lists it gathers: managed core process ids by kind, port
// observations owned by a managed core or held by another program, process
// objects by kernel kind, the client's TUN adapters, and TCP connections in
// their order. Pure; malformed input gives an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/assembly/json_item_refs.h"
#include "services/kernel/kernel_process/core_inventory.h"

namespace pyrrox::diagnostic_assembly {

enum class CoreKind { CurrentSingBox, LegacyXray };
inline constexpr std::string_view kCurrentSingBoxKind = "currentSingBox";
inline constexpr std::string_view kLegacyXrayKind = "legacyXray";

// One TCP connection of a managed core, as the snapshot lists it.
struct ConnectionEntry {
    std::string remote_address;  // dotted decimal
    std::uint32_t state = 0;     // the system TCP table's state number
    std::uint16_t remote_port = 0;
    bool operator==(const ConnectionEntry&) const = default;
};

std::vector<std::uint32_t> select_core_process_ids(const std::vector<kernel_process::ManagedCoreProcess>& records,
                                                   CoreKind kind);
// Copies of the objects whose "pyrroxOwned" is the boolean true.
json::Value select_owned_port_observations(const json::Value& items);
// Copies of the objects whose "listening" is true and whose "unknownOwnerPids"
// is a non-empty array.
json::Value select_external_port_conflicts(const json::Value& items);
// Copies of the objects whose "kernelKind" is the string `kind`, byte for byte.
json::Value select_processes_by_kernel_kind(const json::Value& items, std::string_view kind);
// The entries whose name ("name" before "Name") or description
// ("interfaceDescription" before "InterfaceDescription") holds "pyrrox" in any
// ASCII case; the alias is not read.
ValueRefs select_own_tun_adapters(const ValueRefs& entries);
// By state, then remote port, then remote address text.
std::vector<ConnectionEntry> sort_connection_entries(std::vector<ConnectionEntry> entries);

}  // namespace pyrrox::diagnostic_assembly
