// The simulated machine's network: network.json, shared by every process on the
// machine. Each IP Helper call is one locked read or one locked change of it.
// Virtual adapters live as long as their owner process; every read and change
// first takes away those whose owner has ended (unless the machine keeps them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ip_helper.h"
#include "platform/sim/faults.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// Address texts in the store ("192.168.1.23", "fe80::1") and the rows' form.
std::optional<net::SockaddrInet> parse_ip(std::string_view text);
std::string ip_text(const net::SockaddrInet& address);
// A GUID as the store keeps it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and back (zero when malformed).
std::string guid_text(const net::Guid& guid);
net::Guid parse_guid(const std::string& text);

// The network as it stands (virtual adapters of ended owners taken away first).
Result<nlohmann::json> read_network();
// Whether the process that created a virtual adapter (its "owner": pid and
// creation time) is still the one running.
bool virtual_adapter_owner_alive(const nlohmann::json& owner);
// Applies `change` under the network's lock; `change` gives whether it changed
// anything. Every table change it makes is journalled through `journal`.
Result<nlohmann::json> change_network(const std::function<bool(nlohmann::json& network)>& change);

// Appends a change to the journal that notifications are made from:
// table "route", "unicast" or "interface"; type 0 parameter change, 1 added, 2 deleted.
void journal(nlohmann::json& network, std::string_view table, int type, const nlohmann::json& row);

// Adapter lookups in a network document; null when absent.
nlohmann::json* adapter_by_index(nlohmann::json& network, std::uint32_t index);
nlohmann::json* adapter_by_luid(nlohmann::json& network, net::NetLuid luid);
net::NetLuid adapter_luid(const nlohmann::json& adapter);

// Adds an adapter (fields as the store keeps them; index, LUID, GUID and MAC
// drawn when absent) and gives its index. Fails with a Win32 status text when
// the index or alias is taken.
Result<std::uint32_t> add_adapter(nlohmann::json& network, nlohmann::json adapter);
// Removes the adapter with everything it carried.
void remove_adapter(nlohmann::json& network, std::uint32_t index);
// Adds a unicast row with the stack's routes it brings; removes one with them.
void add_unicast(nlohmann::json& network, nlohmann::json row);
void remove_unicast(nlohmann::json& network, std::size_t position);

// Loads of the DNS settings library by this process that were not freed yet
// (below zero after a free too many).
std::int64_t iphlpapi_module_references();

// The current time as a file-time count (creation stamps) and in milliseconds (visibility).
std::int64_t file_time_now();
std::int64_t wall_ms_now();

}  // namespace pyrrox::platform::sim

namespace pyrrox::platform::sim {

// Events from outside the network tables, journalled for the processes that
// listen: a WLAN notification, a suspend or resume (power broadcast type).
Result<void> raise_wlan_event(std::uint32_t source, std::uint32_t code, const net::Guid& interface_guid);
Result<void> raise_power_event(std::uint32_t type);

}  // namespace pyrrox::platform::sim
