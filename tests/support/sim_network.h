// Shaping a test machine's network in-process: adapters, routes and faults of
// the simulated IP Helper, in the store's own terms.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"

namespace pyrrox::testing {

// The per-family interface row of an adapter, with its metric.
inline nlohmann::json interface_with_metric(std::uint32_t metric) {
    return {{"metric", metric}, {"automaticMetric", false}, {"nlMtu", 1500}, {"connected", true},
            {"forwardingEnabled", false}, {"disableDefaultRoutes", false}};
}

// A physical-looking adapter: Ethernet, up, dedicated, both families unless `interfaces` says otherwise.
inline nlohmann::json ethernet_adapter(const std::string& alias, std::uint32_t index, std::uint32_t metric = 25) {
    return {{"index", index},
            {"alias", alias},
            {"description", "Realtek PCIe GbE Family Controller"},
            {"ifType", 6},
            {"operStatus", 1},
            {"accessType", 2},
            {"connectionType", 1},
            {"mtu", 1500},
            {"physical", true},
            {"interfaces", {{"2", interface_with_metric(metric)}, {"23", interface_with_metric(metric)}}}};
}

// A TUN adapter (type 53) with the given GUID text ("{...}"), or a random one when empty.
inline nlohmann::json tun_adapter(const std::string& alias, std::uint32_t index, const std::string& guid = "") {
    nlohmann::json a{{"index", index},     {"alias", alias},     {"description", "Pyrrox Tunnel"},
                     {"ifType", 53},       {"operStatus", 1},    {"accessType", 2},
                     {"connectionType", 1}, {"mtu", 9000},
                     {"interfaces", {{"2", interface_with_metric(0)}, {"23", interface_with_metric(0)}}}};
    if (!guid.empty()) a["guid"] = guid;
    return a;
}

// In one change of the network; gives their indexes.
inline std::vector<std::uint32_t> add_adapters(const std::vector<nlohmann::json>& adapters) {
    std::vector<std::uint32_t> indexes;
    auto r = platform::sim::change_network([&](nlohmann::json& network) {
        for (const auto& adapter : adapters) {
            auto added = platform::sim::add_adapter(network, adapter);
            if (!added) throw std::runtime_error(added.error());
            indexes.push_back(*added);
        }
        return true;
    });
    if (!r) throw std::runtime_error(r.error());
    return indexes;
}

inline std::uint32_t add_adapter(const nlohmann::json& adapter) { return add_adapters({adapter}).front(); }

inline nlohmann::json route_entry(std::uint32_t index, const std::string& destination, int prefix_length,
                                  const std::string& next_hop, std::uint32_t metric = 0, std::uint32_t protocol = 3) {
    return {{"index", index},       {"destination", destination}, {"prefixLength", prefix_length},
            {"nextHop", next_hop},  {"metric", metric},           {"protocol", protocol},
            {"origin", 0},          {"validLifetime", 4294967295u}, {"preferredLifetime", 4294967295u},
            {"loopback", false},    {"autoconfigure", false},     {"publish", false},
            {"immortal", false}};
}

inline void add_route(const nlohmann::json& route) {
    auto r = platform::sim::change_network([&](nlohmann::json& network) {
        network["routes"].push_back(route);
        return true;
    });
    if (!r) throw std::runtime_error(r.error());
}

// A unicast address on the adapter with the given on-link prefix length and origins.
inline void add_unicast_address(std::uint32_t index, const std::string& address, int prefix,
                                std::uint32_t prefix_origin = 1, std::uint32_t suffix_origin = 1) {
    auto r = platform::sim::change_network([&](nlohmann::json& network) {
        platform::sim::add_unicast(network, {{"index", index}, {"address", address}, {"prefixLength", prefix},
                                             {"prefixOrigin", prefix_origin}, {"suffixOrigin", suffix_origin},
                                             {"dadState", 4}, {"validLifetime", 4294967295u},
                                             {"preferredLifetime", 4294967295u}, {"skipAsSource", false}});
        return true;
    });
    if (!r) throw std::runtime_error(r.error());
}

// A listening (state 2) row of the simulated TCP owner table.
struct TcpOwnerRow {
    std::uint16_t port = 0;
    std::string address;
    std::uint32_t pid = 0;
    std::uint32_t state = 2;
};

// The rows the simulated owner table shows beside the machine's real sockets,
// replacing those set before.
inline void set_tcp_owner_rows(const std::vector<TcpOwnerRow>& rows) {
    auto r = platform::sim::change_network([&](nlohmann::json& network) {
        network["tcp"] = nlohmann::json::array();
        for (const TcpOwnerRow& row : rows) {
            network["tcp"].push_back(
                {{"state", row.state}, {"localAddress", row.address}, {"localPort", row.port}, {"pid", row.pid}});
        }
        return true;
    });
    if (!r) throw std::runtime_error(r.error());
}

inline void inject_fault(const platform::sim::FaultSpec& spec) {
    auto r = platform::sim::add_fault(spec);
    if (!r) throw std::runtime_error(r.error());
}

inline platform::sim::FaultSpec fault(const std::string& call, platform::sim::FaultKind kind, std::uint32_t status = 0,
                                      const std::string& key = "") {
    platform::sim::FaultSpec spec;
    spec.call = call;
    spec.kind = kind;
    spec.status = status;
    if (!key.empty()) spec.key = key;
    return spec;
}

// One change of the network made by `change`, which may edit it freely.
inline void edit_network(const std::function<void(nlohmann::json&)>& change) {
    auto r = platform::sim::change_network([&](nlohmann::json& network) {
        change(network);
        return true;
    });
    if (!r) throw std::runtime_error(r.error());
}

// The machine's own addresses as a report may not show them: the Ethernet
// adapter's (index 12) addresses but its link-local one (its IPv4 and its
// global IPv6 address) and the gateways of both default routes, the IPv6
// gateway first set to "fe80::77:1", a text no link-local address of the
// adapter begins with (a substring sweep would find "fe80::1" in some).
inline std::vector<std::string> distinct_own_addresses() {
    edit_network([](nlohmann::json& network) {
        for (auto& route : network["routes"]) {
            if (route.value("destination", "") == "::" && route.value("prefixLength", -1) == 0) {
                route["nextHop"] = "fe80::77:1";
            }
        }
    });
    auto network = platform::sim::read_network();
    if (!network) throw std::runtime_error(network.error());
    std::vector<std::string> own;
    for (const auto& row : (*network)["unicast"]) {
        const std::string address = row.value("address", "");
        if (row.value("index", 0u) == 12 && !address.starts_with("fe80:")) own.push_back(address);
    }
    for (const auto& route : (*network)["routes"]) {
        if (route.value("prefixLength", -1) == 0) own.push_back(route.value("nextHop", ""));
    }
    return own;
}

// The adapter with the interface index, inside a network being changed.
inline nlohmann::json& adapter_at(nlohmann::json& network, std::uint32_t index) {
    for (auto& a : network["adapters"]) {
        if (a["index"] == index) return a;
    }
    throw std::runtime_error("no adapter " + std::to_string(index));
}

// How often the fault table saw a call (counted only while an entry names it).
inline std::uint64_t calls_seen(const std::string& call) {
    auto faults = platform::sim::list_faults();
    if (!faults) throw std::runtime_error(faults.error());
    std::uint64_t seen = 0;
    for (const auto& entry : *faults) {
        if (entry.value("call", "") == call) seen += entry.value("seen", std::uint64_t{0});
    }
    return seen;
}

}  // namespace pyrrox::testing
