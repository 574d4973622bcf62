/*
 * Reads filters from the filtering platform and turns them into records that outlive the engine's
 * own memory. Two inventories share the paging in read_pages: inventory_wfp_filters asks per layer
 * for the kill switch provider's filters, while inventory_wfp_sublayer_references scans without a
 * template and keeps what sits in the kill switch sublayer. Each page is freed before the next is
 * fetched, so the callbacks copy what they keep. The summary and description functions work on the
 * copied references alone and need no engine.
 */
#include <algorithm>
#include <cstdio>

#include "foundation/perf/counters.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

namespace wfp = platform::wfp;
using perf::CounterSlot;

// Ends a timing with the outcome of the step it timed.
template <class T>
const Result<T>& timed(const perf::PerformanceTimer& timer, const Result<T>& outcome) {
    if (outcome) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    // This refers to the caller's own local; the callers return by value, so it is copied before
    // that local ends.
    return outcome;
}

// An enumeration handle, destroyed at its end (the outcome ignored).
class Enumeration {
public:
    Enumeration(wfp::EngineHandle engine, wfp::EnumHandle handle) : engine_(engine), handle_(handle) {}
    // A copy would destroy the same handle twice.
    Enumeration(const Enumeration&) = delete;
    Enumeration& operator=(const Enumeration&) = delete;
    ~Enumeration() { (void)wfp::fwpm_filter_destroy_enum_handle0(engine_, handle_); }
    wfp::EnumHandle handle() const { return handle_; }

private:
    wfp::EngineHandle engine_;
    wfp::EnumHandle handle_;
};

// The entries of one page, freed at its end.
struct PageEntries {
    WfpFilterPage page;
    ~PageEntries() { wfp::fwpm_free_memory0(&page.entries); }
};

std::string invalid_page_text(std::uint32_t count, bool entries_present) {
    return "WFP filter inventory returned an invalid page count=" + std::to_string(count) +
           " entriesPresent=" + (entries_present ? "true" : "false");
}

bool page_valid(const WfpFilterPage& page) {
    // An empty page is valid even without an entries pointer. A count above the requested page
    // size is refused, since trusting it would read past the array.
    return page.count == 0 || (page.entries != nullptr && page.count <= kPageSize);
}

// Reads every page of an enumeration, handing each valid page to `take`,
// which may end the reading with a failure.
Result<void> read_pages(wfp::EngineHandle engine, wfp::EnumHandle handle,
                        const std::function<Result<void>(const WfpFilterPage&)>& take) {
    for (;;) {
        // Declared inside the loop so that a page is freed on each way out of the round, including
        // a failure from the callback.
        PageEntries held;
        auto page = fetch_wfp_filter_page(engine, handle);
        // No entries are held yet at this point; fetch_wfp_filter_page has already freed a page it
        // found invalid, so nothing is freed twice.
        if (!page) return page.failure();
        held.page = *page;
        if (!page_valid(held.page)) return fail(invalid_page_text(held.page.count, held.page.entries != nullptr));
        if (auto r = take(held.page); !r) return r;
        // A short page marks the end. When the number of filters is an exact multiple of the page
        // size, one more fetch returns an empty page, which is handed to the callback as well and
        // then stops the loop.
        if (held.page.count < kPageSize) return success();
    }
}

// The exact hosts a filter's conditions name: /32 and /128 remote addresses.
std::vector<ip::Address> exact_remote_hosts(const wfp::FwpmFilter0& filter) {
    std::vector<ip::Address> hosts;
    for (const auto& condition : filter.filter_condition) {
        if (!(condition.field_key == kRemoteAddressCondition)) continue;
        const auto& value = condition.condition_value;
        // Only a full mask names a single host; a mask of 0xFFFFFF00 covers a /24 range and adds
        // nothing to the list.
        if (value.type == wfp::kFwpV4AddrMask && value.v4_addr_mask.mask == 0xFFFFFFFFu) {
            hosts.push_back(ip::Address::v4(value.v4_addr_mask.addr));
        } else if (value.type == wfp::kFwpV6AddrMask && value.v6_addr_mask.prefix_length == 128) {
            hosts.push_back(ip::Address{ip::Family::V6, value.v6_addr_mask.addr});
        }
    }
    return hosts;
}

bool has_runtime_node_name(const wfp::FwpmFilter0& filter) {
    const auto& name = filter.display_data.name;
    // A filter may have no name, and the text comes from the platform, so it is checked before the
    // conversion to UTF-8.
    if (!name || !utf16::is_valid_utf16(*name)) return false;
    return utf16::to_utf8(*name).starts_with(kRuntimeNodePrefix);
}

