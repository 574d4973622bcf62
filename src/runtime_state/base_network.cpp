#include "runtime_state/base_network.h"

#include "foundation/ip_address.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<BaseNetworkSnapshot>& BaseNetworkSnapshot::schema() {
    using S = BaseNetworkSnapshot;
    static const auto& s = *new json::RecordSchema<S>("BaseNetworkSnapshot", {
        field<&S::interface_index, kind::U32>("interfaceIndex", Absence::Required),
        field<&S::interface_alias, kind::Text>("interfaceAlias", Absence::Required),
        field<&S::local_ipv4, kind::Text>("localIpv4", Absence::Required),
        field<&S::prefix_length, kind::U8>("prefixLength", Absence::Required),
        field<&S::local_network_cidr, kind::Optional<kind::Text>>("localNetworkCidr", Absence::Absent),
        field<&S::next_hop, kind::Text>("nextHop", Absence::Required),
        field<&S::dns_servers, kind::List<kind::Text>>("dnsServers", Absence::Required),
        field<&S::ipv6_interface_index, kind::Optional<kind::U32>>("ipv6InterfaceIndex", Absence::Default),
        field<&S::ipv6_interface_alias, kind::Optional<kind::Text>>("ipv6InterfaceAlias", Absence::Default),
        field<&S::local_ipv6, kind::Optional<kind::Text>>("localIpv6", Absence::Default),
        field<&S::ipv6_prefix_length, kind::Optional<kind::U8>>("ipv6PrefixLength", Absence::Default),
        field<&S::ipv6_next_hop, kind::Optional<kind::Text>>("ipv6NextHop", Absence::Default),
        field<&S::ipv6_checked, kind::Bool>("ipv6Checked", Absence::Default),
        field<&S::network_signature, kind::Optional<kind::Text>>("networkSignature", Absence::Default),
        field<&S::captured_at, kind::Text>("capturedAt", Absence::Required),
    });
    return s;
}

std::string compute_network_signature(const BaseNetworkSnapshot& s) {
    if (s.network_signature) return *s.network_signature;
    std::string dns;
    for (std::size_t i = 0; i < s.dns_servers.size(); ++i) {
        if (i > 0) dns += ",";
        dns += s.dns_servers[i];
    }
    std::string text = "ipv4|" + std::to_string(s.interface_index) + "|" + s.interface_alias + "|" + s.local_ipv4 + "|" +
                       s.next_hop + "|" + dns + "|ipv6|";
    if (!s.ipv6_checked) return text + "unchecked";
    auto number = [](const auto& n) { return n ? std::to_string(*n) : std::string(); };
    return text + number(s.ipv6_interface_index) + "|" + s.ipv6_interface_alias.value_or("") + "|" +
           s.local_ipv6.value_or("") + "|" + s.ipv6_next_hop.value_or("") + "|" + number(s.ipv6_prefix_length);
}

std::optional<std::string> local_network_cidr(const std::string& ipv4, std::uint8_t prefix_length) {
    if (prefix_length > 32) return std::nullopt;
    auto address = ip::parse_ipv4(ipv4);
    if (!address) return std::nullopt;
    std::uint32_t mask = prefix_length == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix_length);
    return ip::format_ipv4(*address & mask) + "/" + std::to_string(prefix_length);
}

}  // namespace pyrrox::runtime_state
