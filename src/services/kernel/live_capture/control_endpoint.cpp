#include "services/kernel/live_capture/control_endpoint.h"

#include <algorithm>
#include <string_view>

#include "foundation/app_paths.h"
#include "foundation/ip_address.h"
#include "foundation/json/text_reader.h"
#include "foundation/program_path.h"
#include "foundation/sha256.h"
#include "services/kernel/live_capture/live_context.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_live_capture {
namespace {

constexpr std::size_t kMaxServerBytes = 253;
constexpr std::size_t kSecretDigits = 64;

const json::Value* object_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// "<address>:<port>" or "[<address>]:<port>", nothing around it.
struct SocketAddress {
    ip::Address address;
    std::uint32_t port = 0;
};

std::optional<std::uint32_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t port = 0;
    for (char c : text) port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
    return port;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    std::optional<ip::Address> address;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        address = ip::parse_address_of(ip::Family::V6, text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        address = ip::parse_address_of(ip::Family::V4, text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    auto port = parse_port(port_text);
    if (!address || !port) return std::nullopt;
    return SocketAddress{*address, *port};
}

bool is_expected_controller(const json::Value& document) {
    const json::Value* experimental = object_member(document, "experimental");
    const json::Value* clash = experimental ? object_member(*experimental, "clash_api") : nullptr;
    const json::Value* controller = clash ? object_member(*clash, "external_controller") : nullptr;
    if (!controller || !controller->is_string()) return false;
    auto socket = parse_socket_address(controller->get_ref<const std::string&>());
    if (!socket || socket->port != kControlApiPort) return false;
    const ip::Address& a = socket->address;
    if (a.family == ip::Family::V4) return a.is_unspecified() || ip::in_prefix(a, "127.0.0.0", 8);
    return a.is_unspecified() || a == *ip::parse_address("::1");
}

// The same rule as the credential the kernel is launched with: a secret of
// exactly the 64 lower-case hexadecimal digits this client writes.
std::optional<std::string> control_api_authorization(const json::Value& document) {
    const json::Value* experimental = object_member(document, "experimental");
    const json::Value* clash = experimental ? object_member(*experimental, "clash_api") : nullptr;
    const json::Value* secret = clash ? object_member(*clash, "secret") : nullptr;
    if (!secret || !secret->is_string()) return std::nullopt;
    const auto& text = secret->get_ref<const std::string&>();
    if (text.size() != kSecretDigits || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return "Bearer " + text;
}

}  // namespace

Result<KernelConfigSummary> read_kernel_control_endpoint(const platform::Path& data_folder) {
    auto bytes = read_kernel_context_file_capped(data_folder / app_paths::kKernelConfigFileName, kKernelConfigFileCap);
    if (!bytes) return bytes.failure();
    auto document = json::parse(*bytes);
    if (!document || !is_expected_controller(*document)) return fail_code(kConfigLimited);
    KernelConfigSummary summary;
    summary.config_sha256 = sha256_hex(*bytes);
    summary.authorization = control_api_authorization(*document);
    if (const json::Value* outbounds = object_member(*document, "outbounds"); outbounds && outbounds->is_array()) {
        const std::size_t examined = std::min(outbounds->size(), kOutboundsExamined);
        for (std::size_t i = 0; i < examined; ++i) {
            if (auto server = read_outbound_server((*outbounds)[i])) summary.node_endpoints.push_back(std::move(*server));
        }
    }
    auto& endpoints = summary.node_endpoints;
    std::sort(endpoints.begin(), endpoints.end());
    endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
    return summary;
}

std::optional<std::string> read_outbound_server(const json::Value& outbound) {
    const json::Value* server = object_member(outbound, "server");
    if (!server || !server->is_string()) return std::nullopt;
    std::string_view rest = text::trim(server->get_ref<const std::string&>());
    while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
    if (rest.empty() || rest.size() > kMaxServerBytes || has_control_character(rest)) return std::nullopt;
    if (auto address = ip::parse_address(rest)) return ip::format_address(*address);
    const bool plain = std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
    });
    if (!plain) return std::nullopt;
    while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return text::ascii_lower(rest);
}

}  // namespace pyrrox::kernel_live_capture
