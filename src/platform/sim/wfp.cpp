// The simulated filtering platform: wfp.json holds what is committed; each
// engine handle of this process may hold one read-write transaction, a working
// copy of the store that its own calls read and change. Other handles see the
// changes only after the commit, which replays the handle's deletions on the
// store as it then stands; an abort drops them.
#include "platform/wfp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/wfp_store.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

using nlohmann::json;
using sim::FaultKind;
constexpr const char* kWfpStore = "wfp";

// The condition field and layers the shorthand words of pyrrox-sim name.
constexpr const char* kRemoteAddressField = "B235AE9A-1D64-49B8-A44C-5FF3D9095045";
constexpr const char* kConnectV4Layer = "C38D57D1-05A7-4C33-904F-7FBCEEE60E82";
constexpr const char* kConnectV6Layer = "4A72393B-319F-44BC-84C3-BA54DCB3B6B4";

// One deletion made inside a transaction, kept as list name and key so that the commit can repeat
// it with delete_in on a newer store.
struct Deletion {
    std::string list;  // "filters", "sublayers" or "providers"
    std::string key;
};

struct Transaction {
    // The store as read at the begin, with this handle's deletions already applied. It serves
    // reads only and is never written back whole, which would undo what other clients committed
    // meanwhile.
    json view;
    // In the order they were made. The order matters: a sublayer can go only after the filters
    // that name it.
    std::vector<Deletion> deletions;
};

struct Engine {
    std::optional<Transaction> transaction;
};

// An enumeration: the matching store entries as they stood at its creation
// (a group of repeated filters stays one entry) and how far the pages got.
struct Enumeration {
    // The handle that made the enumeration. Paging and destroying are refused to any other, and
    // closing it drops the enumeration.
    wfp::EngineHandle engine = 0;
    std::vector<json> entries;
    std::size_t entry = 0;
    // Position inside the group at `entry`, so a page may end in the middle of a group. With a
    // group of 3 followed by a single filter, a page of 2 leaves entry 0 and repeat 2; the next
    // page of 2 takes the last member and then the single filter.
    std::uint64_t repeat = 0;
};

// Guards the handle counter and the three maps below. The functions here release it before they
// read or update the store.
std::mutex g_mutex;
// Shared by engines and enumerations, so a number never stands for both. It is raised before use,
// which makes the first handle 0x5001.
std::uint64_t g_next_handle = 0x5000;
std::map<wfp::EngineHandle, Engine> g_engines;
std::map<wfp::EnumHandle, Enumeration> g_enumerations;
// What callers still hold, by the address they were given. Each value frees the object with its
// real type, which the void pointer alone no longer tells.
std::map<void*, std::function<void()>> g_allocations;

// Gives the store the shape the rest of the code relies on: an object with three arrays and an
// unsigned id counter. Members that are missing or of the wrong type are replaced, so an empty
// store becomes three empty lists with the next filter id 1. Every callback that edits the store
// calls this first.
void normalise(json& store) {
    if (!store.is_object()) store = json::object();
    for (const char* list : {"providers", "sublayers", "filters"}) {
        if (!store[list].is_array()) store[list] = json::array();
    }
    if (!store["nextFilterId"].is_number_unsigned()) store["nextFilterId"] = 1;
}

Result<json> read_wfp() {
    auto store = sim::read_store(kWfpStore);
    if (!store) return store.failure();
    normalise(*store);
    return store;
}

// A damaged store or fault table: the engine reports invalid data.

// The status a fired fail fault gives, 0 when none fired.
std::uint32_t fault_status(const Result<sim::CallPassage>& passage) {
    if (!passage) return kErrorInvalidData;
    if (passage->is(FaultKind::Fail)) return passage->fault()->status;
    return 0;
}

// Gives the key of a group's member: only data1 moves, and it wraps at 32 bits. From data1
// FFFFFFFF, member 2 has data1 00000001.
Guid offset_guid(Guid guid, std::uint64_t by) {
    guid.data1 = static_cast<std::uint32_t>(guid.data1 + by);
    return guid;
}

// An entry without "repeat" is a group of one, so single filters and groups go through the same
// code.
std::uint64_t repeat_of(const json& entry) { return entry.value("repeat", std::uint64_t{1}); }

// Where a filter key lies in the list: the entry and the position in its group.
std::optional<std::pair<std::size_t, std::uint64_t>> find_filter(const json& filters, const Guid& key) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
        auto base = sim::parse_wfp_guid(filters[i].value("key", ""));
        if (!base) continue;
        Guid shifted = *base;
        // Members of a group differ only in data1, so with that field made equal the comparison
        // tests the rest of the key.
        shifted.data1 = key.data1;
        if (!(shifted == key)) continue;
        // The 32-bit subtraction undoes the wrap of offset_guid: for base FFFFFFFF and key
        // 00000001 it gives 2, which lies inside a group of 3. A key before the base gives a huge
        // number and fails the range test.
        std::uint64_t at = static_cast<std::uint32_t>(key.data1 - base->data1);
        if (at < repeat_of(filters[i])) return std::pair{i, at};
    }
    return std::nullopt;
}

