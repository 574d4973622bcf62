#include "services/kernel/live_capture/destination_endpoint.h"

#include <algorithm>
#include <array>

#include "foundation/ip_address.h"
#include "foundation/program_path.h"
#include "foundation/url/url.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_live_capture {
namespace {

constexpr std::size_t kMaxDestinationBytes = 4096;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
// The form a target without a scheme is parsed in, so that "host:port" and a
// bracketed IPv6 address read as a URL's authority.
constexpr std::string_view kPlainTargetPrefix = "diagnostic-target://";

struct SchemeDefault {
    std::string_view scheme;
    std::uint16_t port;
};
constexpr std::array<SchemeDefault, 4> kSchemes{{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_dns_name(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find('.', start);
        const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > kMaxLabelBytes || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), is_label_char)) {
            return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<DestinationEndpoint> parse_destination_endpoint(std::string_view text) {
    if (text.empty() || text.size() > kMaxDestinationBytes || has_control_character(text)) return std::nullopt;
    const std::string_view rest = text::trim(text);
    if (auto address = ip::parse_address(rest)) return DestinationEndpoint{ip::format_address(*address), std::nullopt};

    const bool has_scheme = rest.find("://") != std::string_view::npos;
    auto parsed = has_scheme ? url::parse(rest) : url::parse(std::string(kPlainTargetPrefix) + std::string(rest));
    if (!parsed || !parsed->host) return std::nullopt;
    std::optional<std::uint16_t> default_port;
    if (has_scheme) {
        auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(),
                                   [&](const SchemeDefault& s) { return s.scheme == parsed->scheme; });
        if (scheme == kSchemes.end()) return std::nullopt;
        default_port = scheme->port;
    }

    std::string_view host = *parsed->host;
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const std::string lowered = text::ascii_lower(host);
    DestinationEndpoint endpoint;
    if (auto address = ip::parse_address(lowered)) {
        endpoint.host = ip::format_address(*address);
    } else if (is_dns_name(lowered)) {
        endpoint.host = lowered;
    } else {
        return std::nullopt;
    }
    endpoint.port = parsed->port ? parsed->port : default_port;
    return endpoint;
}

}  // namespace pyrrox::kernel_live_capture
