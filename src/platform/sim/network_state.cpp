/*
 * Keeps a simulated machine's network tables in one JSON document and derives routes, identifiers
 * and change events from edits to it. Every access goes through change_network, which creates the
 * document on first use, rejects one without its tables, drops adapters of ended owners and then
 * runs the caller's callback. The add and remove functions edit the document they are handed, so
 * their work is kept only when the callback that called them reports a change. Each row they add
 * or remove also goes to journal, which numbers it with the shared revision counter.
 */
#include "platform/sim/network_state.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/child_process.h"
#include "platform/random.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

using nlohmann::json;
constexpr const char* kNetworkStore = "network";
// Upper bound on journal length; a listener that falls further behind than this misses the oldest
// events.
constexpr std::size_t kJournalKept = 2000;

std::string hex_byte(unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {kHex[b >> 4], kHex[b & 0xF]};
}

// A random (version 4) GUID.
Result<std::string> random_guid_text() {
    auto bytes = random_bytes(16);
    if (!bytes) return bytes.failure();
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), bytes->data(), 16);
    net::Guid g;
    // The fields are assembled with shifts rather than copied, so the text does not depend on the
    // host's byte order.
    g.data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    g.data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    // The top four bits of this field carry the version, so they are forced to 4: a random byte
    // 0xAB becomes 0x4B.
    g.data3 = static_cast<std::uint16_t>(((b[6] & 0x0F) | 0x40) << 8 | b[7]);
    std::copy(b.begin() + 8, b.end(), g.data4.begin());
    // The top two bits must be binary 10, the standard variant: 0x12 becomes 0x92 and 0xFF becomes
    // 0xBF.
    g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3F) | 0x80);
    return guid_text(g);
}

// A locally administered unicast MAC.
Result<std::string> random_mac() {
    auto bytes = random_bytes(6);
    if (!bytes) return bytes.failure();
    std::string out;
    for (int i = 0; i < 6; ++i) {
        auto b = static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
        // Only the first byte carries the flags: the lowest bit is cleared for unicast and the
        // next one set for locally administered, so 0xFF becomes 0xFE and 0x01 becomes 0x02.
        if (i == 0) b = static_cast<unsigned char>((b & 0xFC) | 0x02);
        out += (i ? "-" : "") + hex_byte(b);
    }
    return out;
}

// Settings of one adapter for one address family. The row holds neither index nor family;
// add_adapter and remove_adapter put those into the copy they journal.
json interface_row(std::uint32_t metric, std::uint32_t mtu, bool automatic) {
    return {{"metric", metric}, {"automaticMetric", automatic}, {"nlMtu", mtu}, {"connected", true},
            {"forwardingEnabled", false}, {"disableDefaultRoutes", false}};
}

json unicast(std::uint32_t index, const std::string& address, int prefix_length, std::uint32_t prefix_origin,
             std::uint32_t suffix_origin) {
    return {{"index", index}, {"address", address}, {"prefixLength", prefix_length}, {"prefixOrigin", prefix_origin},
            {"suffixOrigin", suffix_origin}, {"dadState", net::kDadStatePreferred},
            {"validLifetime", net::kInfiniteLifetime}, {"preferredLifetime", net::kInfiniteLifetime},
            {"skipAsSource", false}, {"created", file_time_now()}};
}

// Builds a route that never expires. Only management routes are marked immortal; those from
// stack_routes use the local protocol and are not.
json route(std::uint32_t index, const std::string& destination, int prefix_length, const std::string& next_hop,
           std::uint32_t metric, std::uint32_t protocol) {
    return {{"index", index}, {"destination", destination}, {"prefixLength", prefix_length}, {"nextHop", next_hop},
            {"metric", metric}, {"protocol", protocol}, {"origin", net::kRouteOriginManual},
            {"validLifetime", net::kInfiniteLifetime}, {"preferredLifetime", net::kInfiniteLifetime},
            {"loopback", false}, {"autoconfigure", false}, {"publish", false}, {"immortal", protocol == net::kProtoNetMgmt}};
}