Result<void> inventory_layer(wfp::EngineHandle engine, const Guid& layer, std::vector<ManagedWfpFilter>& out) {
    wfp::FwpmFilterEnumTemplate0 t;
    t.provider_key = kKillSwitchProviderKey;
    t.layer_key = layer;
    t.enum_type = wfp::kFwpFilterEnumFullyContained;
    // Boot-time and disabled filters are left out of an enumeration unless asked for, and would
    // then be missed by the deletion that works from this list.
    t.flags = wfp::kFwpFilterEnumFlagIncludeBoottime | wfp::kFwpFilterEnumFlagIncludeDisabled;
    // This value makes the enumeration ignore the action type; the choice of actions is made on
    // each entry below.
    t.action_mask = 0xFFFFFFFF;
    auto timer = perf::start_perf_timer(CounterSlot::WfpFilterEnumCreate);
    wfp::EnumHandle handle = 0;
    std::uint32_t status = wfp::fwpm_filter_create_enum_handle0(engine, &t, &handle);
    // The platform answers this way when no filter can match the template. It means an empty
    // layer, not a failure, and there is no handle to destroy.
    if (status == wfp::kFwpENeverMatch) {
        perf::record_perf_counter_success(timer);
        return success();
    }
    if (status != 0) {
        perf::record_perf_counter_failure(timer);
        return fail(wfp_status_text("FwpmFilterCreateEnumHandle0", status));
    }
    perf::record_perf_counter_success(timer);
    // Takes over the handle only after creation succeeded, and destroys it when the reading ends,
    // whether with success or failure.
    Enumeration enumeration(engine, handle);
    return read_pages(engine, handle, [&](const WfpFilterPage& page) -> Result<void> {
        for (std::uint32_t i = 0; i < page.count; ++i) {
            const wfp::FwpmFilter0* filter = page.entries[i];
            if (!filter) return fail("WFP policy inventory returned a null entry");
            const bool v4 = filter->layer_key == kConnectV4Layer;
            if (!v4 && !(filter->layer_key == kConnectV6Layer)) continue;
            const std::uint32_t action = filter->action.type;
            // Filters with another action, such as a callout, are passed over and do not reach the
            // caller's list.
            if (action != wfp::kFwpActionBlock && action != wfp::kFwpActionPermit) continue;
            ManagedWfpFilter managed;
            managed.remote_addresses = exact_remote_hosts(*filter);
            // Both conditions are needed: a node name without an exact host leaves the runtime
            // node addresses empty, and an exact host without the name appears in the remote
            // addresses alone.
            if (has_runtime_node_name(*filter) && !managed.remote_addresses.empty()) {
                managed.runtime_node_addresses = managed.remote_addresses;
            }
            managed.filter_key = filter->filter_key;
            // Other layers were skipped above, so not being the IPv4 layer means IPv6 here.
            managed.is_ipv6 = !v4;
            managed.is_block = action == wfp::kFwpActionBlock;
            managed.disabled = (filter->flags & wfp::kFwpmFilterFlagDisabled) != 0;
            out.push_back(std::move(managed));
        }
        return success();
    });
}

bool is_recognised(const WfpFilterReference& r) {
    // A reference without a provider compares unequal to the key and so is not recognised.
    return r.provider_key == kKillSwitchProviderKey &&
           (r.layer_key == kConnectV4Layer || r.layer_key == kConnectV6Layer) &&
           (r.action_type == wfp::kFwpActionBlock || r.action_type == wfp::kFwpActionPermit);
}

}  // namespace

std::string wfp_status_text(std::string_view function, std::uint32_t status) {
    char hex[16];
    // Pads to eight uppercase digits, so status 5 reads 0x00000005. The abort path in the clear
    // searches failures for this exact text, so both sides must keep using this function.
    std::snprintf(hex, sizeof hex, "%08X", status);
    return std::string(function) + " failed status=0x" + hex;
}

