// The record of what one own TUN adapter carries: its DNS servers, each
// classified and kept only as a fingerprint, its unicast, gateway and route
// counts, whether it is the current kernel's adapter and whether a recovery may
// leave it alone. Observers fill it; recovery and the reports read it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::windows_tun_recovery {

inline constexpr std::string_view kDnsPlaceholder = "windows-placeholder-pattern";
inline constexpr std::string_view kDnsNonRoutable = "non-routable";
inline constexpr std::string_view kDnsCurrentConfig = "matches-current-pyrrox-config";
inline constexpr std::string_view kDnsOtherOrUnknown = "other-or-unknown";

struct NativeTunDnsEntry : json::RecordForms<NativeTunDnsEntry> {
    std::string family;          // "ipv4" or "ipv6"
    std::string classification;  // one of the four words above
    std::string address_fingerprint;

    static const json::RecordSchema<NativeTunDnsEntry>& schema();
    // deserialize_list reads an array of them (the record forms' list reader).
};

struct NativeTunDnsObservation : json::RecordForms<NativeTunDnsObservation> {
    std::uint32_t interface_index = 0;
    std::uint32_t ipv6_interface_index = 0;
    std::uint64_t assigned_count = 0;
    std::uint64_t windows_placeholder_count = 0;
    std::uint64_t current_pyrrox_config_match_count = 0;
    std::uint64_t other_or_unknown_count = 0;
    std::uint64_t ignored_non_routable_count = 0;
    bool identity_confirmed = false;
    std::string identity_status;
    std::optional<std::string> identity_observation_error;
    std::optional<std::string> actual_guid_fingerprint;
    std::optional<std::string> expected_guid_fingerprint;
    std::uint64_t assigned_unicast_count = 0;
    std::uint64_t meaningful_unicast_count = 0;
    std::uint64_t link_local_unicast_count = 0;
    std::uint64_t unspecified_unicast_count = 0;
    std::uint64_t effective_gateway_count = 0;
    std::optional<std::uint64_t> attached_route_count;
    std::optional<std::uint64_t> hazardous_route_count;
    std::optional<bool> recovery_inert;
    std::optional<bool> recovery_inactive_preserved;
    std::optional<bool> interface_active;
    std::optional<std::string> recovery_observation_error;
    std::string writer_attribution;
    std::string concurrent_writer_evidence;
    bool current_kernel_can_write_interface_dns = false;
    std::vector<NativeTunDnsEntry> entries;

    static const json::RecordSchema<NativeTunDnsObservation>& schema();

    // Nothing effective is left: no observation error, and either inert, or
    // down with no DNS server of any writer, no gateway and no hazardous route.
    bool is_inert() const;

    // The field number of a key (0-based, in key-table order), nothing for a
    // key the readers skip.
    static std::optional<std::size_t> deserialize_field(std::string_view key) { return identify_field(key); }

    // One member of an object under construction: `key`, then the records as
    // an array, in the writer's layout (compact, or the file layout at the
    // enclosing document's indentation). The record forms add the whole-record
    // writers, `to_value_list` and the readers `deserialize`,
    // `deserialize_list`, `from_value`.
    static void serialize_list(json::Writer& writer, std::string_view key,
                               const std::vector<NativeTunDnsObservation>& records);
};

// The DNS-server classification of one address; the first rule that fits decides.
std::string_view classify_tun_dns_address(const ip::Address& address);
// The DNS part of a fresh record for one adapter row; every other field holds
// its build-time value. Reads nothing.
NativeTunDnsObservation observe_tun_dns_assignments(const NativeAdapterRow& row, bool identity_confirmed);

}  // namespace pyrrox::windows_tun_recovery
