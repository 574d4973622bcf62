#include "services/network/windows_tun_recovery/adapter_classes.h"

#include <algorithm>
#include <array>
#include <string>

namespace pyrrox::windows_tun_recovery {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

constexpr std::uint32_t kIfTypePpp = 23;
constexpr std::uint32_t kIfTypeTunnel = 131;

}  // namespace

bool is_own_tun_adapter_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    if (lower.size() >= 6 && lower.starts_with("pyrrox") && lower.find("tun") != std::string::npos) return true;
    return lower.find("wintun") != std::string::npos;
}

bool is_virtual_adapter(const NativeAdapterRow& adapter) {
    if (is_own_tun_adapter_name(adapter.alias) || is_own_tun_adapter_name(adapter.description)) return true;
    switch (adapter.interface_type) {
        case kIfTypePpp:
        case net::kIfTypeSoftwareLoopback:
        case net::kIfTypePropVirtual:
        case kIfTypeTunnel: return true;
        default: break;
    }
    std::string words = ascii_lower(adapter.alias + " " + adapter.description);
    static constexpr std::array<std::string_view, 8> kVirtualWords{"tun",      "tap",     "vpn",         "wintun",
                                                                   "wireguard", "openvpn", "tap-windows", "virtual"};
    return std::any_of(kVirtualWords.begin(), kVirtualWords.end(),
                       [&](std::string_view word) { return words.find(word) != std::string::npos; });
}

bool is_physical_adapter_candidate(const NativeAdapterRow& adapter) {
    if (adapter.oper_status != net::kIfOperStatusUp) return false;
    if (adapter.access_type == kAccessLoopback) return false;
    if (adapter.connection_type != kConnectionDedicated) return false;
    std::string alias = ascii_lower(adapter.alias);
    if ((alias.starts_with("pyrrox") && alias.find("tun") != std::string::npos) || alias.find("wintun") != std::string::npos) {
        return false;
    }
    if (is_own_tun_adapter_name(adapter.description)) return false;
    return !is_virtual_adapter(adapter);
}

}  // namespace pyrrox::windows_tun_recovery