// Finds a provider or sublayer, which unlike filters are never grouped. An entry whose key does
// not parse equals no key and is passed over.
std::optional<std::size_t> find_keyed(const json& list, const Guid& key) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (sim::parse_wfp_guid(list[i].value("key", "")) == key) return i;
    }
    return std::nullopt;
}

// Whether the entry refers to the object `key` through `member`. A missing member, or one that is
// not text, refers to nothing.
bool names(const json& entry, const char* member, const Guid& key) {
    return entry.contains(member) && entry[member].is_string() && sim::parse_wfp_guid(entry[member].get<std::string>()) == key;
}

// Deletes from a store document; the status a deletion by key gives.
std::uint32_t delete_in(json& store, const std::string& list, const Guid& key) {
    json& filters = store["filters"];
    if (list == "filters") {
        auto found = find_filter(filters, key);
        if (!found) return wfp::kFwpEFilterNotFound;
        auto [index, at] = *found;
        // A copy, because the erase on the next line destroys the entry that the members are built
        // from.
        json group = filters[index];
        filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(index));
        // A group of repeated filters becomes its members, less the deleted one.
        std::uint64_t count = repeat_of(group);
        auto base = sim::parse_wfp_guid(group.value("key", ""));
        std::uint64_t id = group.value("id", std::uint64_t{0});
        std::size_t insert_at = index;
        // Members keep the key and id they had within the group. Deleting position 1 of a group of
        // 4 with id 10 leaves three single entries with ids 10, 12 and 13, at the place in the
        // list where the group stood.
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i == at) continue;
            json member = group;
            member.erase("repeat");
            member["key"] = sim::wfp_guid_text(offset_guid(*base, i));
            member["id"] = id + i;
            filters.insert(filters.begin() + static_cast<std::ptrdiff_t>(insert_at++), member);
        }
        return 0;
    }
    json& objects = store[list];
    auto found = find_keyed(objects, key);
    if (!found) return list == "sublayers" ? wfp::kFwpESublayerNotFound : wfp::kFwpEProviderNotFound;
    // An object that is still referred to cannot go. Filters hold both sublayers and providers,
    // and sublayers hold providers too, so a full removal runs filters first, then sublayers, then
    // providers.
    for (const auto& filter : filters) {
        if (names(filter, list == "sublayers" ? "sublayer" : "providerKey", key)) return wfp::kFwpEInUse;
    }
    if (list == "providers") {
        for (const auto& sublayer : store["sublayers"]) {
            if (names(sublayer, "providerKey", key)) return wfp::kFwpEInUse;
        }
    }
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(*found));
    return 0;
}

// The store as a handle sees it: its transaction's copy, or what is committed.
Result<json> view_of(wfp::EngineHandle engine) {
    {
        std::lock_guard lock(g_mutex);
        auto it = g_engines.find(engine);
        if (it == g_engines.end()) return fail("invalid engine handle", static_cast<int>(wfp::kErrorInvalidHandle));
        // The view is copied while the lock is held, so the caller can read it afterwards even if
        // the transaction changes or ends.
        if (it->second.transaction) return it->second.transaction->view;
    }
    return read_wfp();
}

bool engine_open(wfp::EngineHandle engine) {
    std::lock_guard lock(g_mutex);
    return g_engines.count(engine) > 0;
}

// Text as UTF-16 units. The array of units wins over the plain text, which lets an entry carry
// sequences that UTF-8 text cannot express, such as a lone surrogate. With neither member there is
// no text at all, which differs from an empty one.
std::optional<std::u16string> units_of(const json& entry, const char* text_member, const char* units_member) {
    if (entry.contains(units_member) && entry[units_member].is_array()) {
        std::u16string units;
        for (const auto& u : entry[units_member]) units += static_cast<char16_t>(u.get<std::uint32_t>());
        return units;
    }
    if (!entry.contains(text_member) || !entry[text_member].is_string()) return std::nullopt;
    return utf16::from_utf8(entry[text_member].get<std::string>());
}

wfp::FwpmDisplayData0 display_of(const json& entry) {
    return wfp::FwpmDisplayData0{units_of(entry, "name", "nameUnits"), units_of(entry, "description", "descriptionUnits")};
}

// A member that is missing, not text or not a GUID gives no value, so callers treat the three
// alike.
std::optional<Guid> optional_guid(const json& entry, const char* member) {
    if (!entry.contains(member) || !entry[member].is_string()) return std::nullopt;
    return sim::parse_wfp_guid(entry[member].get<std::string>());
}

