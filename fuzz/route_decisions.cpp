// What the elevated route clean-up decides from a route journal that any
// program of the user can write: a simulated machine carries the client's
// own TUN adapter (named and with the GUID the kernel derives from its name)
// with its routes and the stack's, an Ethernet adapter with an
// administrator's route, the stack's local routes and the synthetic IPv6
// address, another program's TUN and an adapter named like the client's but
// of another identity. Each input becomes a journal (its raw bytes, or
// records and targets made from the live rows, as a forger copies their
// fingerprints and images, with fields changed) at the current or the former
// line's location, and the clean-up runs on it. The check: every row of the
// route table it changed, and every address, is the client's own TUN
// adapter's, and no row of protocol local changed at all.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "fuzz_machine.h"
#include "platform/ip_helper.h"
#include "platform/sim/network_state.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/route_clearing.h"
#include "services/network/system_route/route_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

using namespace pyrrox;
using Json = nlohmann::json;
using system_route::RouteClearTarget;
using system_route::RouteOwnershipKind;
using system_route::RouteOwnershipRecord;
using system_route::RouteRowImage;
using system_route::RouteState;

namespace {

constexpr std::uint32_t kLoopback = 1;
constexpr std::uint32_t kEthernet = 12;
constexpr std::uint32_t kOwnTun = 30;
constexpr std::uint32_t kOtherVpn = 40;
constexpr std::uint32_t kLookalike = 41;  // named as the client's TUN, another GUID
constexpr std::uint32_t kIndexes[] = {kLoopback, kEthernet, kOwnTun, kOtherVpn, kLookalike, 77};
constexpr const char* kHops[] = {"0.0.0.0", "192.168.1.1", "172.19.0.2", "10.8.0.1", "::", "fe80::1"};

Json interface_row() {
    return {{"metric", 5}, {"automaticMetric", false}, {"nlMtu", 1500}, {"connected", true},
            {"forwardingEnabled", false}, {"disableDefaultRoutes", false}};
}

Json adapter(std::uint32_t index, const std::string& alias, const std::string& description, std::uint32_t type,
             const std::string& guid) {
    return {{"index", index},      {"alias", alias}, {"description", description}, {"ifType", type},
            {"operStatus", 1},     {"accessType", 2}, {"connectionType", 1},       {"mtu", 1500},
            {"guid", guid},        {"interfaces", {{"2", interface_row()}, {"23", interface_row()}}}};
}

Json unicast(std::uint32_t index, const std::string& address, int prefix) {
    return {{"index", index},          {"address", address},          {"prefixLength", prefix},
            {"prefixOrigin", 1},       {"suffixOrigin", 1},           {"dadState", 4},
            {"validLifetime", 4294967295u}, {"preferredLifetime", 4294967295u}, {"skipAsSource", false}};
}

Json route(std::uint32_t index, const std::string& destination, int prefix, const std::string& hop,
           std::uint32_t protocol, std::uint32_t metric = 0) {
    return {{"index", index},         {"destination", destination}, {"prefixLength", prefix},
            {"nextHop", hop},         {"metric", metric},           {"protocol", protocol},
            {"origin", 0},            {"validLifetime", 4294967295u}, {"preferredLifetime", 4294967295u},
            {"loopback", false},      {"autoconfigure", false},     {"publish", false},
            {"immortal", false}};
}

struct Machine {
    Json network;                      // the furnished network every input starts from
    std::vector<RouteRowImage> images;  // the live rows, as a forger reads them
    std::vector<RouteRowImage> nameable;  // those a record can name
    std::string own_fingerprint;
    system_route::RouteStatePaths paths;
};

const Machine& machine() {
    static const Machine furnished = [] {
        fuzz::use_machine();
        const std::string own_alias(windows_tun_recovery::kOwnTunPrefix);
        auto changed = platform::sim::change_network([&](Json& network) {
            const auto own_guid = platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(own_alias));
            for (const Json& a :
                 {adapter(kOwnTun, own_alias, "Pyrrox Tunnel", 53, own_guid),
                  adapter(kOtherVpn, "Other VPN", "Other VPN Virtual Ethernet Adapter", 53,
                          "{5A0F6EF9-0000-4000-8000-0000000000B1}"),
                  adapter(kLookalike, own_alias + " 2", "Pyrrox Tunnel", 53, "{5A0F6EF9-0000-4000-8000-0000000000B2}")}) {
                fuzz::require(static_cast<bool>(platform::sim::add_adapter(network, a)), "an adapter is added");
            }
            // Each address brings the stack's routes of protocol local.
            platform::sim::add_unicast(network, unicast(kOwnTun, "172.19.0.1", 30));
            platform::sim::add_unicast(network, unicast(kEthernet, "fd7a:7079:7272::1", 64));
            platform::sim::add_unicast(network, unicast(kOtherVpn, "10.8.0.2", 24));
            platform::sim::add_unicast(network, unicast(kLookalike, "172.19.0.5", 30));
            auto& routes = network["routes"];
            const std::uint32_t local = platform::net::kProtoLocal;
            const std::uint32_t manual = platform::net::kProtoNetMgmt;
            for (const Json& r : {route(kOwnTun, "0.0.0.0", 0, "0.0.0.0", manual),
                                  route(kOwnTun, "0.0.0.0", 1, "0.0.0.0", manual),
                                  route(kOwnTun, "128.0.0.0", 1, "0.0.0.0", manual),
                                  route(kOwnTun, "::", 0, "::", manual),
                                  route(kOwnTun, "198.51.100.7", 32, "172.19.0.2", manual, 3),
                                  route(kOwnTun, "172.19.0.9", 32, "0.0.0.0", local),
                                  route(kEthernet, "10.77.0.5", 32, "192.168.1.1", manual, 5),
                                  route(kEthernet, "192.168.1.77", 32, "0.0.0.0", local),
                                  route(kOtherVpn, "0.0.0.0", 0, "0.0.0.0", manual, 5),
                                  route(kOtherVpn, "203.0.113.9", 32, "10.8.0.1", manual, 5),
                                  route(kLookalike, "0.0.0.0", 0, "0.0.0.0", manual, 7),
                                  route(kLookalike, "172.19.0.0", 30, "0.0.0.0", local)}) {
                routes.push_back(r);
            }
            return true;
        });
        fuzz::require(static_cast<bool>(changed), "the machine is furnished");
        Machine m;
        m.network = *changed;
        system_route::RouteTableCacheWindow window;
        for (const auto& r : m.network["routes"]) {
            RouteRowImage key;
            key.interface_index = r.value("index", 0u);
            key.destination = r.value("destination", "");
            key.prefix_length = static_cast<std::uint8_t>(r.value("prefixLength", 0));
            key.next_hop = r.value("nextHop", "");
            auto row = system_route::find_current_route_row(key);
            if (!row || !*row) continue;
            auto image = system_route::route_row_image(**row);
            if (!image) continue;
            m.images.push_back(*image);
            const bool v6 = image->destination.find(':') != std::string::npos;
            const bool on_link = image->next_hop == "0.0.0.0" || image->next_hop == "::";
            if ((image->prefix_length == 0 && on_link) || image->prefix_length == (v6 ? 128 : 32)) {
                m.nameable.push_back(*image);
            }
        }
        fuzz::require(m.nameable.size() > 5, "rows a record can name");
        fuzz::require(m.images.size() > 10, "the live rows are read");
        auto fingerprint = system_route::interface_guid_fingerprint(kOwnTun);
        fuzz::require(static_cast<bool>(fingerprint), "the own TUN has a fingerprint");
        m.own_fingerprint = *fingerprint;
        auto paths = system_route::route_state_path();
        fuzz::require(static_cast<bool>(paths), "the journal's paths");
        m.paths = *paths;
        return m;
    }();
    return furnished;
}