// A link-local address from the MAC (modified EUI-64), as the stack forms it.
std::string link_local_from_mac(const std::string& mac) {
    unsigned b[6] = {};
    std::sscanf(mac.c_str(), "%x-%x-%x-%x-%x-%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    char text[64];
    // The universal/local bit is flipped and ff:fe goes in the middle: 02-11-22-33-44-55 gives
    // fe80::11:22ff:fe33:4455. The byte after fe needs its padding, since 05 printed as 5 would
    // turn the group fe05 into fe5.
    std::snprintf(text, sizeof text, "fe80::%x:%xff:fe%02x:%x", ((b[0] ^ 0x02) << 8) | b[1], b[2], b[3], (b[4] << 8) | b[5]);
    // Parsing and printing again gives the canonical spelling, for example when the first group
    // after fe80:: is zero. Addresses and routes are compared as text, so the spelling matters.
    return ip_text(*parse_ip(text));
}

// Builds the starting document: a loopback at index 1 and an Ethernet adapter at index 12. The
// GUIDs and the MAC are random, so two calls give different machines, and any failure to draw them
// is passed on before anything is built.
Result<json> fresh_network() {
    auto guid = random_guid_text();
    if (!guid) return guid.failure();
    auto loopback_guid = random_guid_text();
    if (!loopback_guid) return loopback_guid.failure();
    auto mac = random_mac();
    if (!mac) return mac.failure();
    // The counters start just past the adapters built below: index 12 is taken, so 13 is next. The
    // keys of nextNetIndex are interface types in decimal, each with its own count.
    json network{{"schemaVersion", 1},
                 {"nextIndex", 13},
                 {"nextNetIndex", {{"6", 2}, {"24", 1}}},
                 {"tunAdapterLifetime", "owner"},
                 {"adapters", json::array()},
                 {"unicast", json::array()},
                 {"routes", json::array()},
                 {"events", json::array()},
                 {"revision", 0}};
    json loopback{{"index", 1}, {"ifType", net::kIfTypeSoftwareLoopback}, {"netIndex", 0},
                  {"alias", "Loopback Pseudo-Interface 1"}, {"description", "Software Loopback Interface 1"},
                  {"guid", *loopback_guid}, {"mac", ""}, {"mtu", 4294967295u}, {"operStatus", net::kIfOperStatusUp},
                  {"mediaConnectState", 1}, {"accessType", 1}, {"connectionType", 1}, {"hidden", false},
                  {"physical", false}, {"transmitLinkSpeed", 1073741824}, {"dns", {{"2", json::array()}, {"23", json::array()}}},
                  {"interfaces", {{"2", interface_row(75, 4294967295u, true)}, {"23", interface_row(75, 4294967295u, true)}}}};
    json ethernet{{"index", 12}, {"ifType", net::kIfTypeEthernet}, {"netIndex", 1}, {"alias", "Ethernet"},
                  {"description", "Intel(R) Ethernet Connection I219-LM"}, {"guid", *guid}, {"mac", *mac}, {"mtu", 1500},
                  {"operStatus", net::kIfOperStatusUp}, {"mediaConnectState", 1}, {"accessType", 2},
                  {"connectionType", 1}, {"hidden", false}, {"physical", true}, {"transmitLinkSpeed", 1000000000},
                  {"dns", {{"2", {"192.168.1.1"}}, {"23", {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"}}}},
                  {"interfaces", {{"2", interface_row(25, 1500, true)}, {"23", interface_row(25, 1500, true)}}}};
    network["adapters"].push_back(loopback);
    network["adapters"].push_back(ethernet);
    // add_unicast also creates the on-link, host and broadcast routes, which is why only the two
    // default routes are pushed by hand afterwards.
    add_unicast(network, unicast(1, "127.0.0.1", 8, net::kPrefixOriginWellKnown, net::kSuffixOriginWellKnown));
    add_unicast(network, unicast(1, "::1", 128, net::kPrefixOriginWellKnown, net::kSuffixOriginWellKnown));
    add_unicast(network, unicast(12, "192.168.1.23", 24, net::kPrefixOriginDhcp, net::kSuffixOriginDhcp));
    add_unicast(network, unicast(12, "2001:db8:1::23", 64, net::kPrefixOriginRouterAdvertisement, net::kSuffixOriginRandom));
    add_unicast(network, unicast(12, link_local_from_mac(*mac), 64, net::kPrefixOriginWellKnown, net::kSuffixOriginLinkLayerAddress));
    network["routes"].push_back(route(12, "0.0.0.0", 0, "192.168.1.1", 0, net::kProtoNetMgmt));
    network["routes"].push_back(route(12, "::", 0, "fe80::1", 0, net::kProtoNetMgmt));
    network["events"] = json::array();  // a fresh machine has no history to notify
    // The add_unicast calls above advanced the revision; resetting it makes the first later change
    // number 1.
    network["revision"] = 0;
    return network;
}

}  // namespace

// Whether the process that created a virtual adapter is still the one running.
bool virtual_adapter_owner_alive(const json& owner) {
    // The creation time is checked along with the pid because the system can give an ended
    // process's pid to an unrelated one.
    return process_still_running(ProcessIdentity{owner.value("pid", 0u), owner.value("creationTime", std::uint64_t{0})});
}

namespace {

// Takes away virtual adapters whose owner has ended, as a device whose lifetime is its handle.
bool prune_orphans(json& network) {
    // A document without this setting counts as "owner", so pruning is the default.
    if (network.value("tunAdapterLifetime", "owner") == "persistent") return false;
    // Indexes are collected first because remove_adapter erases from the very array being walked.
    // Adapters without an "owner" field, such as the two built-in ones, are left alone.
    std::vector<std::uint32_t> gone;
    for (const auto& adapter : network["adapters"]) {
        if (adapter.contains("owner") && !virtual_adapter_owner_alive(adapter["owner"])) gone.push_back(adapter.value("index", 0u));
    }
    for (auto index : gone) remove_adapter(network, index);
    return !gone.empty();
}

Error network_store_damaged(const std::string& why) {
    return fail("simulated machine network " + store_file(kNetworkStore).string() + " is damaged: " + why);
}

// Checks only the document's outer shape, not the rows. Presence is tested before the lookup
// because operator[] on a const json requires the key to exist.
bool well_formed(const json& network) {
    for (const char* list : {"adapters", "unicast", "routes", "events"}) {
        if (!network.contains(list) || !network[list].is_array()) return false;
    }
    return network.contains("nextIndex") && network["nextIndex"].is_number_integer();
}

std::array<std::uint8_t, 16> masked(const net::SockaddrInet& a, int prefix_length) {
    auto bytes = a.address;
    int total = a.family == net::kAfInet ? 32 : 128;
    for (int bit = prefix_length; bit < total; ++bit) bytes[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    return bytes;
}

// The stack's routes an address brings: on-link prefix, host, and for IPv4 the broadcast.
std::vector<json> stack_routes(const json& row) {
    auto address = parse_ip(row.value("address", ""));
    if (!address) return {};
    int length = row.value("prefixLength", 0);
    std::uint32_t index = row.value("index", 0u);
    bool v4 = address->family == net::kAfInet;
    int total = v4 ? 32 : 128;
    std::string any = v4 ? "0.0.0.0" : "::";
    std::vector<json> routes;
    // With a full-length prefix the on-link route would be identical to the host route below, so
    // it is left out.
    if (length < total) {
        net::SockaddrInet prefix = *address;
        prefix.address = masked(*address, length);
        routes.push_back(route(index, ip_text(prefix), length, any, 256, net::kProtoLocal));
    }
    routes.push_back(route(index, ip_text(*address), total, any, 256, net::kProtoLocal));
    if (v4 && length < 31) {
        net::SockaddrInet broadcast = *address;
        for (int bit = length; bit < 32; ++bit) broadcast.address[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        routes.push_back(route(index, ip_text(broadcast), 32, any, 256, net::kProtoLocal));
    }
    return routes;
}

// Two routes are the same when interface, destination, prefix length and next hop agree; metric
// and protocol do not count. Addresses are compared as text, so both sides need the same spelling,
// which ip_text provides.
bool same_route_key(const json& a, const json& b) {
    return a.value("index", 0u) == b.value("index", 0u) && a.value("destination", "") == b.value("destination", "") &&
           a.value("prefixLength", -1) == b.value("prefixLength", -1) && a.value("nextHop", "") == b.value("nextHop", "");
}

}  // namespace

std::optional<net::SockaddrInet> parse_ip(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    std::string s(text);
    net::SockaddrInet out;
    // A colon occurs in every IPv6 text and in no IPv4 one, so it decides the family. The address
    // bytes stay in network order, and an IPv4 address fills the first four.
    if (s.find(':') == std::string::npos) {
        in_addr v4{};
        if (::inet_pton(AF_INET, s.c_str(), &v4) != 1) return std::nullopt;
        out.family = net::kAfInet;
        std::memcpy(out.address.data(), &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    out.family = net::kAfInet6;
    std::memcpy(out.address.data(), &v6, 16);
    return out;
}

// Gives an empty string for any family other than IPv4 or IPv6. The buffer is sized for the
// longest IPv6 text, which also covers IPv4.
std::string ip_text(const net::SockaddrInet& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == net::kAfInet) ::inet_ntop(AF_INET, address.address.data(), text, sizeof text);
    else if (address.family == net::kAfInet6) ::inet_ntop(AF_INET6, address.address.data(), text, sizeof text);
    return text;
}

std::string guid_text(const net::Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3, g.data4[0],
                  g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

net::Guid parse_guid(const std::string& text) {
    net::Guid g;
    // sscanf writes whole unsigned values, so the parts land here first and are narrowed
    // afterwards. Unless all eleven are read, none is used and the default Guid is returned.
    unsigned d[11] = {};
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
                    &d[7], &d[8], &d[9], &d[10]) == 11) {
        g.data1 = d[0];
        g.data2 = static_cast<std::uint16_t>(d[1]);
        g.data3 = static_cast<std::uint16_t>(d[2]);
        for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d[3 + i]);
    }
    return g;
}

// File time counts 100-nanosecond steps from 1601, so the Unix time is divided down from
// nanoseconds and shifted by the distance between the two epochs. One second after the Unix epoch
// gives 116444736010000000.
std::int64_t file_time_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return 116444736000000000LL + std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
}

// Milliseconds since the Unix epoch from the system clock, which can jump when the clock is set;
// it is not suited to measuring durations.
std::int64_t wall_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<json> change_network(const std::function<bool(json& network)>& change) {
    // The callback can only return a bool, so its own failures are carried out through this
    // variable and checked after the store call returns.
    Result<void> outcome = success();
    auto written = update_store_if(kNetworkStore, [&](json& network) {
        bool fresh = false;
        if (network.empty()) {
            auto made = fresh_network();
            if (!made) {
                outcome = made.failure();
                return false;
            }
            network = *made;
            fresh = true;
        }
        // A damaged store is never rewritten blindly: every call fails until it is mended.
        if (!well_formed(network)) {
            outcome = network_store_damaged("missing tables");
            return false;
        }
        // Pruning comes before the caller's change, so the change never finds an adapter whose
        // owner was already seen to have ended, and the alias of such an adapter is free again.
        bool pruned = prune_orphans(network);
        bool changed = change(network);
        // A new document must be reported as changed even if the caller did nothing; otherwise its
        // random GUIDs and MAC would differ on the next call.
        return fresh || pruned || changed;
    });
    if (!written) return written.failure();
    if (!outcome) return outcome.failure();
    return written;
}

Result<json> read_network() {
    // Goes through the change path so that creation and pruning happen here too. A read can
    // therefore modify the store and add events.
    return change_network([](json&) { return false; });
}

// Records a copy of the row, completed with the adapter's LUID when the adapter can be found.
// Deletions must therefore be journalled while the adapter is still in the document.
void journal(json& network, std::string_view table, int type, const json& given) {
    json row = given;
    if (json* adapter = adapter_by_index(network, row.value("index", 0u)); adapter && !row.contains("luid")) {
        row["luid"] = adapter_luid(*adapter);
    }
    std::uint64_t revision = network.value("revision", std::uint64_t{0}) + 1;
    // The event's sequence number equals the new revision, and the revision keeps rising when old
    // events are dropped, so a number is not reused.
    network["revision"] = revision;
    auto& events = network["events"];
    events.push_back({{"seq", revision}, {"table", table}, {"type", type}, {"row", row}});
    // Drops from the front, oldest first: with 2001 events, one goes.
    if (events.size() > kJournalKept) events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() - kJournalKept));
}

json* adapter_by_index(json& network, std::uint32_t index) {
    // Zero means no interface, and it is also what a row without an index reads as, so it must not
    // match. The pointer returned below is valid only until the adapters array grows or shrinks.
    if (index == 0) return nullptr;
    for (auto& adapter : network["adapters"]) {
        if (adapter.value("index", 0u) == index) return &adapter;
    }
    return nullptr;
}

net::NetLuid adapter_luid(const json& adapter) {
    // The LUID is not stored but computed from type and netIndex, so changing either field changes
    // the adapter's identity.
    return net::make_luid(adapter.value("ifType", 0u), adapter.value("netIndex", 0u));
}

json* adapter_by_luid(json& network, net::NetLuid luid) {
    for (auto& adapter : network["adapters"]) {
        if (adapter_luid(adapter) == luid) return &adapter;
    }
    return nullptr;
}

Result<std::uint32_t> add_adapter(json& network, json adapter) {
    // Zero or a missing index asks for the next free one. A given index must be unused and pushes
    // the counter past itself: with nextIndex at 13, index 20 moves it to 21, while index 5 leaves
    // it.
    std::uint32_t index = adapter.value("index", 0u);
    if (index == 0) {
        index = network.value("nextIndex", 13u);
        network["nextIndex"] = index + 1;
    } else if (adapter_by_index(network, index)) {
        return fail("The object already exists. (os error 5010)", 5010);
    } else if (index >= network.value("nextIndex", 13u)) {
        network["nextIndex"] = index + 1;
    }
    adapter["index"] = index;
    std::string alias = adapter.value("alias", "");
    if (alias.empty()) return fail("The parameter is incorrect. (os error 87)", 87);
    for (const auto& other : network["adapters"]) {
        if (other.value("alias", "") == alias) return fail("The object already exists. (os error 5010)", 5010);
    }
    std::string type = std::to_string(adapter.value("ifType", net::kIfTypeEthernet));
    adapter["ifType"] = adapter.value("ifType", net::kIfTypeEthernet);
    // netIndex is counted separately for each interface type, because it only has to be distinct
    // within a type to keep LUIDs apart. On a fresh machine the first added Ethernet adapter gets
    // 2.
    if (!adapter.contains("netIndex")) {
        std::uint32_t net_index = network["nextNetIndex"].value(type, 0u);
        network["nextNetIndex"][type] = net_index + 1;
        adapter["netIndex"] = net_index;
    }
    if (!adapter.contains("guid")) {
        auto guid = random_guid_text();
        if (!guid) return guid.failure();
        adapter["guid"] = *guid;
    }
    if (!adapter.contains("mac")) {
        auto mac = random_mac();
        if (!mac) return mac.failure();
        adapter["mac"] = *mac;
    }
    json defaults{{"description", alias}, {"mtu", 1500}, {"operStatus", net::kIfOperStatusUp}, {"mediaConnectState", 1},
                  {"accessType", 2}, {"connectionType", 1}, {"hidden", false}, {"physical", false},
                  {"transmitLinkSpeed", 1000000000}, {"dns", {{"2", json::array()}, {"23", json::array()}}}};
    // Only missing fields are filled in, so what the caller gave wins.
    for (auto& [key, value] : defaults.items()) {
        if (!adapter.contains(key)) adapter[key] = value;
    }
    if (!adapter.contains("interfaces")) {
        std::uint32_t mtu = adapter.value("mtu", 1500u);
        adapter["interfaces"] = {{"2", interface_row(25, mtu, true)}, {"23", interface_row(25, mtu, true)}};
    }
    // The adapter goes in before its events are journalled, since journal looks it up to add the
    // LUID.
    network["adapters"].push_back(adapter);
    // The keys are the Windows address family numbers as text, 2 for IPv4 and 23 for IPv6. Each
    // family is reported as an interface of its own, with the number restored in the row.
    for (const char* family : {"2", "23"}) {
        if (adapter["interfaces"].contains(family)) {
            json row = adapter["interfaces"][family];
            row["index"] = index;
            row["family"] = std::stoi(family);
            journal(network, "interface", 1, row);
        }
    }
    return index;
}

// Removes routes, then addresses, then the adapter itself, because each journalled deletion takes
// its LUID from the adapter. An index without an adapter still loses any rows that carry it.
void remove_adapter(json& network, std::uint32_t index) {
    auto& routes = network["routes"];
    // Walking backwards keeps the remaining positions valid, as an erase only shifts the rows
    // after it. The row is copied first because the journal needs it after the erase.
    for (std::size_t i = routes.size(); i-- > 0;) {
        if (routes[i].value("index", 0u) == index) {
            json row = routes[i];
            routes.erase(i);
            journal(network, "route", 2, row);
        }
    }
    auto& rows = network["unicast"];
    // Rows are erased directly rather than through remove_unicast, since every route of this
    // interface is already gone.
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].value("index", 0u) == index) {
            json row = rows[i];
            rows.erase(i);
            journal(network, "unicast", 2, row);
        }
    }
    auto& adapters = network["adapters"];
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i].value("index", 0u) != index) continue;
        for (const char* family : {"2", "23"}) {
            if (adapters[i]["interfaces"].contains(family)) {
                json row = adapters[i]["interfaces"][family];
                row["index"] = index;
                row["family"] = std::stoi(family);
                journal(network, "interface", 2, row);
            }
        }
        // Erased only after both families are journalled; stopping here is enough because
        // add_adapter keeps indexes unique.
        adapters.erase(i);
        break;
    }
}