// Turns a stored condition into the API's structure. The type decides which members are read:
// address and mask, address and prefix length, or a plain number.
wfp::FwpmFilterCondition0 condition_of(const json& c) {
    wfp::FwpmFilterCondition0 condition;
    condition.field_key = sim::parse_wfp_guid(c.value("field", "")).value_or(Guid{});
    condition.match_type = c.value("match", wfp::kFwpMatchEqual);
    auto& value = condition.condition_value;
    value.type = c.value("type", wfp::kFwpEmpty);
    if (value.type == wfp::kFwpV4AddrMask) {
        in_addr address{}, mask{};
        ::inet_pton(AF_INET, c.value("address", "").c_str(), &address);
        ::inet_pton(AF_INET, c.value("mask", "").c_str(), &mask);
        value.v4_addr_mask = {ntohl(address.s_addr), ntohl(mask.s_addr)};
    } else if (value.type == wfp::kFwpV6AddrMask) {
        in6_addr address{};
        ::inet_pton(AF_INET6, c.value("address", "").c_str(), &address);
        std::copy(address.s6_addr, address.s6_addr + 16, value.v6_addr_mask.addr.begin());
        value.v6_addr_mask.prefix_length = c.value("prefixLength", std::uint8_t{0});
    } else {
        value.uint64 = c.value("value", std::uint64_t{0});
    }
    return condition;
}

// Builds the filter at position `member` of an entry. Key and id both move by the position, and
// everything else is shared by the group. For a single filter the position is 0.
wfp::FwpmFilter0 filter_of(const json& entry, std::uint64_t member) {
    wfp::FwpmFilter0 filter;
    filter.filter_key = offset_guid(sim::parse_wfp_guid(entry.value("key", "")).value_or(Guid{}), member);
    filter.display_data = display_of(entry);
    filter.flags = entry.value("flags", 0u);
    filter.provider_key = optional_guid(entry, "providerKey");
    filter.layer_key = optional_guid(entry, "layer").value_or(Guid{});
    filter.sub_layer_key = optional_guid(entry, "sublayer").value_or(Guid{});
    for (const auto& c : entry.value("conditions", json::array())) filter.filter_condition.push_back(condition_of(c));
    filter.action.type = entry.value("action", 0u);
    filter.filter_id = entry.value("id", std::uint64_t{0}) + member;
    return filter;
}

bool matches(const json& entry, const wfp::FwpmFilterEnumTemplate0* t) {
    // Without a template every filter matches, the disabled and boot-time ones included; with one,
    // those two kinds need their include flag.
    if (!t) return true;
    if (t->provider_key && optional_guid(entry, "providerKey") != t->provider_key) return false;
    // The layer is always compared, unlike the provider, which counts only when the template sets
    // it. An entry without a readable layer matches no template.
    if (optional_guid(entry, "layer") != t->layer_key) return false;
    const std::uint32_t flags = entry.value("flags", 0u);
    if ((flags & wfp::kFwpmFilterFlagDisabled) && !(t->flags & wfp::kFwpFilterEnumFlagIncludeDisabled)) return false;
    if ((flags & wfp::kFwpmFilterFlagBoottime) && !(t->flags & wfp::kFwpFilterEnumFlagIncludeBoottime)) return false;
    // One common bit between action and mask is enough. A mask of 0 matches nothing, and neither
    // does an entry without an action.
    return (entry.value("action", 0u) & t->action_mask) != 0;
}

// Passes ownership to the caller as a raw pointer and records how to delete it. The caller gives
// it back through fwpm_free_memory0_raw.
template <class T>
T* hand_out(std::unique_ptr<T> object) {
    T* raw = object.release();
    std::lock_guard lock(g_mutex);
    g_allocations[raw] = [raw] { delete raw; };
    return raw;
}

// A page: the entries and the array of pointers to them, freed as one block
// through the array.
struct Page {
    std::vector<wfp::FwpmFilter0> filters;
    std::vector<wfp::FwpmFilter0*> pointers;
};

wfp::FwpmFilter0** hand_out_page(std::unique_ptr<Page> page) {
    // The address of the pointer array is what the caller gets and later frees, so it is the key
    // in the map. It is taken before the release below, after which `page` is null. The page must
    // not be empty, as an empty vector need not have an address to hand out.
    wfp::FwpmFilter0** raw = page->pointers.data();
    Page* owner = page.release();
    std::lock_guard lock(g_mutex);
    g_allocations[raw] = [owner] { delete owner; };
    return raw;
}

}  // namespace