std::string guid_text(const Guid& g) {
    // The text takes 36 characters and a terminator, within the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

void WfpEngine::close() {
    if (handle_ != 0) (void)wfp::fwpm_engine_close0(handle_);
    // Zero stands for no engine, so a second close does nothing.
    handle_ = 0;
}

Result<WfpEngine> open_wfp_engine() {
    auto timer = perf::start_perf_timer(CounterSlot::WfpEngineOpen);
    wfp::EngineHandle handle = 0;
    std::uint32_t status = wfp::fwpm_engine_open0(wfp::kRpcCAuthnWinnt, &handle);
    if (status != 0) {
        perf::record_perf_counter_failure(timer);
        return fail(wfp_status_text("FwpmEngineOpen0", status));
    }
    perf::record_perf_counter_success(timer);
    return WfpEngine(handle);
}

Result<WfpFilterPage> fetch_wfp_filter_page(wfp::EngineHandle engine, wfp::EnumHandle enumeration) {
    auto timer = perf::start_perf_timer(CounterSlot::WfpFilterEnumPage);
    WfpFilterPage page;
    std::uint32_t status = wfp::fwpm_filter_enum0(engine, enumeration, kPageSize, &page.entries, &page.count);
    Result<WfpFilterPage> outcome = page;
    if (status != 0) {
        outcome = fail(wfp_status_text("FwpmFilterEnum0", status));
    } else if (!page_valid(page)) {
        // Noted before the memory is freed, because freeing clears the pointer and the text would
        // then report no entries.
        const bool entries_present = page.entries != nullptr;
        wfp::fwpm_free_memory0(&page.entries);
        outcome = fail(invalid_page_text(page.count, entries_present));
    }
    return timed(timer, outcome);
}

Result<std::vector<ManagedWfpFilter>> inventory_wfp_filters(wfp::EngineHandle engine) {
    std::vector<ManagedWfpFilter> filters;
    // Both layers append to one list, IPv4 first. A failure in either discards the whole list, so
    // a caller never works from half an inventory.
    for (const Guid& layer : {kConnectV4Layer, kConnectV6Layer}) {
        if (auto r = inventory_layer(engine, layer, filters); !r) return r.failure();
    }
    return filters;
}

Result<std::vector<WfpFilterReference>> inventory_wfp_sublayer_references(wfp::EngineHandle engine) {
    auto timer = perf::start_perf_timer(CounterSlot::WfpFilterEnumCreate);
    // The lambda gathers the early returns into one outcome, so the timing is ended in a single
    // place. It spans the creation and the whole scan, while each page fetch is also timed in its
    // own slot.
    auto outcome = [&]() -> Result<std::vector<WfpFilterReference>> {
        wfp::EnumHandle handle = 0;
        std::uint32_t status = wfp::fwpm_filter_create_enum_handle0(engine, nullptr, &handle);
        if (status == wfp::kFwpENeverMatch) return std::vector<WfpFilterReference>{};
        if (status != 0) return fail(wfp_status_text("FwpmFilterCreateEnumHandle0", status));
        Enumeration enumeration(engine, handle);
        std::vector<WfpFilterReference> references;
        std::uint64_t total = 0;
        auto read = read_pages(engine, handle, [&](const WfpFilterPage& page) -> Result<void> {
            // The sum stops at the maximum instead of wrapping: if adding the count gives less
            // than the old total, the total becomes UINT64_MAX.
            total = total + page.count < total ? UINT64_MAX : total + page.count;
            // Counts the filters scanned, whoever owns them, and is checked before the page's
            // entries are read. Going over fails the inventory instead of returning a shortened
            // list.
            if (total > kScanLimit) {
                return fail("WFP raw filter inventory exceeded scan limit=" + std::to_string(kScanLimit) + " entries");
            }
            for (std::uint32_t i = 0; i < page.count; ++i) {
                const wfp::FwpmFilter0* filter = page.entries[i];
                if (!filter) return fail("WFP raw filter inventory returned a null entry");
                if (!(filter->sub_layer_key == kKillSwitchSublayerKey)) continue;
                // Tested before the append, so a list of exactly the limit is accepted and the
                // next matching filter fails.
                if (references.size() >= kReferenceLimit) {
                    return fail("WFP raw filter inventory exceeded reference limit=" + std::to_string(kReferenceLimit) +
                                " entries");
                }
                references.push_back(WfpFilterReference{filter->provider_key, filter->filter_key, filter->layer_key,
                                                        filter->sub_layer_key, filter->action.type, filter->flags});
            }
            return success();
        });
        if (!read) return read.failure();
        return references;
    }();
    return timed(timer, outcome);
}

WfpReferenceSummary summarize_wfp_references(const std::vector<WfpFilterReference>& references) {
    WfpReferenceSummary summary;
    for (const auto& r : references) {
        if (!(r.sublayer_key == kKillSwitchSublayerKey)) continue;
        ++summary.referenced;
        // The counts overlap. Take three references: the own provider blocking in the IPv4 connect
        // layer, the own provider in some other layer, and one with no provider. They give
        // referenced 3, managed 2 and unrecognised 2, so managed and unrecognised must not be
        // added up to get the total.
        if (r.provider_key == kKillSwitchProviderKey) ++summary.managed;
        if (!is_recognised(r)) ++summary.unrecognised;
    }
    return summary;
}

void describe_unrecognised_wfp_references(const std::vector<WfpFilterReference>& references,
                                          const std::function<bool(const std::string&)>& visit) {
    for (const auto& r : references) {
        // Uses the same test as the summary's unrecognised count, so a visitor that never stops
        // sees exactly that many descriptions.
        if (!(r.sublayer_key == kKillSwitchSublayerKey) || is_recognised(r)) continue;
        char flags[16];
        std::snprintf(flags, sizeof flags, "%08X", r.flags);
        std::string text = "filter=" + guid_text(r.filter_key) + " provider=" +
                           (r.provider_key ? "Some(" + guid_text(*r.provider_key) + ")" : std::string("None")) +
                           " layer=" + guid_text(r.layer_key) + " action=" + std::to_string(r.action_type) +
                           " flags=0x" + flags;
        // The visitor decides how many descriptions it wants; false ends the walk at once.
        if (!visit(text)) return;
    }
}

}  // namespace pyrrox::kill_switch_cleanup
