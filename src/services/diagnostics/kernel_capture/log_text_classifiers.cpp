#include "services/diagnostics/kernel_capture/log_text_classifiers.h"

#include <algorithm>
#include <array>

namespace pyrrox::diagnostic_kernel_capture {
namespace {

constexpr std::uint64_t kMaxActiveDurationMs = 604'800'000;
constexpr std::size_t kMaxDecimalDigits = 10;

constexpr std::array<std::string_view, 12> kProxyOutbounds{"ssh",      "http",      "tuic",      "socks",
                                                           "vmess",    "vless",     "trojan",    "hysteria",
                                                           "hysteria2", "wireguard", "shadowtls", "shadowsocks"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::optional<std::uint64_t> bounded(std::optional<std::uint64_t> value) {
    if (!value || *value > kMaxActiveDurationMs) return std::nullopt;
    return value;
}

}  // namespace

std::string_view classify_outbound_outlet(std::string_view outbound) {
    const std::string_view part = outbound.substr(0, outbound.find('['));
    if (part == "direct") return "direct";
    if (part == "block") return "blocked";
    if (std::find(kProxyOutbounds.begin(), kProxyOutbounds.end(), part) != kProxyOutbounds.end()) return "vpn";
    return "unknown";
}

std::string_view classify_network_name(std::string_view network) {
    if (network == "tcp" || network == "udp" || network == "icmp") return network;
    return "unknown";
}

std::string_view classify_error_class(std::string_view message) {
    std::string lowered(message);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (contains(lowered, "deadline exceeded") || contains(lowered, "timeout")) return "timeout";
    if (contains(lowered, "connection refused")) return "connection-refused";
    if (contains(lowered, "reset by peer") || contains(lowered, "connection reset")) return "connection-reset";
    if (contains(lowered, "no such host")) return "name-resolution";
    if (contains(lowered, "rejected")) return "rejected";
    if (contains(lowered, "canceled") || contains(lowered, "cancelled")) return "cancelled";
    if (contains(lowered, "tls") && contains(lowered, "handshake")) return "tls-handshake";
    return "other";
}

std::optional<std::uint64_t> parse_decimal_field(std::string_view text) {
    if (text.empty() || text.size() > kMaxDecimalDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool list_contains_text(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::optional<std::uint64_t> parse_active_duration_ms(std::string_view duration) {
    if (duration.ends_with("ms")) return bounded(parse_decimal_field(duration.substr(0, duration.size() - 2)));
    if (!duration.ends_with('s')) return std::nullopt;
    const std::string_view body = duration.substr(0, duration.size() - 1);
    if (const auto m = body.find('m'); m != std::string_view::npos) {
        const auto minutes = parse_decimal_field(body.substr(0, m));
        const auto seconds = parse_decimal_field(body.substr(m + 1));
        if (!minutes || !seconds || *seconds >= 60) return std::nullopt;
        return bounded((*minutes * 60 + *seconds) * 1000);
    }
    const auto point = body.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    const auto seconds = parse_decimal_field(body.substr(0, point));
    const auto hundredths = parse_decimal_field(body.substr(point + 1));
    if (!seconds || !hundredths || *seconds >= 60 || *hundredths >= 100) return std::nullopt;
    return bounded(*seconds * 1000 + *hundredths * 10);
}

}  // namespace pyrrox::diagnostic_kernel_capture
