#include "platform/ip_helper.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/sim/faults.h"
#include "platform/sim/ip_rows.h"
#include "platform/sim/network_state.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform::net {
namespace {

using nlohmann::json;
using sim::FaultKind;


// The store could not be read or changed: the call reports invalid data and the
// reason goes to standard error, since a status has no room for a text.
std::uint32_t store_failure(const Error& error) {
    std::fprintf(stderr, "simulated IP Helper: %s\n", error.message.c_str());
    return kErrorInvalidData;
}

// Steps three characters at a time: two hex digits, then one separator that is skipped whatever it
// is. "0a-1b" is read at offsets 0 and 3 and gives the bytes 10 and 27. Empty text gives no bytes,
// and `std::stoul` throws where it finds no digit to read.
std::vector<std::uint8_t> mac_bytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size() + 1 && i < text.size(); i += 3) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Cuts text that is too long so that the terminator always fits: with N = 4, five UTF-16 units
// become three plus the zero. The limit counts UTF-16 units after conversion, not the UTF-8 bytes
// of `text`.
template <std::size_t N>
void copy_wide(std::array<char16_t, N>& field, const std::string& text) {
    std::u16string wide = utf16::from_utf8(text);
    std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.begin(), n, field.begin());
    field[n] = u'\0';
}

// The "interfaces" object is keyed by the family number in decimal, "2" for IPv4 and "23" for
// IPv6. The key "interfaces" itself must exist, because `[]` on a const json does not create what
// is missing.
bool has_family(const json& adapter, std::uint16_t family) {
    return adapter["interfaces"].contains(std::to_string(family));
}

// The clock is compared at read time, so a delayed row appears by itself without a second write to
// the store. A row created at 1000 with a delay of 500 carries 1500: hidden at 1499, shown from
// 1500 on. Rows without the key are shown at once.
bool visible(const json& row) { return !row.contains("visibleAt") || row["visibleAt"].get<std::int64_t>() <= sim::wall_ms_now(); }

// Builds the row from the adapter's JSON; a key that is absent takes the default given beside it,
// so a sparse adapter description still yields a full row.
MibIfRow2 if_row(const json& a) {
    MibIfRow2 row;
    row.interface_luid = sim::adapter_luid(a);
    row.interface_index = a.value("index", 0u);
    row.interface_guid = sim::parse_guid(a.value("guid", ""));
    copy_wide(row.alias, a.value("alias", ""));
    copy_wide(row.description, a.value("description", ""));
    auto mac = mac_bytes(a.value("mac", ""));
    row.physical_address_length = static_cast<std::uint32_t>(mac.size());
    std::copy(mac.begin(), mac.end(), row.physical_address.begin());
    std::copy(mac.begin(), mac.end(), row.permanent_physical_address.begin());
    row.mtu = a.value("mtu", 0u);
    row.type = a.value("ifType", 0u);
    bool physical = a.value("physical", false);
    // Groups as (Ethernet and physical) ? 14 : 0, so a virtual adapter of Ethernet type still
    // reports 0.
    row.physical_medium_type = row.type == kIfTypeEthernet && physical ? 14 : 0;
    row.access_type = a.value("accessType", 0u);
    row.interface_and_oper_status_flags.hardware_interface = physical;
    row.interface_and_oper_status_flags.connector_present = physical;
    // Only state 1 counts as connected. An adapter that gives no state defaults to 1 here and in
    // `media_connect_state` below, which keeps the flag and the field in agreement.
    row.interface_and_oper_status_flags.not_media_connected = a.value("mediaConnectState", 1u) != 1;
    row.oper_status = a.value("operStatus", 0u);
    row.admin_status = 1;
    row.media_connect_state = a.value("mediaConnectState", 1u);
    row.connection_type = a.value("connectionType", 0u);
    row.transmit_link_speed = row.receive_link_speed = a.value("transmitLinkSpeed", std::uint64_t{0});
    return row;
}

// The caller must have checked `has_family` first: the adapter is const, and looking up an absent
// family with `[]` is not allowed on a const json.
MibIpinterfaceRow interface_row(const json& a, std::uint16_t family) {
    return sim::interface_row_of(a["interfaces"][std::to_string(family)], family, a.value("index", 0u), sim::adapter_luid(a));
}

// An interface named by LUID (when not zero) or by index.
json* find_interface(json& network, NetLuid luid, std::uint32_t index) {
    // The LUID wins when both are set. The pointer leads into `network`, so it must not outlive
    // that document; null means that no adapter matched.
    return luid != 0 ? sim::adapter_by_luid(network, luid) : sim::adapter_by_index(network, index);
}

std::string family_key(std::uint16_t family) { return std::to_string(family); }

// The interface index a row names (resolving its LUID), for the fault table's key.
std::string index_key(NetLuid luid, std::uint32_t index) {
    // Without a LUID the index is already the key, which saves a read of the store.
    if (luid == 0) return std::to_string(index);
    auto network = sim::read_network();
    // A store that cannot be read is not reported from here, as a key has no room for a status.
    // The row's own index stands in, and the call's later access to the store gives the failure.
    if (!network) return std::to_string(index);
    json* adapter = sim::adapter_by_luid(*network, luid);
    // An unknown LUID becomes key "0", so the call still passes the fault table before it reports
    // the missing interface.
    return std::to_string(adapter ? adapter->value("index", 0u) : 0u);
}