namespace wfp {

// Opens a handle without reading the store; the first call that needs the store reads it. The
// fault gate comes before the argument checks, so a fired fault also hides a bad argument.
std::uint32_t fwpm_engine_open0(std::uint32_t authn_service, EngineHandle* engine) {
    if (auto status = fault_status(sim::enter_call("FwpmEngineOpen0")); status) return status;
    if (!engine || (authn_service != kRpcCAuthnWinnt && authn_service != kRpcCAuthnDefault)) return kErrorInvalidParameter;
    std::lock_guard lock(g_mutex);
    *engine = ++g_next_handle;
    g_engines[*engine] = Engine{};
    return 0;
}

// Ends all that hangs on the handle. An open transaction is destroyed with its Engine, so its
// deletions never reach the store. Objects and pages already handed out stay valid until they are
// freed.
std::uint32_t fwpm_engine_close0(EngineHandle engine) {
    if (auto status = fault_status(sim::enter_call("FwpmEngineClose0")); status) return status;
    std::lock_guard lock(g_mutex);
    if (g_engines.erase(engine) == 0) return kErrorInvalidHandle;
    // An enumeration is useless without its engine. The erase returns the next iterator, since the
    // erased one can no longer be advanced.
    for (auto it = g_enumerations.begin(); it != g_enumerations.end();) {
        it = it->second.engine == engine ? g_enumerations.erase(it) : std::next(it);
    }
    return 0;
}

std::uint32_t fwpm_transaction_begin0(EngineHandle engine, std::uint32_t flags) {
    if (auto status = fault_status(sim::enter_call("FwpmTransactionBegin0")); status) return status;
    if (!engine_open(engine)) return kErrorInvalidHandle;
    if (flags != 0 && flags != kFwpmTxnReadOnly) return kErrorInvalidParameter;
    // Read before the lock is taken, so other handles do not wait for the store. The check for a
    // transaction already in progress therefore comes afterwards, under the lock.
    auto store = read_wfp();
    if (!store) return kErrorInvalidData;
    std::lock_guard lock(g_mutex);
    auto& e = g_engines[engine];
    if (e.transaction) return kFwpETxnInProgress;
    e.transaction = Transaction{*store, {}};
    return 0;
}

// Takes the transaction off the handle and then repeats its deletions on the current store. A
// fired fail fault returns before that, so the transaction stays open and can be committed again
// or aborted. Once taken off, it is over even when the store cannot be written.
std::uint32_t fwpm_transaction_commit0(EngineHandle engine) {
    auto passage = sim::enter_call("FwpmTransactionCommit0");
    if (auto status = fault_status(passage); status) return status;
    std::optional<Transaction> transaction;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_engines.find(engine);
        if (it == g_engines.end()) return kErrorInvalidHandle;
        if (!it->second.transaction) return kFwpENoTxnInProgress;
        transaction = std::move(it->second.transaction);
        // Moving from an optional leaves it holding an emptied value, so without the reset the
        // handle would still count as being in a transaction.
        it->second.transaction.reset();
    }
    // A transaction that deleted nothing leaves the store untouched.
    if (!transaction->deletions.empty()) {
        auto written = sim::update_store(kWfpStore, [&](json& store) {
            normalise(store);
            // What another client removed meanwhile stays removed; what it
            // made use of meanwhile stays (the deletion is refused there).
            for (const auto& d : transaction->deletions) {
                if (auto key = sim::parse_wfp_guid(d.key)) (void)delete_in(store, d.list, *key);
            }
        });
        if (!written) return kErrorInvalidData;
    }
    return 0;
}

std::uint32_t fwpm_transaction_abort0(EngineHandle engine) {
    if (auto status = fault_status(sim::enter_call("FwpmTransactionAbort0")); status) return status;
    std::lock_guard lock(g_mutex);
    auto it = g_engines.find(engine);
    if (it == g_engines.end()) return kErrorInvalidHandle;
    if (!it->second.transaction) return kFwpENoTxnInProgress;
    it->second.transaction.reset();
    return 0;
}

// Looks the provider up in the handle's own view, so one deleted in its open transaction is
// already not found. The result is a separate object that the caller must free; on failure
// `provider` is not written.
std::uint32_t fwpm_provider_get_by_key0(EngineHandle engine, const Guid& key, FwpmProvider0** provider) {
    if (auto status = fault_status(sim::enter_call("FwpmProviderGetByKey0", sim::wfp_guid_text(key))); status) return status;
    auto store = view_of(engine);
    // view_of puts the status in os_code, so an unknown handle comes out as the invalid handle
    // status.
    if (!store) return static_cast<std::uint32_t>(store.failure().os_code);
    auto found = find_keyed((*store)["providers"], key);
    if (!found) return kFwpEProviderNotFound;
    const json& entry = (*store)["providers"][*found];
    auto object = std::make_unique<FwpmProvider0>();
    object->provider_key = key;
    object->display_data = display_of(entry);
    object->flags = entry.value("flags", 0u);
    *provider = hand_out(std::move(object));
    return 0;
}