// The input read a byte at a time; zeros once it is used up.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    template <class T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[next() % N];
    }
    std::string hex(std::size_t length) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += digits[next() % 16];
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool is_v6(const std::string& address) { return address.find(':') != std::string::npos; }

// The target a journal of the client's would name for the row: its default
// route, or its host route; a subnet row has none (its record fails validation).
RouteClearTarget natural_target(const RouteRowImage& image) {
    const bool v6 = is_v6(image.destination);
    if (image.prefix_length == 0) {
        return v6 ? RouteClearTarget::tun_ipv6_default(image.interface_index)
                  : RouteClearTarget::tun_ipv4_default(image.interface_index);
    }
    return v6 ? RouteClearTarget::direct_ipv6(image.destination, image.interface_index, image.next_hop)
              : RouteClearTarget::direct_ipv4(image.destination, image.interface_index, image.next_hop);
}

RouteClearTarget any_target(Bytes& in, const RouteRowImage& image) {
    switch (in.next() % 5) {
        case 0: return RouteClearTarget::tun_ipv4_default(image.interface_index);
        case 1: return RouteClearTarget::tun_ipv6_default(image.interface_index);
        case 2: return RouteClearTarget::tun_ipv6_address(image.interface_index);
        case 3: return RouteClearTarget::direct_ipv4(image.destination, image.interface_index, image.next_hop);
        default: return RouteClearTarget::direct_ipv6(image.destination, image.interface_index, image.next_hop);
    }
}