void add_unicast(json& network, json row) {
    if (!row.contains("created")) row["created"] = file_time_now();
    network["unicast"].push_back(row);
    journal(network, "unicast", 1, row);
    for (json& r : stack_routes(row)) {
        bool exists = false;
        for (const auto& existing : network["routes"]) exists = exists || same_route_key(existing, r);
        if (exists) continue;
        network["routes"].push_back(r);
        journal(network, "route", 1, r);
    }
}

void remove_unicast(json& network, std::size_t position) {
    // The position must lie within the table. The row is copied because it is needed for the event
    // and for deriving its routes after the erase.
    json removed = network["unicast"][position];
    network["unicast"].erase(position);
    journal(network, "unicast", 2, removed);
    // A stack route stays while another address on the interface still brings it.
    std::vector<json> kept;
    for (const auto& other : network["unicast"]) {
        if (other.value("index", 0u) == removed.value("index", 0u)) {
            for (auto& r : stack_routes(other)) kept.push_back(r);
        }
    }
    auto& routes = network["routes"];
    for (const json& r : stack_routes(removed)) {
        bool still = false;
        for (const auto& k : kept) still = still || same_route_key(k, r);
        if (still) continue;
        for (std::size_t i = routes.size(); i-- > 0;) {
            // The protocol check spares a route with the same key that was not made by the stack,
            // such as one added through management.
            if (routes[i].value("protocol", 0u) == net::kProtoLocal && same_route_key(routes[i], r)) {
                json row = routes[i];
                routes.erase(i);
                journal(network, "route", 2, row);
            }
        }
    }
}

}  // namespace pyrrox::platform::sim