// Works like the provider lookup, with the two members only a sublayer has: the provider it
// belongs to, which may be absent, and its weight, 0 when the entry gives none.
std::uint32_t fwpm_sub_layer_get_by_key0(EngineHandle engine, const Guid& key, FwpmSublayer0** sublayer) {
    if (auto status = fault_status(sim::enter_call("FwpmSubLayerGetByKey0", sim::wfp_guid_text(key))); status) return status;
    auto store = view_of(engine);
    if (!store) return static_cast<std::uint32_t>(store.failure().os_code);
    auto found = find_keyed((*store)["sublayers"], key);
    if (!found) return kFwpESublayerNotFound;
    const json& entry = (*store)["sublayers"][*found];
    auto object = std::make_unique<FwpmSublayer0>();
    object->sub_layer_key = key;
    object->display_data = display_of(entry);
    object->flags = entry.value("flags", 0u);
    object->provider_key = optional_guid(entry, "providerKey");
    object->weight = entry.value("weight", std::uint16_t{0});
    *sublayer = hand_out(std::move(object));
    return 0;
}

// Takes a snapshot of the matching entries, so deletions made while the caller pages through do
// not shift or shorten the enumeration. The source is the handle's view: inside a transaction its
// own deletions are already missing from the snapshot.
std::uint32_t fwpm_filter_create_enum_handle0(EngineHandle engine, const FwpmFilterEnumTemplate0* enum_template,
                                              EnumHandle* enum_handle) {
    if (auto status = fault_status(sim::enter_call("FwpmFilterCreateEnumHandle0")); status) return status;
    if (!enum_handle) return kErrorInvalidParameter;
    auto store = view_of(engine);
    if (!store) return static_cast<std::uint32_t>(store.failure().os_code);
    // A template naming a provider the engine does not know can match nothing.
    if (enum_template && enum_template->provider_key && !find_keyed((*store)["providers"], *enum_template->provider_key)) {
        return kFwpENeverMatch;
    }
    Enumeration enumeration{engine, {}, 0, 0};
    for (const auto& entry : (*store)["filters"]) {
        if (matches(entry, enum_template)) enumeration.entries.push_back(entry);
    }
    std::lock_guard lock(g_mutex);
    *enum_handle = ++g_next_handle;
    g_enumerations[*enum_handle] = std::move(enumeration);
    return 0;
}

// Hands out the next page and moves the enumeration on. The end is reported as success with a
// count of 0 and a null array, so callers page until the count is 0. Each page with an array is a
// block of its own that the caller frees.
std::uint32_t fwpm_filter_enum0(EngineHandle engine, EnumHandle enum_handle, std::uint32_t num_entries_requested,
                                FwpmFilter0*** entries, std::uint32_t* num_entries_returned) {
    auto passage = sim::enter_call("FwpmFilterEnum0");
    if (auto status = fault_status(passage); status) return status;
    if (!entries || !num_entries_returned) return kErrorInvalidParameter;
    auto page = std::make_unique<Page>();
    {
        std::lock_guard lock(g_mutex);
        auto it = g_enumerations.find(enum_handle);
        if (it == g_enumerations.end() || it->second.engine != engine) return kErrorInvalidHandle;
        Enumeration& e = it->second;
        // An over-count fault asks for one more than the caller did. With 2 requested and 1 filter
        // left, wanted is 3, and the page ends up with that filter and 2 blank ones.
        std::uint32_t wanted = num_entries_requested + (passage->is(FaultKind::OverCount) ? 1 : 0);
        while (page->filters.size() < wanted && e.entry < e.entries.size()) {
            const json& entry = e.entries[e.entry];
            page->filters.push_back(filter_of(entry, e.repeat));
            // The step is taken after the member was added, so `repeat` always names the next one
            // to give out. Past the last member the next entry starts again at 0.
            if (++e.repeat >= repeat_of(entry)) {
                ++e.entry;
                e.repeat = 0;
            }
        }
        // A page asked for too much shows one more entry even at the end.
        while (page->filters.size() < wanted && passage->is(FaultKind::OverCount)) page->filters.emplace_back();
    }
    *num_entries_returned = static_cast<std::uint32_t>(page->filters.size());
    *entries = nullptr;
    // The count is already set here, so the no-table fault shows a count above 0 with a null
    // array. The position has moved as well: those filters do not come again.
    if (page->filters.empty() || passage->is(FaultKind::NoTable)) return 0;
    // The addresses are taken only once the vector is complete, because a growing vector moves its
    // elements and would leave the earlier pointers dangling.
    for (auto& filter : page->filters) page->pointers.push_back(&filter);
    if (passage->is(FaultKind::NullEntry)) page->pointers.front() = nullptr;
    *entries = hand_out_page(std::move(page));
    return 0;
}

// Only the engine that made the enumeration may end it. Pages it gave out hold their own copies
// and outlive it.
std::uint32_t fwpm_filter_destroy_enum_handle0(EngineHandle engine, EnumHandle enum_handle) {
    if (auto status = fault_status(sim::enter_call("FwpmFilterDestroyEnumHandle0")); status) return status;
    std::lock_guard lock(g_mutex);
    auto it = g_enumerations.find(enum_handle);
    if (it == g_enumerations.end() || it->second.engine != engine) return kErrorInvalidHandle;
    g_enumerations.erase(it);
    return 0;
}

