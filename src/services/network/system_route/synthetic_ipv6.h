// The synthetic IPv6 address fd7a:7079:7272::1/64 that earlier builds gave the
// TUN adapter: an inventory read so that changes during it show, the proof that
// the address on the expected interface is the one the journal's receipt names,
// and its removal with a read-back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip_helper.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

struct InterfaceIdentity {
    std::string fingerprint;
    std::uint64_t luid = 0;
    std::uint32_t index = 0;
    auto operator<=>(const InterfaceIdentity&) const = default;
};

struct SyntheticIpv6Row {
    std::uint64_t luid = 0;
    std::uint32_t index = 0;
    std::uint32_t prefix_origin = 0;
    std::uint32_t suffix_origin = 0;
    std::uint8_t on_link_prefix_length = 0;
    bool operator==(const SyntheticIpv6Row&) const = default;
};

struct SyntheticIpv6Inventory {
    std::vector<InterfaceIdentity> interfaces;  // by index, LUID, fingerprint
    std::vector<SyntheticIpv6Row> rows;         // in table order
};

struct SyntheticIpv6Verification {
    bool present = false;
    std::optional<SyntheticIpv6Row> row;
    std::optional<InterfaceIdentity> interface;  // the interface now on the expected index
    bool operator==(const SyntheticIpv6Verification&) const = default;
};

inline constexpr const char* kSyntheticIpv6Address = "fd7a:7079:7272::1";

InterfaceIdentity interface_identity_from_row(const platform::net::MibIfRow2& row);
Result<std::vector<InterfaceIdentity>> list_interface_identities();
Result<SyntheticIpv6Inventory> read_synthetic_ipv6_inventory();
Result<SyntheticIpv6Verification> evaluate_synthetic_ipv6_inventory(const SyntheticIpv6Inventory& inventory,
                                                                    std::uint32_t expected_index,
                                                                    const std::optional<std::string>& receipt);
// Reads and evaluates twice; both answers must agree.
Result<SyntheticIpv6Verification> verify_synthetic_ipv6_address(std::uint32_t expected_index,
                                                                const std::optional<std::string>& receipt);
// True when this call deleted the address and the read-back saw it gone.
Result<bool> remove_synthetic_tun_ipv6_address(std::uint32_t interface_index, const std::optional<std::string>& receipt);

}  // namespace pyrrox::system_route