// A read call's passage; a damaged table or store gives a status.
struct ReadPass {
    // Kept beside the status because the caller still has to ask it for the fault kinds that
    // `enter` does not handle, such as `NoTable` or `Short`.
    sim::CallPassage passage;
    std::uint32_t status = kNoError;
};
// Turns just two things into a status: a passage that could not be made, and the `Fail` fault.
// Other fault kinds leave `kNoError`, so a caller that wants to honour them must test the passage
// itself. Change calls and the module loader come through here as well as reads.
ReadPass enter(std::string_view call, const std::string& key) {
    ReadPass pass;
    auto passage = sim::enter_call(call, key);
    if (!passage) {
        pass.status = store_failure(passage.failure());
        return pass;
    }
    pass.passage = std::move(*passage);
    if (pass.passage.is(FaultKind::Fail)) pass.status = pass.passage.fault()->status;
    return pass;
}

// A change call: fail before acting, no-effect succeeds without acting,
// effect-then-fail acts and fails, visible-after hides the new rows from readers.
std::uint32_t change(std::string_view call, const std::string& key,
                     const std::function<std::uint32_t(json& network, std::optional<std::int64_t> visible_at)>& act) {
    // The passage is taken before the store is opened for change, so `Fail` and `NoEffect` return
    // without `act` ever running. `NoEffect` therefore also hides errors that `act` would have
    // found, such as a duplicate row.
    auto pass = enter(call, key);
    if (pass.status != kNoError) return pass.status;
    if (pass.passage.is(FaultKind::NoEffect)) return kNoError;
    std::optional<std::int64_t> visible_at;
    // The moment is fixed once, before the change begins, and handed to `act`. It is up to `act`
    // to store it: the create calls do, while the set and delete calls ignore it, so this fault
    // leaves them working as normal.
    if (pass.passage.is(FaultKind::VisibleAfter)) visible_at = sim::wall_ms_now() + pass.passage.fault()->ms;
    std::uint32_t status = kNoError;
    // The callback can only say yes or no, so the exact status travels out through the captured
    // variable. Returning false tells `change_network` that `act` refused.
    auto written = sim::change_network([&](json& network) {
        status = act(network, visible_at);
        return status == kNoError;
    });
    // A store failure takes precedence over what `act` returned, since a status of `kNoError`
    // would mean nothing if the change was not written.
    if (!written) return store_failure(written.failure());
    // The injected status applies only after a change that really succeeded. If `act` refused for
    // a reason of its own, the caller gets that reason instead.
    if (status == kNoError && pass.passage.is(FaultKind::EffectThenFail)) return pass.passage.fault()->status;
    return status;
}

// A table read: fail, no-table (success without a table) and short (NumEntries
// says more rows than the table holds).
template <class Row>
std::uint32_t table_read(std::string_view call, const std::string& key, MibTable<Row>** table,
                         const std::function<void(const json& network, std::vector<Row>& rows)>& collect) {
    // The output pointer is cleared before anything can fail, so a caller that passed a valid
    // pointer finds null after an error. Null is also possible with `kNoError`, through `NoTable`,
    // so success alone does not prove that there is a table.
    if (table == nullptr) return kErrorInvalidParameter;
    *table = nullptr;
    auto pass = enter(call, key);
    if (pass.status != kNoError) return pass.status;
    if (pass.passage.is(FaultKind::NoTable)) return kNoError;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    // Held by a unique_ptr while `collect` runs, so an exception from converting a row does not
    // leak the table. The release at the end passes ownership to the caller.
    auto result = std::make_unique<MibTable<Row>>();
    collect(*network, result->table);
    // The count is taken before the last row is dropped. With three rows and the `Short` fault,
    // `num_entries` says 3 while the vector holds 2; an empty table is left as it is.
    result->num_entries = static_cast<std::uint32_t>(result->table.size());
    if (pass.passage.is(FaultKind::Short) && !result->table.empty()) result->table.pop_back();
    *table = result.release();
    return kNoError;
}

// `kAfUnspec` as the wanted family lets every row through; otherwise the two must be equal.
bool family_matches(std::uint16_t wanted, std::uint16_t family) { return wanted == kAfUnspec || wanted == family; }