namespace {

std::uint32_t delete_in_view(EngineHandle engine, const std::string& list, const Guid& key);

// A deletion through the table: no-effect reports success and deletes
// nothing; effect-then-fail deletes and then reports its status, which stands
// for an object that vanished just before the call (it is gone, the call
// found nothing).
std::uint32_t delete_by_key(const char* call, EngineHandle engine, const std::string& list, const Guid& key) {
    auto passage = sim::enter_call(call, sim::wfp_guid_text(key));
    if (auto status = fault_status(passage); status) return status;
    if (passage->is(FaultKind::NoEffect)) return 0;
    std::uint32_t status = delete_in_view(engine, list, key);
    // The fault's status replaces only a success. When the deletion itself was refused, the caller
    // gets the true reason.
    if (status == 0 && passage->is(FaultKind::EffectThenFail)) return passage->fault()->status;
    return status;
}

// Deletes from the transaction's view when the handle has one open, otherwise from the committed
// store.
std::uint32_t delete_in_view(EngineHandle engine, const std::string& list, const Guid& key) {
    {
        std::lock_guard lock(g_mutex);
        auto it = g_engines.find(engine);
        if (it == g_engines.end()) return kErrorInvalidHandle;
        if (auto& t = it->second.transaction) {
            std::uint32_t status = delete_in(t->view, list, key);
            // Only a deletion that worked on the view is recorded, so the commit does not repeat
            // one the caller was told had failed.
            if (status == 0) t->deletions.push_back(Deletion{list, sim::wfp_guid_text(key)});
            return status;
        }
    }
    // Outside a transaction a deletion takes effect at once.
    std::uint32_t status = 0;
    auto written = sim::update_store_if(kWfpStore, [&](json& store) {
        normalise(store);
        status = delete_in(store, list, key);
        // The status leaves through the captured variable, while the return value tells
        // update_store_if whether anything was deleted. A refused deletion is thus no store error
        // and keeps its own status.
        return status == 0;
    });
    return written ? status : kErrorInvalidData;
}

}  // namespace

std::uint32_t fwpm_filter_delete_by_key0(EngineHandle engine, const Guid& key) {
    return delete_by_key("FwpmFilterDeleteByKey0", engine, "filters", key);
}
std::uint32_t fwpm_sub_layer_delete_by_key0(EngineHandle engine, const Guid& key) {
    return delete_by_key("FwpmSubLayerDeleteByKey0", engine, "sublayers", key);
}
std::uint32_t fwpm_provider_delete_by_key0(EngineHandle engine, const Guid& key) {
    return delete_by_key("FwpmProviderDeleteByKey0", engine, "providers", key);
}

// Frees an object or page given out by the calls above and clears the caller's pointer, so a
// second call with the same variable does nothing. An address that is not in the map is not freed,
// though the pointer is still cleared.
void fwpm_free_memory0_raw(void** memory) {
    if (!memory || !*memory) return;
    std::function<void()> free;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_allocations.find(*memory);
        if (it != g_allocations.end()) {
            // The function is moved out and its entry erased under the lock, then run after the
            // lock is released. Of two threads freeing the same address, only one finds the entry.
            free = std::move(it->second);
            g_allocations.erase(it);
        }
    }
    if (free) free();
    *memory = nullptr;
}

}  // namespace wfp