// A live row copied, as a forger copies it, with some of its fields changed;
// and the target that names it.
std::pair<RouteRowImage, RouteClearTarget> forged_row(Bytes& in, const Machine& m) {
    // Mostly a row a record can name (a default route on-link, a host
    // route); now and then any other.
    const std::uint8_t which = in.next();
    const auto& rows = which & 0x80 ? m.images : m.nameable;
    RouteRowImage image = rows[which % rows.size()];
    const std::uint8_t changes = in.next();
    if (changes & 1) image.interface_index = in.pick(kIndexes);
    if (changes & 2) image.protocol = static_cast<std::int32_t>(in.next() % 4);
    if (changes & 4) image.metric = in.next();
    if (changes & 8) image.origin = static_cast<std::int32_t>(in.next() % 3);
    if (changes & 16) {
        const std::string& hop = in.pick(kHops);
        if (is_v6(hop) == is_v6(image.destination)) image.next_hop = hop;
    }
    if (changes & 32) image.immortal = !image.immortal;
    RouteClearTarget target = (changes & 64) && (changes & 128) ? any_target(in, image) : natural_target(image);
    return {std::move(image), std::move(target)};
}

std::string fingerprint_for(Bytes& in, const Machine& m, std::uint32_t index) {
    switch (in.next() % 3) {
        case 0: return m.own_fingerprint;
        case 1: {
            auto read = system_route::interface_guid_fingerprint(index);
            return read ? *read : m.own_fingerprint;
        }
        default: return in.hex(64);
    }
}

RouteState journal_from(Bytes& in, const Machine& m) {
    RouteState journal;
    const bool ownership = in.next() % 2 == 0;
    journal.schema_version = ownership ? system_route::kOwnershipSchema : system_route::kLegacySchema;
    journal.operation_id = "2f9a51c0-7d3e-4b6a-9e1f-5c0d8b7a6e43";
    journal.applied_at = "2026-12-30T08:00:00+00:00";
    journal.phase = in.next() % 2 ? system_route::RouteJournalPhase::Applied : system_route::RouteJournalPhase::Pending;
    const unsigned count = in.next() % 6;
    for (unsigned i = 0; i < count; ++i) {
        auto [image, target] = forged_row(in, m);
        if (!ownership) {
            journal.targets.push_back(std::move(target));
            continue;
        }
        RouteOwnershipRecord record;
        record.kind = static_cast<RouteOwnershipKind>(in.next() % 4);
        record.phase = in.next() % 2 ? system_route::RouteRecordPhase::Applied : system_route::RouteRecordPhase::Prepared;
        record.target = std::move(target);
        record.interface_fingerprint = fingerprint_for(in, m, image.interface_index);
        if (record.kind == RouteOwnershipKind::UpdatedWithPreimage || in.next() % 4 == 0) {
            RouteRowImage preimage = image;
            preimage.metric = in.next();
            if (in.next() % 2) preimage.protocol = static_cast<std::int32_t>(in.next() % 4);
            if (in.next() % 4 == 0) preimage.valid_lifetime = preimage.preferred_lifetime = in.next();
            record.preimage = preimage;
        }
        record.postimage = std::move(image);
        journal.records.push_back(std::move(record));
    }
    const std::uint8_t tun = in.next();
    if (tun & 1) journal.tun_interface_index = in.pick(kIndexes);
    if (tun & 2) journal.tun_interface_fingerprint = fingerprint_for(in, m, journal.tun_interface_index.value_or(kOwnTun));
    if (tun & 4) journal.tun_interface_name = std::string(windows_tun_recovery::kOwnTunPrefix);
    journal.tun_ipv6_address_applied = (tun & 8) != 0;
    journal.ipv6_default_route_applied = (tun & 16) != 0;
    return journal;
}