// Lays the adapter chain out in a buffer; counts only when `base` is null.
class Layout {
public:
    // With a null base or too little room, `make` still hands out writable memory, so `lay_out`
    // needs no separate counting branch. `capacity` is in bytes.
    Layout(std::byte* base, std::size_t capacity) : base_(base), capacity_(capacity) {}
    template <class T>
    T* make(std::size_t count = 1) {
        // Rounds the offset up to the strictest alignment, so a block can hold any T used here. If
        // that alignment is 16, an offset of 20 becomes 32. Only the offset is aligned, so the
        // base pointer has to be aligned already.
        used_ = (used_ + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        std::size_t bytes = sizeof(T) * count;
        T* out;
        if (base_ && used_ + bytes <= capacity_) {
            out = reinterpret_cast<T*>(base_ + used_);
            // `T()` value-initialises each element in the raw bytes, so members that `lay_out`
            // leaves alone do not show what the buffer held before.
            for (std::size_t i = 0; i < count; ++i) new (out + i) T();
        } else {
            // Each block that does not go into the buffer gets a vector of its own. When
            // `scratch_` grows, the inner vectors are moved and their heap storage stays put, so
            // pointers given out earlier remain valid while this object lives. The extra bytes
            // give `std::align` room to shift the start.
            scratch_.emplace_back(bytes + alignof(std::max_align_t));
            void* p = scratch_.back().data();
            std::size_t space = scratch_.back().size();
            out = static_cast<T*>(std::align(alignof(std::max_align_t), bytes, p, space));
            for (std::size_t i = 0; i < count; ++i) new (out + i) T();
        }
        // Advances in both branches, so the same sequence of requests gives the same total whether
        // it lands in the buffer or in scratch memory. The counting pass depends on this.
        used_ += bytes;
        return out;
    }
    // Empty text still takes one unit for the terminator, so the result is a pointer to an empty
    // string and not null. "ab" takes three units, or 6 bytes, before the next block is aligned.
    const char16_t* wide(const std::string& text) {
        std::u16string w = utf16::from_utf8(text);
        char16_t* out = make<char16_t>(w.size() + 1);
        std::copy(w.begin(), w.end(), out);
        out[w.size()] = u'\0';
        return out;
    }
    const char* narrow(const std::string& text) {
        char* out = make<char>(text.size() + 1);
        std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    }
    SocketAddress socket_address(const SockaddrInet& address) {
        SockaddrInet* out = make<SockaddrInet>();
        *out = address;
        // The length is that of the family's own socket address, 16 bytes for IPv4 and 28 for
        // IPv6, although the block behind the pointer is a whole `SockaddrInet`.
        return {out, static_cast<std::int32_t>(address.family == kAfInet ? 16 : 28)};
    }
    std::size_t used() const { return used_; }

private:
    std::byte* base_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::vector<std::vector<std::byte>> scratch_;
};

// Runs once per pass and must ask `layout` for blocks in the same order each time. Links between
// nodes are plain pointers, so in the counting pass they lead into scratch memory and vanish with
// that Layout.
void lay_out(Layout& layout, const json& network, const std::vector<const json*>& adapters, std::uint32_t family,
             std::uint32_t flags) {
    IpAdapterAddresses* previous = nullptr;
    for (const json* ap : adapters) {
        const json& a = *ap;
        std::uint32_t index = a.value("index", 0u);
        auto* entry = layout.make<IpAdapterAddresses>();
        if (previous) previous->next = entry;
        previous = entry;
        entry->length = sizeof(IpAdapterAddresses);
        // An index of 0 tells the reader that the adapter has no interface of this family; the
        // IPv6 index below follows the same rule.
        entry->if_index = has_family(a, kAfInet) ? index : 0;
        // A test may give an adapter another IPv6 index, to model an association Windows would call ambiguous.
        entry->ipv6_if_index = has_family(a, kAfInet6) ? a.value("ipv6Index", index) : 0;
        entry->adapter_name = layout.narrow(a.value("guid", ""));
        entry->dns_suffix = layout.wide("");
        entry->description = layout.wide(a.value("description", ""));
        entry->friendly_name = layout.wide(a.value("alias", ""));
        auto mac = mac_bytes(a.value("mac", ""));
        // The length is capped at 8 and the copy uses the capped value, so a longer MAC text is
        // cut and cannot run past what is reported.
        entry->physical_address_length = static_cast<std::uint32_t>(std::min<std::size_t>(mac.size(), 8));
        std::copy_n(mac.begin(), entry->physical_address_length, entry->physical_address.begin());
        entry->mtu = a.value("mtu", 0u);
        entry->if_type = a.value("ifType", 0u);
        entry->oper_status = a.value("operStatus", 0u);
        entry->transmit_link_speed = entry->receive_link_speed = a.value("transmitLinkSpeed", std::uint64_t{0});
        entry->luid = sim::adapter_luid(a);
        entry->network_guid = Guid{};
        entry->connection_type = a.value("connectionType", 0u);
        // All scope levels are given the adapter's index, except entry 0, which the next line
        // resets.
        entry->zone_indices.fill(index);
        entry->zone_indices[0] = 0;
        if (has_family(a, kAfInet)) entry->ipv4_metric = a["interfaces"]["2"].value("metric", 0u);
        if (has_family(a, kAfInet6)) entry->ipv6_metric = a["interfaces"]["23"].value("metric", 0u);

        // These remember the tail of each list. The first node is hung on the entry and later ones
        // on the previous node's `next`, which keeps the order of the store.
        IpAdapterUnicastAddress* last_unicast = nullptr;
        IpAdapterPrefix* last_prefix = nullptr;
        for (const auto& r : network["unicast"]) {
            // An address belongs to the adapter whose index it carries. Rows still waiting for
            // their `visibleAt` moment are passed over, as in the table reads.
            if (r.value("index", 0u) != index || !visible(r)) continue;
            auto address = sim::parse_ip(r.value("address", ""));
            // Text that does not parse as an address is skipped without an error, so one bad row
            // does not spoil the whole listing.
            if (!address || !family_matches(static_cast<std::uint16_t>(family), address->family)) continue;
            auto* u = layout.make<IpAdapterUnicastAddress>();
            u->length = sizeof(IpAdapterUnicastAddress);
            u->address = layout.socket_address(*address);
            u->prefix_origin = r.value("prefixOrigin", 0u);
            u->suffix_origin = r.value("suffixOrigin", 0u);
            u->dad_state = r.value("dadState", kDadStatePreferred);
            // The store keeps no separate lease time, so the lease repeats the valid lifetime. A
            // row without lifetimes counts as infinite.
            u->valid_lifetime = u->lease_lifetime = r.value("validLifetime", kInfiniteLifetime);
            u->preferred_lifetime = r.value("preferredLifetime", kInfiniteLifetime);
            u->on_link_prefix_length = static_cast<std::uint8_t>(r.value("prefixLength", 0));
            (last_unicast ? last_unicast->next : entry->first_unicast_address) = u;
            last_unicast = u;
            // One prefix is added for each address, so two addresses in the same subnet produce
            // two equal prefix entries.
            if (flags & kGaaFlagIncludePrefix) {
                auto* p = layout.make<IpAdapterPrefix>();
                p->length = sizeof(IpAdapterPrefix);
                SockaddrInet prefix = *address;
                int bits = r.value("prefixLength", 0), total = address->family == kAfInet ? 32 : 128;
                // Clears the host bits one at a time, from the first bit after the prefix to the
                // end of the address. For an IPv4 /26, bits 26 to 31 lie in the fourth byte, so a
                // last byte of 77 (01001101) becomes 64 (01000000). A full-length prefix skips the
                // loop.
                for (int bit = bits; bit < total; ++bit) prefix.address[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
                p->address = layout.socket_address(prefix);
                p->prefix_length = static_cast<std::uint32_t>(bits);
                (last_prefix ? last_prefix->next : entry->first_prefix) = p;
                last_prefix = p;
            }
        }
        // This flag works the other way round from the prefix and gateway flags: the servers are
        // listed unless it is set.
        if (!(flags & kGaaFlagSkipDnsServer)) {
            IpAdapterAddressEntry* last = nullptr;
            // IPv4 servers come before IPv6 ones in a single list, whatever order the JSON object
            // has. `last` is declared outside the loop so that the second family continues the
            // first one's chain.
            for (std::uint16_t f : {kAfInet, kAfInet6}) {
                if (!family_matches(static_cast<std::uint16_t>(family), f)) continue;
                for (const auto& server : a["dns"].value(std::to_string(f), json::array())) {
                    auto address = sim::parse_ip(server.get<std::string>());
                    if (!address) continue;
                    auto* d = layout.make<IpAdapterAddressEntry>();
                    d->length = sizeof(IpAdapterAddressEntry);
                    d->address = layout.socket_address(*address);
                    (last ? last->next : entry->first_dns_server_address) = d;
                    last = d;
                }
            }
        }
        if (flags & kGaaFlagIncludeGateways) {
            IpAdapterAddressEntry* last = nullptr;
            // The next hops of the adapter's default routes, then the gateways
            // its configuration names (a DHCP router whose route is gone).
            json hops = json::array();
            for (const auto& r : network["routes"]) {
                // The default of -1 keeps a route that lacks a prefix length from being taken for
                // a default route, whose length is 0.
                if (r.value("index", 0u) != index || r.value("prefixLength", -1) != 0 || !visible(r)) continue;
                hops.push_back(r.value("nextHop", ""));
            }
            for (const auto& f : {"2", "23"}) {
                for (const auto& g : a.value("gateways", json::object()).value(f, json::array())) {
                    // A configured gateway is added only if no hop with the same text is there
                    // yet, so a gateway that also has a live default route is not listed twice on
                    // that account. The comparison is on the spelling, not on the parsed address.
                    if (std::find(hops.begin(), hops.end(), g) == hops.end()) hops.push_back(g);
                }
            }
            for (const auto& next_hop : hops) {
                auto hop = sim::parse_ip(next_hop.get<std::string>());
                if (!hop || !family_matches(static_cast<std::uint16_t>(family), hop->family)) continue;
                // An all-zero next hop marks an on-link route, which has no gateway to report.
                if (hop->address == std::array<std::uint8_t, 16>{}) continue;
                // Tests for the link-local range fe80::/10: the first byte is fe and the top two
                // bits of the second are 10. A second byte of b1 masks to 80 and matches, c0 stays
                // c0 and does not. Such an address means something only on one link, so it gets
                // the adapter's index as scope.
                if (hop->family == kAfInet6 && hop->address[0] == 0xfe && (hop->address[1] & 0xc0) == 0x80) hop->scope_id = index;
                auto* g = layout.make<IpAdapterAddressEntry>();
                g->length = sizeof(IpAdapterAddressEntry);
                g->address = layout.socket_address(*hop);
                (last ? last->next : entry->first_gateway_address) = g;
                last = g;
            }
        }
    }
}

}  // namespace

std::uint32_t get_adapters_addresses(std::uint32_t family, std::uint32_t flags, void* reserved, IpAdapterAddresses* buffer,
                                     std::uint32_t* size) {
    // The family is checked at full width here, before the casts to 16 bits below, so a large
    // value cannot be cut down to a valid one.
    if (reserved != nullptr || size == nullptr || (family != kAfUnspec && family != kAfInet && family != kAfInet6)) {
        return kErrorInvalidParameter;
    }
    auto pass = enter("GetAdaptersAddresses", family_key(static_cast<std::uint16_t>(family)));
    if (pass.status != kNoError) {
        // A scripted failure may also set the size reported to the caller, for instance together
        // with an overflow status. The fault is tested for null first, because a store failure
        // also ends up here, with a passage that was never filled.
        if (pass.passage.fault() && pass.passage.fault()->size) *size = *pass.passage.fault()->size;
        return pass.status;
    }
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    // Holds pointers into `*network`, which is not changed again in this function, so they stay
    // good for both layout passes.
    std::vector<const json*> adapters;
    for (const auto& a : (*network)["adapters"]) {
        // A hidden adapter can be brought back with the all-interfaces flag; an unlisted one,
        // tested next, cannot.
        if (a.value("hidden", false) && !(flags & kGaaFlagIncludeAllInterfaces)) continue;
        // An interface the stack knows that no adapter enumeration shows at all.
        if (a.value("unlisted", false)) continue;
        // With a specific family, an adapter without an interface of that family is left out
        // entirely, not listed with an empty address chain.
        if (family != kAfUnspec && !has_family(a, static_cast<std::uint16_t>(family))) continue;
        adapters.push_back(&a);
    }
    // This call has no table pointer to leave null, so the `NoTable` fault takes the form of the
    // same status as an empty listing. `*size` is not touched.
    if (adapters.empty() || pass.passage.is(FaultKind::NoTable)) return kErrorNoData;
    // The counting pass: with no base, blocks go to scratch memory and only the total matters. It
    // includes the alignment gaps, so it is more than the sum of the structure sizes.
    Layout counting(nullptr, 0);
    lay_out(counting, *network, adapters, family, flags);
    std::size_t needed = counting.used();
    // A null buffer gives the overflow status whatever size is passed, which is how a caller asks
    // for the needed size. After success `*size` keeps the caller's value and is not lowered to
    // the bytes used.
    if (buffer == nullptr || *size < needed) {
        *size = static_cast<std::uint32_t>(needed);
        return kErrorBufferOverflow;
    }
    Layout layout(reinterpret_cast<std::byte*>(buffer), *size);
    lay_out(layout, *network, adapters, family, flags);
    return kNoError;
}

// `row` is both question and answer: its LUID or index picks the adapter, and the whole row is
// then overwritten. On any error it stays as the caller passed it.
std::uint32_t get_if_entry2(MibIfRow2* row) {
    if (row == nullptr) return kErrorInvalidParameter;
    auto pass = enter("GetIfEntry2", index_key(row->interface_luid, row->interface_index));
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    json* adapter = find_interface(*network, row->interface_luid, row->interface_index);
    if (!adapter) return kErrorFileNotFound;
    *row = if_row(*adapter);
    return kNoError;
}

std::uint32_t get_if_table2(MibTable<MibIfRow2>** table) {
    return table_read<MibIfRow2>("GetIfTable2", "", table, [](const json& network, std::vector<MibIfRow2>& rows) {
        // Neither "hidden" nor "unlisted" is looked at here, so this table can show adapters that
        // `get_adapters_addresses` leaves out.
        for (const auto& a : network["adapters"]) rows.push_back(if_row(a));
    });
}

std::uint32_t convert_interface_alias_to_luid(const char16_t* alias, NetLuid* luid) {
    if (alias == nullptr || luid == nullptr) return kErrorInvalidParameter;
    std::string text = utf16::to_utf8(alias);
    // The fault key is the alias as the caller spelled it; case is ignored only in the search
    // below.
    auto pass = enter("ConvertInterfaceAliasToLuid", text);
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    // Aliases compare without regard to case, as the system's do.
    auto lower = [](std::string s) {
        // Folds just the ASCII letters. The bytes of other UTF-8 characters pass unchanged, so
        // accented letters must match exactly.
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return s;
    };
    for (const auto& a : (*network)["adapters"]) {
        // The first match in store order wins if two adapters share an alias.
        if (lower(a.value("alias", "")) == lower(text)) {
            *luid = sim::adapter_luid(a);
            return kNoError;
        }
    }
    *luid = 0;
    // An unknown alias reports an invalid parameter, unlike the index and LUID conversions below,
    // which report file not found.
    return kErrorInvalidParameter;
}

std::uint32_t convert_interface_index_to_luid(std::uint32_t index, NetLuid* luid) {
    if (luid == nullptr) return kErrorInvalidParameter;
    auto pass = enter("ConvertInterfaceIndexToLuid", std::to_string(index));
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    // An unknown index writes 0 to `*luid` along with the error, while a failure before this point
    // leaves the output untouched.
    json* adapter = sim::adapter_by_index(*network, index);
    *luid = adapter ? sim::adapter_luid(*adapter) : 0;
    return adapter ? kNoError : kErrorFileNotFound;
}

std::uint32_t convert_interface_luid_to_index(const NetLuid* luid, std::uint32_t* index) {
    if (luid == nullptr || index == nullptr) return kErrorInvalidParameter;
    auto pass = enter("ConvertInterfaceLuidToIndex", std::to_string(*luid));
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    // The LUID goes straight to the lookup: there is no index to fall back on when it is zero, as
    // there is in `find_interface`.
    json* adapter = sim::adapter_by_luid(*network, *luid);
    *index = adapter ? adapter->value("index", 0u) : 0;
    return adapter ? kNoError : kErrorFileNotFound;
}

std::uint32_t convert_interface_luid_to_alias(const NetLuid* luid, char16_t* alias, std::size_t length) {
    if (luid == nullptr || alias == nullptr) return kErrorInvalidParameter;
    auto pass = enter("ConvertInterfaceLuidToAlias", std::to_string(*luid));
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    json* adapter = sim::adapter_by_luid(*network, *luid);
    if (!adapter) return kErrorFileNotFound;
    std::u16string text = utf16::from_utf8(adapter->value("alias", ""));
    // `length` counts UTF-16 units and has to include the terminator: an alias of 8 units needs 9.
    // Nothing is written when it does not fit.
    if (text.size() + 1 > length) return kErrorInsufficientBuffer;
    std::copy(text.begin(), text.end(), alias);
    alias[text.size()] = u'\0';
    return kNoError;
}

std::uint32_t get_unicast_ip_address_table(std::uint16_t family, MibTable<MibUnicastIpAddressRow>** table) {
    // Checked ahead of `table_read`, so a bad family returns before the output pointer is cleared.
    if (family != kAfUnspec && family != kAfInet && family != kAfInet6) return kErrorInvalidParameter;
    return table_read<MibUnicastIpAddressRow>(
        "GetUnicastIpAddressTable", family_key(family), table, [&](const json& network, std::vector<MibUnicastIpAddressRow>& rows) {
            for (const auto& r : network["unicast"]) {
                if (!visible(r)) continue;
                // The row is converted first, because the JSON holds no family and it becomes
                // known only from the parsed address.
                auto row = sim::unicast_row(r, network);
                if (family_matches(family, row.address.family)) rows.push_back(row);
            }
        });
}

// Prepares a row for `create_unicast_ip_address_entry`; the caller still has to fill in the
// interface and the address. It also wipes anything set earlier, so it must run first.
void initialize_unicast_ip_address_entry(MibUnicastIpAddressRow* row) {
    *row = MibUnicastIpAddressRow{};
    row->prefix_origin = kPrefixOriginManual;
    row->suffix_origin = kSuffixOriginManual;
    row->on_link_prefix_length = 255;  // "not given": the call takes the family's full length
}

namespace {

// Returns a position and not a pointer, since `sim::remove_unicast` takes one. Addresses are
// compared as text, so stored rows need the spelling that `sim::ip_text` produces. Visibility is
// ignored on purpose of the contract with callers: a hidden row still counts as a duplicate and
// can be deleted.
std::optional<std::size_t> find_unicast(json& network, std::uint32_t index, const SockaddrInet& address) {
    std::string text = sim::ip_text(address);
    for (std::size_t i = 0; i < network["unicast"].size(); ++i) {
        const auto& r = network["unicast"][i];
        if (r.value("index", 0u) == index && r.value("address", "") == text) return i;
    }
    return std::nullopt;
}

bool valid_address(const SockaddrInet& a) { return a.family == kAfInet || a.family == kAfInet6; }

}  // namespace

std::uint32_t get_unicast_ip_address_entry(MibUnicastIpAddressRow* row) {
    if (row == nullptr || !valid_address(row->address)) return kErrorInvalidParameter;
    auto pass = enter("GetUnicastIpAddressEntry", index_key(row->interface_luid, row->interface_index));
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    json* adapter = find_interface(*network, row->interface_luid, row->interface_index);
    if (!adapter) return kErrorFileNotFound;
    auto at = find_unicast(*network, adapter->value("index", 0u), row->address);
    // A row that exists but is not visible yet gives the same status as a missing one, so a reader
    // cannot tell the two apart.
    if (!at || !visible((*network)["unicast"][*at])) return kErrorNotFound;
    *row = sim::unicast_row((*network)["unicast"][*at], *network);
    return kNoError;
}

std::uint32_t create_unicast_ip_address_entry(const MibUnicastIpAddressRow* row) {
    if (row == nullptr || !valid_address(row->address)) return kErrorInvalidParameter;
    return change("CreateUnicastIpAddressEntry", index_key(row->interface_luid, row->interface_index),
                  [&](json& network, std::optional<std::int64_t> visible_at) -> std::uint32_t {
                      json* adapter = find_interface(network, row->interface_luid, row->interface_index);
                      if (!adapter) return kErrorFileNotFound;
                      std::uint32_t index = adapter->value("index", 0u);
                      // Only interface and address decide: the same address with another prefix
                      // length is still a duplicate.
                      if (find_unicast(network, index, row->address)) return kErrorObjectAlreadyExists;
                      int total = row->address.family == kAfInet ? 32 : 128;
                      // 255 stands for the full length, 32 or 128. For IPv4, 24 is stored as 24,
                      // 255 becomes 32, and 33 is refused by the next line.
                      int length = row->on_link_prefix_length == 255 ? total : row->on_link_prefix_length;
                      if (length > total) return kErrorInvalidParameter;
                      // The adapter's resolved index is stored, not the row's, which may be unset
                      // when the caller gave a LUID. A DAD state of 0 is stored as preferred.
                      json r{{"index", index}, {"address", sim::ip_text(row->address)}, {"prefixLength", length},
                             {"prefixOrigin", row->prefix_origin}, {"suffixOrigin", row->suffix_origin},
                             {"dadState", row->dad_state == 0 ? kDadStatePreferred : row->dad_state},
                             {"validLifetime", row->valid_lifetime}, {"preferredLifetime", row->preferred_lifetime},
                             {"skipAsSource", row->skip_as_source}};
                      // Written only under the `VisibleAfter` fault; without the key, `visible`
                      // shows the row at once.
                      if (visible_at) r["visibleAt"] = *visible_at;
                      sim::add_unicast(network, r);
                      return kNoError;
                  });
}

std::uint32_t delete_unicast_ip_address_entry(const MibUnicastIpAddressRow* row) {
    if (row == nullptr || !valid_address(row->address)) return kErrorInvalidParameter;
    return change("DeleteUnicastIpAddressEntry", index_key(row->interface_luid, row->interface_index),
                  [&](json& network, std::optional<std::int64_t>) -> std::uint32_t {
                      json* adapter = find_interface(network, row->interface_luid, row->interface_index);
                      if (!adapter) return kErrorFileNotFound;
                      // The interface and the address are all that identify the entry; the prefix
                      // length and other fields of `row` are not compared.
                      auto at = find_unicast(network, adapter->value("index", 0u), row->address);
                      if (!at) return kErrorNotFound;
                      sim::remove_unicast(network, *at);
                      return kNoError;
                  });
}

std::uint32_t get_ip_forward_table2(std::uint16_t family, MibTable<MibIpforwardRow2>** table) {
    if (family != kAfUnspec && family != kAfInet && family != kAfInet6) return kErrorInvalidParameter;
    return table_read<MibIpforwardRow2>(
        "GetIpForwardTable2", family_key(family), table, [&](const json& network, std::vector<MibIpforwardRow2>& rows) {
            for (const auto& r : network["routes"]) {
                if (!visible(r)) continue;
                auto row = sim::forward_row(r, network);
                // A route's family is that of its destination prefix, known once the row has been
                // converted.
                if (family_matches(family, row.destination_prefix.prefix.family)) rows.push_back(row);
            }
        });
}

// Resets the whole row before setting defaults, so it must come before the caller fills in
// interface, destination and next hop. Protocol and origin matter at creation:
// `set_ip_forward_entry2` does not change them later.
void initialize_ip_forward_entry(MibIpforwardRow2* row) {
    *row = MibIpforwardRow2{};
    row->site_prefix_length = 0;
    row->valid_lifetime = kInfiniteLifetime;
    row->preferred_lifetime = kInfiniteLifetime;
    row->metric = 0;
    row->protocol = kProtoNetMgmt;
    row->loopback = true;
    row->autoconfigure_address = true;
    row->publish = false;
    row->immortal = true;
    row->age = 0;
    row->origin = kRouteOriginManual;
}

namespace {

// The identity of a route. The metric is not part of it, so a second route that differs only in
// metric is a duplicate, and a changed metric is an update of the same route.
struct RouteKey {
    std::uint32_t index = 0;
    std::string destination;
    int prefix_length = 0;
    std::string next_hop;
};

// Resolves a route row's key; 1168 for an unknown interface, 87 for a malformed row.
std::uint32_t route_key(json& network, const MibIpforwardRow2& row, RouteKey& key) {
    const auto& prefix = row.destination_prefix.prefix;
    if (!valid_address(prefix)) return kErrorInvalidParameter;
    SockaddrInet hop = row.next_hop;
    // Works on a copy because `row` is const. Without this step the family comparison below would
    // refuse a row whose next hop was left unset.
    if (hop.family == kAfUnspec) hop.family = prefix.family;  // an unset next hop is on-link
    if (hop.family != prefix.family) return kErrorInvalidParameter;
    int total = prefix.family == kAfInet ? 32 : 128;
    if (row.destination_prefix.prefix_length > total) return kErrorInvalidParameter;
    json* adapter = find_interface(network, row.interface_luid, row.interface_index);
    // The route calls report an unknown interface as not found, where the unicast calls use file
    // not found.
    if (!adapter) return kErrorNotFound;
    // The key takes the index of the adapter that was found, so a row given by LUID and one given
    // by index lead to the same key.
    key = {adapter->value("index", 0u), sim::ip_text(prefix), row.destination_prefix.prefix_length, sim::ip_text(hop)};
    return kNoError;
}

// The default of -1 keeps a stored row without a prefix length from matching a key for a default
// route, whose length is 0.
bool matches(const json& r, const RouteKey& key) {
    return r.value("index", 0u) == key.index && r.value("destination", "") == key.destination &&
           r.value("prefixLength", -1) == key.prefix_length && r.value("nextHop", "") == key.next_hop;
}

std::string route_fault_key(const MibIpforwardRow2* row) {
    return row ? index_key(row->interface_luid, row->interface_index) : "";
}

}  // namespace

std::uint32_t create_ip_forward_entry2(const MibIpforwardRow2* row) {
    if (row == nullptr) return kErrorInvalidParameter;
    return change("CreateIpForwardEntry2", route_fault_key(row), [&](json& network, std::optional<std::int64_t> visible_at) -> std::uint32_t {
        RouteKey key;
        if (auto status = route_key(network, *row, key); status != kNoError) return status;
        // Visibility is not checked, so creating a route again while the first is still hidden
        // reports that it exists.
        for (const auto& r : network["routes"]) {
            if (matches(r, key)) return kErrorObjectAlreadyExists;
        }
        json r{{"index", key.index}, {"destination", key.destination}, {"prefixLength", key.prefix_length},
               {"nextHop", key.next_hop}, {"metric", row->metric}, {"protocol", row->protocol}, {"origin", row->origin},
               {"validLifetime", row->valid_lifetime}, {"preferredLifetime", row->preferred_lifetime},
               {"sitePrefixLength", row->site_prefix_length}, {"loopback", row->loopback},
               {"autoconfigure", row->autoconfigure_address}, {"publish", row->publish}, {"immortal", row->immortal}};
        if (visible_at) r["visibleAt"] = *visible_at;
        network["routes"].push_back(r);
        // The number tells the kind of change: the route calls here pass 1 when adding, 0 when
        // updating and 2 when removing.
        sim::journal(network, "route", 1, r);
        return kNoError;
    });
}

std::uint32_t set_ip_forward_entry2(const MibIpforwardRow2* row) {
    if (row == nullptr) return kErrorInvalidParameter;
    return change("SetIpForwardEntry2", route_fault_key(row), [&](json& network, std::optional<std::int64_t>) -> std::uint32_t {
        RouteKey key;
        if (auto status = route_key(network, *row, key); status != kNoError) return status;
        for (auto& r : network["routes"]) {
            if (!matches(r, key)) continue;
            // Only these five values can be changed; the other fields of `row` serve to find the
            // route or are ignored. The journal then gets the whole stored route with the new
            // values.
            r["metric"] = row->metric;
            r["validLifetime"] = row->valid_lifetime;
            r["preferredLifetime"] = row->preferred_lifetime;
            r["publish"] = row->publish;
            r["immortal"] = row->immortal;
            sim::journal(network, "route", 0, r);
            return kNoError;
        }
        return kErrorNotFound;
    });
}

std::uint32_t delete_ip_forward_entry2(const MibIpforwardRow2* row) {
    if (row == nullptr) return kErrorInvalidParameter;
    return change("DeleteIpForwardEntry2", route_fault_key(row), [&](json& network, std::optional<std::int64_t>) -> std::uint32_t {
        RouteKey key;
        if (auto status = route_key(network, *row, key); status != kNoError) return status;
        auto& routes = network["routes"];
        for (std::size_t i = 0; i < routes.size(); ++i) {
            if (!matches(routes[i], key)) continue;
            // Copied before the erase, which destroys the element, because the journal entry needs
            // the row's content.
            json removed = routes[i];
            routes.erase(i);
            sim::journal(network, "route", 2, removed);
            return kNoError;
        }
        return kErrorNotFound;
    });
}

void initialize_ip_interface_entry(MibIpinterfaceRow* row) { *row = MibIpinterfaceRow{}; }

std::uint32_t get_ip_interface_entry(MibIpinterfaceRow* row) {
    if (row == nullptr || (row->family != kAfInet && row->family != kAfInet6)) return kErrorInvalidParameter;
    auto pass = enter("GetIpInterfaceEntry", index_key(row->interface_luid, row->interface_index));
    if (pass.status != kNoError) return pass.status;
    auto network = sim::read_network();
    if (!network) return store_failure(network.failure());
    json* adapter = find_interface(*network, row->interface_luid, row->interface_index);
    // A missing adapter and an adapter without this family give the same status. The check also
    // has to come before `interface_row`, which relies on the family being there.
    if (!adapter || !has_family(*adapter, row->family)) return kErrorNotFound;
    *row = interface_row(*adapter, row->family);
    return kNoError;
}

std::uint32_t set_ip_interface_entry(const MibIpinterfaceRow* row) {
    if (row == nullptr || (row->family != kAfInet && row->family != kAfInet6)) return kErrorInvalidParameter;
    return change("SetIpInterfaceEntry", index_key(row->interface_luid, row->interface_index),
                  [&](json& network, std::optional<std::int64_t>) -> std::uint32_t {
                      json* adapter = find_interface(network, row->interface_luid, row->interface_index);
                      if (!adapter || !has_family(*adapter, row->family)) return kErrorNotFound;
                      // `[]` on a json that is not const would create an absent family as a new
                      // entry; the check above prevents that.
                      json& i = (*adapter)["interfaces"][family_key(row->family)];
                      i["metric"] = row->metric;
                      i["automaticMetric"] = row->use_automatic_metric;
                      i["nlMtu"] = row->nl_mtu;
                      i["forwardingEnabled"] = row->forwarding_enabled;
                      i["disableDefaultRoutes"] = row->disable_default_routes;
                      // A copy, so that the index and family added for the journal do not end up
                      // in the stored interface object.
                      json event = i;
                      event["index"] = adapter->value("index", 0u);
                      event["family"] = row->family;
                      sim::journal(network, "interface", 0, event);
                      return kNoError;
                  });
}

namespace {

// Callers reach this through the pointer that `find_set_interface_dns_settings` hands out, as they
// would reach an export looked up at run time.
std::uint32_t set_interface_dns_settings(const Guid& interface_guid, const DnsInterfaceSettings* settings) {
    if (settings == nullptr || settings->version != kDnsInterfaceSettingsVersion1) return kErrorInvalidParameter;
    return change("SetInterfaceDnsSettings", sim::guid_text(interface_guid), [&](json& network, std::optional<std::int64_t>) -> std::uint32_t {
        json* adapter = nullptr;
        for (auto& a : network["adapters"]) {
            if (sim::parse_guid(a.value("guid", "")) == interface_guid) adapter = &a;
        }
        if (!adapter) return kErrorFileNotFound;
        // Settings without the nameserver flag succeed and change nothing, but only after the
        // adapter has been found.
        if (!(settings->flags & kDnsSettingNameserver)) return kNoError;
        // One call covers one family: the IPv6 flag selects that list, and the other family's
        // servers stay as they are.
        std::uint16_t family = (settings->flags & kDnsSettingIpv6) ? kAfInet6 : kAfInet;
        // Collected apart from the store and assigned after the loop, so a bad item halfway leaves
        // the old list in place. A text with no items stores an empty list, which clears the
        // family's servers.
        json servers = json::array();
        std::string text = utf16::to_utf8(settings->name_server);
        std::size_t start = 0;
        // Commas and spaces both separate, and the empty pieces between them are skipped. For "a,
        // b" the first piece ends at 1, the piece from 2 is empty, and the one from 3 is "b". The
        // `<=` lets a text that ends in a separator run one last round with an empty piece.
        while (start <= text.size()) {
            std::size_t comma = text.find_first_of(", ", start);
            std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) {
                auto address = sim::parse_ip(item);
                // An address of the other family is refused as firmly as text that does not parse.
                if (!address || address->family != family) return kErrorInvalidParameter;
                servers.push_back(sim::ip_text(*address));
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        (*adapter)["dns"][family_key(family)] = servers;
        return kNoError;
    });
}

}  // namespace

namespace {
// The one module this simulation hands out, and the loads of it not freed yet.
int iphlpapi_module = 0;
// Atomic, so loads and frees on different threads are counted correctly. The handle is the address
// of the variable above; its value is not used.
std::atomic<std::int64_t> iphlpapi_references{0};
}  // namespace

std::uint32_t load_iphlpapi_from_system_folder(ModuleHandle* module) {
    if (module == nullptr) return kErrorInvalidParameter;
    *module = nullptr;
    auto load = enter("LoadLibraryW", "iphlpapi.dll");
    if (load.status != kNoError) return load.status;
    *module = &iphlpapi_module;
    // Counted only once the load has succeeded, so a failed load must not be paired with
    // `free_library`.
    ++iphlpapi_references;
    return kNoError;
}

// Needs the handle from a successful load, as null is refused. Any other handle is accepted
// without comparison, and the fault table decides whether the lookup fails.
std::uint32_t find_set_interface_dns_settings(ModuleHandle module, SetInterfaceDnsSettingsFn* function) {
    if (module == nullptr || function == nullptr) return kErrorInvalidParameter;
    *function = nullptr;
    auto lookup = enter("GetProcAddress", "SetInterfaceDnsSettings");
    if (lookup.status != kNoError) return lookup.status;
    *function = &set_interface_dns_settings;
    return kNoError;
}

void free_library(ModuleHandle module) {
    // Null and handles that did not come from the loader are ignored, so they cannot disturb the
    // count.
    if (module == &iphlpapi_module) --iphlpapi_references;
}

// Loads the module and looks the function up in one step. The caller gets no handle, so after
// success the load stays counted for as long as the pointer may be used.
std::uint32_t resolve_set_interface_dns_settings(SetInterfaceDnsSettingsFn* function) {
    if (function == nullptr) return kErrorInvalidParameter;
    *function = nullptr;
    ModuleHandle module = nullptr;
    if (auto status = load_iphlpapi_from_system_folder(&module); status != kNoError) return status;
    return find_set_interface_dns_settings(module, function);
}

}  // namespace pyrrox::platform::net

namespace pyrrox::platform::sim {

// Defined in this file because the counter sits in an unnamed namespace and cannot be named from
// elsewhere. It rises with each successful load and falls with each matching free.
std::int64_t iphlpapi_module_references() { return net::iphlpapi_references.load(); }

}  // namespace pyrrox::platform::sim