namespace sim {

// The one written form for keys in the store: upper case, without braces. It takes 36 characters
// and the closing zero, which fit in the 40.
std::string wfp_guid_text(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// Accepts 36 characters with dashes in their places, bare or in braces, in either case. Anything
// else gives no value rather than an error.
std::optional<Guid> parse_wfp_guid(const std::string& given) {
    std::string text = given;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::string hex;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Both ways round: a dash is required at these four places and refused at all others,
        // which leaves exactly 32 hex digits.
        if (dash != (text[i] == '-')) return std::nullopt;
        if (dash) continue;
        // Each digit is checked here because std::stoull would accept a sign or leading space and
        // throw on other text. The cast is needed as isxdigit is undefined for negative char
        // values.
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        hex += text[i];
    }
    auto part = [&](std::size_t at, std::size_t n) { return std::stoull(hex.substr(at, n), nullptr, 16); };
    Guid g;
    g.data1 = static_cast<std::uint32_t>(part(0, 8));
    g.data2 = static_cast<std::uint16_t>(part(8, 4));
    g.data3 = static_cast<std::uint16_t>(part(12, 4));
    // The first 16 digits went into data1 to data3. The other 16 are read in pairs, from offset 16
    // for byte 0 to offset 30 for byte 7.
    for (std::size_t i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(part(16 + 2 * i, 2));
    return g;
}

// Gives the committed store only; deletions in a transaction that is still open do not show.
Result<json> wfp_record() { return read_wfp(); }

// Objects and pages handed out and not yet freed. A page counts once, however many filters it
// holds.
std::size_t wfp_outstanding_allocations() {
    std::lock_guard lock(g_mutex);
    return g_allocations.size();
}

// Engines and enumerations together. Closing an engine also takes its enumerations off this count.
std::size_t wfp_open_handles() {
    std::lock_guard lock(g_mutex);
    return g_engines.size() + g_enumerations.size();
}

namespace {

using Words = std::vector<std::string>;

std::optional<std::uint64_t> number(const std::string& text) {
    // Nineteen decimal digits always fit in 64 bits. Longer hex values still pass this test, but
    // then std::stoull throws and the catch below turns that into no value.
    if (text.empty() || text.size() > 19) return std::nullopt;
    try {
        std::size_t used = 0;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        std::uint64_t value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        // The whole text must have been used, so "12ab" is refused. A bare "0x" is too short to
        // count as hex, is read as the decimal 0 with one character used, and fails here as well.
        if (used != text.size() - (hex ? 2 : 0)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Turns a shorthand word or a GUID into the stored form. GUIDs are parsed and printed again, so
// braces and lower case do not reach the store.
std::optional<std::string> guid_word(const std::string& word) {
    if (word == "connect-v4") return kConnectV4Layer;
    if (word == "connect-v6") return kConnectV6Layer;
    if (word == "remote-address") return kRemoteAddressField;
    auto g = parse_wfp_guid(word);
    if (!g) return std::nullopt;
    return wfp_guid_text(*g);
}

// Reads UTF-16 units written in hex with commas between them: "41,D800" gives 65 and 55296. An
// empty unit or one above FFFF refuses the whole word.
std::optional<json> units_word(const std::string& word) {
    json units = json::array();
    std::size_t at = 0;
    // The test lets `at` equal the size, so the empty unit after a trailing comma is still seen
    // and refused.
    while (at <= word.size()) {
        std::size_t comma = word.find(',', at);
        std::string unit = word.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        auto n = number("0x" + unit);
        if (unit.empty() || !n || *n > 0xFFFF) return std::nullopt;
        units.push_back(*n);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return units;
}

// <field>=v4:<address>/<mask or length> | v6:<address>/<length> | <type>:<number>
std::optional<json> condition_word(const std::string& word) {
    std::size_t eq = word.find('=');
    if (eq == std::string::npos) return std::nullopt;
    auto field = guid_word(word.substr(0, eq));
    if (!field) return std::nullopt;
    std::string value = word.substr(eq + 1);
    // Only the first colon divides kind from value, so the colons of an IPv6 address stay in
    // `rest`.
    std::size_t colon = value.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string kind = value.substr(0, colon), rest = value.substr(colon + 1);
    json c{{"field", *field}};
    if (kind == "v4" || kind == "v6") {
        std::size_t slash = rest.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        std::string address = rest.substr(0, slash), tail = rest.substr(slash + 1);
        unsigned char bytes[16];
        // The address is parsed only to check it; the text itself is stored, and condition_of
        // parses it again. The buffer of 16 bytes holds either family.
        if (::inet_pton(kind == "v4" ? AF_INET : AF_INET6, address.c_str(), bytes) != 1) return std::nullopt;
        c["address"] = address;
        if (kind == "v6") {
            auto length = number(tail);
            if (!length || *length > 128) return std::nullopt;
            c["type"] = wfp::kFwpV6AddrMask;
            c["prefixLength"] = *length;
            return c;
        }
        c["type"] = wfp::kFwpV4AddrMask;
        if (auto length = number(tail); length && *length <= 32) {
            // A prefix length becomes a mask: 8 shifts by 24 and gives 0xFF000000, stored as
            // 255.0.0.0. Length 0 has its own case because shifting a 32-bit value by 32 is
            // undefined.
            std::uint32_t mask = *length == 0 ? 0 : 0xFFFFFFFFu << (32 - *length);
            in_addr m{htonl(mask)};
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &m, text, sizeof text);
            c["mask"] = text;
        } else if (::inet_pton(AF_INET, tail.c_str(), bytes) == 1) {
            c["mask"] = tail;
        } else {
            return std::nullopt;
        }
        return c;
    }
    auto type = number(kind);
    auto n = number(rest);
    // The type is kept as a 32-bit number in the store, while the value may use all 64 bits.
    if (!type || !n || *type > 0xFFFFFFFFu) return std::nullopt;
    c["type"] = *type;
    c["value"] = *n;
    return c;
}

// The options after the key: --name, --name-units, --provider, ... into the entry.
bool read_options(const Words& args, std::size_t from, json& entry, const std::vector<std::string>& allowed) {
    auto allows = [&](const std::string& o) { return std::find(allowed.begin(), allowed.end(), o) != allowed.end(); };
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!allows(option)) return false;
        if (option == "--disabled") {
            entry["flags"] = entry.value("flags", 0u) | wfp::kFwpmFilterFlagDisabled;
            continue;
        }
        if (i + 1 >= args.size()) return false;
        const std::string& value = args[++i];
        if (option == "--name") {
            entry["name"] = value;
        } else if (option == "--name-units") {
            auto units = units_word(value);
            if (!units) return false;
            entry["nameUnits"] = *units;
        } else if (option == "--provider" || option == "--sublayer" || option == "--layer") {
            auto key = guid_word(value);
            if (!key) return false;
            // A provider is stored as "providerKey", the name under which delete_in and the
            // readers look for it. The other two keep the option's own word without its dashes.
            entry[option == "--provider" ? "providerKey" : option.substr(2)] = *key;
        } else if (option == "--action") {
            auto n = value == "block" ? std::optional<std::uint64_t>(wfp::kFwpActionBlock)
                     : value == "permit" ? std::optional<std::uint64_t>(wfp::kFwpActionPermit)
                                         : number(value);
            if (!n || *n > 0xFFFFFFFFu) return false;
            entry["action"] = *n;
        } else if (option == "--flags" || option == "--weight" || option == "--count") {
            auto n = number(value);
            // A count of 0 would make a group without members, which no key could find.
            if (!n || *n > 0xFFFFFFFFu || (option == "--count" && *n == 0)) return false;
            // Flags are added to those already there, so --flags and --disabled work together in
            // either order.
            if (option == "--flags") entry["flags"] = entry.value("flags", 0u) | static_cast<std::uint32_t>(*n);
            else if (option == "--weight") entry["weight"] = *n;
            else entry["repeat"] = *n;
        } else if (option == "--condition") {
            auto c = condition_word(value);
            if (!c) return false;
            // May be given more than once; the conditions keep the order of the arguments.
            // wfp_change sets up the array beforehand.
            entry["conditions"].push_back(*c);
        } else {
            return false;
        }
    }
    return true;
}

// Builds the change but does not run it: the store is first touched when the returned function is
// called. That function holds its own copy of the entry and is mutable because it writes the id
// into that copy.
MachineChange add_to(const std::string& list, json entry) {
    return [list, entry]() mutable -> Result<void> {
        Result<void> outcome = success();
        auto written = update_store(kWfpStore, [&](json& store) {
            normalise(store);
            auto key = parse_wfp_guid(entry["key"].get<std::string>());
            // A filter key is looked up within groups as well, so one that falls on a member of a
            // repeated filter counts as taken.
            bool taken = list == "filters" ? find_filter(store["filters"], *key).has_value()
                                           : find_keyed(store[list], *key).has_value();
            if (taken) {
                outcome = fail("the filtering platform already has an object with key " + entry["key"].get<std::string>());
                return;
            }
            if (list == "filters") {
                std::uint64_t id = store["nextFilterId"].get<std::uint64_t>();
                entry["id"] = id;
                // A group reserves one id for each member: with the next id at 7 and a count of 3,
                // the members have ids 7, 8 and 9, and the next filter gets 10. The entry itself
                // stores only the first.
                store["nextFilterId"] = id + repeat_of(entry);
            }
            store[list].push_back(entry);
        });
        if (!written) return written.failure();
        return outcome;
    };
}

}  // namespace

// Turns a command's words into a change: the kind of object, its key, then the options allowed for
// that kind. No value means the words were not understood, and nothing has been stored then. A key
// that is already in use shows only when the change runs.
std::optional<MachineChange> wfp_change(const Words& args) {
    if (args.size() < 2) return std::nullopt;
    auto key = parse_wfp_guid(args[1]);
    if (!key) return std::nullopt;
    json entry{{"key", wfp_guid_text(*key)}};
    if (args[0] == "add-provider") {
        if (!read_options(args, 2, entry, {"--name", "--name-units", "--flags"})) return std::nullopt;
        return add_to("providers", entry);
    }
    if (args[0] == "add-sublayer") {
        if (!read_options(args, 2, entry, {"--name", "--name-units", "--flags", "--provider", "--weight"})) return std::nullopt;
        return add_to("sublayers", entry);
    }
    if (args[0] == "add-filter") {
        // Set before the options are read, so that a filter without conditions is stored with an
        // empty list.
        entry["conditions"] = json::array();
        if (!read_options(args, 2, entry,
                          {"--name", "--name-units", "--flags", "--disabled", "--provider", "--sublayer", "--layer",
                           "--action", "--condition", "--count"})) {
            return std::nullopt;
        }
        // A filter needs these three whatever else is given. Provider, name and conditions may be
        // left out.
        if (!entry.contains("layer") || !entry.contains("sublayer") || !entry.contains("action")) return std::nullopt;
        return add_to("filters", entry);
    }
    return std::nullopt;
}

}  // namespace sim
}  // namespace pyrrox::platform
