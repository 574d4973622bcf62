#include "services/diagnostics/sections/node_lookup_host.h"

#include <string_view>

#include "foundation/ip_address.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_sections {

std::optional<std::string> derive_node_lookup_host(const json::Value& node) {
    if (const std::string* server_host = diagnostic_lookups::string_member(node, "serverHost")) return *server_host;
    const std::string* url = diagnostic_lookups::string_member(node, "url");
    if (url == nullptr) return std::nullopt;

    std::string_view rest = *url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    rest = rest.substr(0, rest.find_first_of("/?#"));

    const auto close = rest.find(']');
    if (rest.starts_with('[') && close != std::string_view::npos) {
        // Cutting at the last ":" first would take the last group of the
        // address for a port.
        rest = rest.substr(1, close - 1);
    } else {
        if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
        while (!rest.empty() && (rest.front() == '[' || rest.front() == ']')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '[' || rest.back() == ']')) rest.remove_suffix(1);
    }
    if (rest.empty() || ip::parse_address(rest)) return std::nullopt;
    return std::string(rest);
}

}  // namespace pyrrox::diagnostic_sections
