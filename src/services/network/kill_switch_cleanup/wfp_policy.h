// What earlier builds' kill switch left in the filtering platform: their
// provider and sublayer under two fixed keys and, under that provider, block
// and permit filters at the two connect layers. This reads them (the own
// filters, every filter of the system that names the sublayer) and condenses
// them into one presence record. Nothing here ever adds to the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ip_address.h"
#include "foundation/json/value.h"
#include "platform/wfp.h"
#include "vocabulary/result.h"

namespace pyrrox::kill_switch_cleanup {

using platform::Guid;

inline constexpr Guid kKillSwitchProviderKey{0x8EA6D68D, 0x96C8, 0x4D47, {0x96, 0x14, 0x7D, 0xFA, 0xC6, 0x7D, 0xCF, 0x55}};
inline constexpr Guid kKillSwitchSublayerKey{0xD40963A8, 0x80AA, 0x47F9, {0xA1, 0x5A, 0xF3, 0xFB, 0x9B, 0x9B, 0x19, 0x61}};
inline constexpr Guid kConnectV4Layer{0xC38D57D1, 0x05A7, 0x4C33, {0x90, 0x4F, 0x7F, 0xBC, 0xEE, 0xE6, 0x0E, 0x82}};
inline constexpr Guid kConnectV6Layer{0x4A72393B, 0x319F, 0x44BC, {0x84, 0xC3, 0xBA, 0x54, 0xDC, 0xB3, 0xB6, 0xB4}};
inline constexpr Guid kRemoteAddressCondition{0xB235AE9A, 0x1D64, 0x49B8, {0xA4, 0x4C, 0x5F, 0xF3, 0xD9, 0x09, 0x50, 0x45}};
// The display-name prefix of the permit filters for the runtime node's addresses.
inline constexpr std::string_view kRuntimeNodePrefix = "Pyrrox Permit Runtime Node ";

// Filters per page, and the bounds of the whole-system scan.
inline constexpr std::uint32_t kPageSize = 128;
inline constexpr std::uint64_t kScanLimit = 131072;
inline constexpr std::size_t kReferenceLimit = 4096;

// One filter of the kill-switch provider at a connect layer.
struct ManagedWfpFilter {
    std::vector<ip::Address> remote_addresses;        // exact hosts of its conditions, in order
    std::vector<ip::Address> runtime_node_addresses;  // the same for a runtime-node permit, else empty
    Guid filter_key;
    bool is_ipv6 = false;
    bool is_block = false;
    bool disabled = false;
};

// One filter of the whole system whose sublayer is the kill-switch sublayer.
struct WfpFilterReference {
    std::optional<Guid> provider_key;
    Guid filter_key;
    Guid layer_key;
    Guid sublayer_key;
    std::uint32_t action_type = 0;
    std::uint32_t flags = 0;
};

struct WfpReferenceSummary {
    std::uint64_t managed = 0;
    std::uint64_t referenced = 0;
    std::uint64_t unrecognised = 0;
};

struct WfpPolicyPresence {
    bool enabled = false;
    bool provider_present = false;
    bool sublayer_present = false;
    std::uint64_t filter_count = 0;
    std::uint64_t managed_filter_count = 0;
    std::uint64_t referenced_filter_count = 0;
    std::uint64_t unknown_reference_count = 0;
    bool has_ipv4_block = false;
    bool has_ipv6_block = false;
    std::vector<ip::Address> exact_remote_ips;
    std::vector<ip::Address> runtime_node_ips;
    bool operator==(const WfpPolicyPresence&) const = default;

    // The eleven keys as a value, which lists them sorted ("enabled" …
    // "unknownReferenceCount"), addresses in their text forms.
    Result<json::Value> to_value() const;
};

// The record as the reports that embed it write it: the eleven keys in
// declaration order, addresses in their text forms.
std::string serialize_wfp_policy_presence(const WfpPolicyPresence& presence);

// "<function> failed status=0x<8 upper-case hex digits>".
std::string wfp_status_text(std::string_view function, std::uint32_t status);
// A GUID as the descriptions write it: 8-4-4-4-12 upper-case, no braces.
std::string guid_text(const Guid& guid);

// An open engine handle, closed at its end (FwpmEngineClose0's outcome ignored).
class WfpEngine {
public:
    explicit WfpEngine(platform::wfp::EngineHandle handle) : handle_(handle) {}
    WfpEngine(WfpEngine&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    WfpEngine& operator=(WfpEngine&&) = delete;
    ~WfpEngine() { close(); }
    platform::wfp::EngineHandle handle() const { return handle_; }
    void close();

private:
    platform::wfp::EngineHandle handle_ = 0;
};

Result<WfpEngine> open_wfp_engine();

// One page of at most 128 filters, valid or the invalid-page failure; the
// caller frees `entries` with fwpm_free_memory0.
struct WfpFilterPage {
    platform::wfp::FwpmFilter0** entries = nullptr;
    std::uint32_t count = 0;
};
Result<WfpFilterPage> fetch_wfp_filter_page(platform::wfp::EngineHandle engine, platform::wfp::EnumHandle enumeration);

Result<std::vector<ManagedWfpFilter>> inventory_wfp_filters(platform::wfp::EngineHandle engine);
Result<std::vector<WfpFilterReference>> inventory_wfp_sublayer_references(platform::wfp::EngineHandle engine);

WfpReferenceSummary summarize_wfp_references(const std::vector<WfpFilterReference>& references);
// The descriptions of the unrecognised references of the sublayer, in list
// order, one at a time: `visit` returns false to stop.
void describe_unrecognised_wfp_references(const std::vector<WfpFilterReference>& references,
                                          const std::function<bool(const std::string&)>& visit);

// Read-only: provider, sublayer, own filters and the sublayer's references.
Result<WfpPolicyPresence> query_wfp_policy_presence();

}  // namespace pyrrox::kill_switch_cleanup