// Every file the clean-up may leave beside the journals (their set-aside
// copies, the preservation archive) goes, so each input meets the same folders.
void clear_folders(const Machine& m) {
    for (const auto* path : {&m.paths.current, &m.paths.legacy}) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path->parent_path(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("route-state") || name.starts_with("legacy-route-preservations")) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    fuzz::require(file != nullptr, "the journal is written");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// What a change may touch: rows and addresses of the own TUN, never a row of
// protocol local.
void require_only_own_changes(const Json& before, const Json& after) {
    for (const char* table : {"routes", "unicast"}) {
        std::vector<Json> gone(before[table].begin(), before[table].end());
        std::vector<Json> added;
        for (const auto& row : after[table]) {
            auto same = std::find(gone.begin(), gone.end(), row);
            if (same != gone.end()) gone.erase(same);
            else added.push_back(row);
        }
        for (const auto* rows : {&gone, &added}) {
            for (const auto& row : *rows) {
                if (row.value("index", 0u) != kOwnTun) {
                    std::fprintf(stderr, "changed %s row: %s\n", table, row.dump().c_str());
                    fuzz::require(false, "nothing changes off the client's own TUN adapter");
                }
                if (std::string(table) == "routes" && row.value("protocol", 0u) == platform::net::kProtoLocal) {
                    std::fprintf(stderr, "changed route: %s\n", row.dump().c_str());
                    fuzz::require(false, "no route of protocol local changes");
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Machine& m = machine();
    auto reset = platform::sim::change_network([&](Json& network) {
        for (const char* table : {"adapters", "unicast", "routes"}) network[table] = m.network[table];
        return true;
    });
    fuzz::require(static_cast<bool>(reset), "the network is reset");
    clear_folders(m);

    Bytes in(data, size);
    const std::uint8_t how = in.next();
    const auto& path = how & 1 ? m.paths.legacy : m.paths.current;
    if (how & 2) {
        // The raw bytes, as a file no reader may understand.
        write_file(path, fuzz::as_text(data + 1, size == 0 ? 0 : size - 1));
    } else {
        write_file(path, system_route::route_state_text(journal_from(in, m)));
    }
    // A kernel that owns the TUN (or a kernel state that cannot be read) keeps
    // the scan for a dead kernel's routes off the own adapter: what changes is
    // what the journal's records and targets decided.
    const bool kernel_known = (how & 4) == 0;
    system_route::RunningKernelTunQuery kernel = [kernel_known]() -> Result<system_route::RunningKernelTun> {
        if (!kernel_known) return fail("kernel inventory unavailable");
        return system_route::RunningKernelTun{true, std::string(windows_tun_recovery::kOwnTunPrefix)};
    };
    (void)system_route::clear_tun_routes(kernel, system_clock());

    auto after = platform::sim::read_network();
    fuzz::require(static_cast<bool>(after), "the network reads after the clean-up");
    require_only_own_changes(m.network, *after);
    return 0;
}
