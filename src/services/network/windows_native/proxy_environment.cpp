#include "services/network/windows_native/proxy_environment.h"

#include <array>

#include "foundation/timestamp.h"
#include "platform/process.h"
#include "platform/winhttp.h"
#include "vocabulary/utf16.h"

namespace pyrrox::windows_native {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

bool present(std::string_view text) { return !trim(text).empty(); }

// The variable when it is set and valid text.
std::optional<std::string> text_variable(const std::string& name) {
    auto value = platform::environment_variable(name);
    if (!value || !utf16::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Takes a text WinHTTP handed back, releasing it.
std::string take_text(char16_t* text) {
    if (text == nullptr) return {};
    std::string taken = utf16::to_utf8(std::u16string_view(text));
    platform::winhttp::global_free(text);
    return taken;
}

Result<IeProxySettings> read_current_user_ie_proxy() {
    platform::winhttp::CurrentUserIeProxyConfig config;
    if (auto read = platform::winhttp::get_ie_proxy_config_for_current_user(&config); !read) return read.failure();
    IeProxySettings settings;
    settings.auto_detect = config.auto_detect != 0;
    settings.auto_config_url = take_text(config.auto_config_url);
    settings.proxy = take_text(config.proxy);
    settings.bypass = take_text(config.proxy_bypass);
    return settings;
}

Result<DefaultProxySettings> read_default_winhttp_proxy() {
    platform::winhttp::ProxyInfo info;
    if (auto read = platform::winhttp::get_default_proxy_configuration(&info); !read) return read.failure();
    DefaultProxySettings settings;
    settings.access_type = info.access_type;
    settings.proxy = take_text(info.proxy);
    settings.bypass = take_text(info.proxy_bypass);
    return settings;
}

// An unsigned 8-bit decimal number: digits after at most one "+", leading zeros allowed.
std::optional<unsigned> read_u8(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return value;
}

}  // namespace

bool proxy_variable_present(const std::string& upper, const std::string& lower) {
    if (auto value = text_variable(upper); value && present(*value)) return true;
    auto value = text_variable(lower);
    return value && present(*value);
}

std::vector<std::string> split_no_proxy_entries(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find_first_of(",;", start);
        const auto piece = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!piece.empty()) entries.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return entries;
}

bool is_private_no_proxy_entry(std::string_view entry) {
    std::string_view trimmed = trim(entry);
    while (trimmed.starts_with('"')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('"')) trimmed.remove_suffix(1);
    std::string e(trimmed);
    for (char& c : e) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

    static constexpr std::array<std::string_view, 8> kExact = {
        "::1", "localhost", "127.0.0.1", "10.0.0.0/8", "127.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
        "169.254.0.0/16"};
    for (auto exact : kExact) {
        if (e == exact) return true;
    }
    if (e.starts_with("10.") || e.starts_with("192.168.") || e.starts_with("169.254.")) return true;
    if (e.find('.') == 3 && e.starts_with("172")) {
        std::string_view rest = std::string_view(e).substr(4);
        auto second = read_u8(rest.substr(0, rest.find('.')));
        return second && *second >= 16 && *second <= 31;
    }
    return false;
}

std::string winhttp_access_type_word(std::uint32_t access_type) {
    switch (access_type) {
    case platform::winhttp::kAccessTypeDefaultProxy: return "defaultProxy";
    case platform::winhttp::kAccessTypeNoProxy: return "noProxy";
    case platform::winhttp::kAccessTypeNamedProxy: return "namedProxy";
    case platform::winhttp::kAccessTypeAutomaticProxy: return "automaticProxy";
    default: return "unknown";
    }
}

NativeProxyEnvironment collect_proxy_environment(const ProxySettingsReaders& readers, const Clock& clock) {
    NativeProxyEnvironment out;

    auto ie = readers.current_user_ie ? readers.current_user_ie() : read_current_user_ie_proxy();
    if (ie) {
        auto& w = out.win_inet;
        w.server_present = present(ie->proxy);
        w.auto_config_url_present = present(ie->auto_config_url);
        w.bypass_present = present(ie->bypass);
        w.auto_detect = ie->auto_detect;
        w.enabled = w.server_present || w.auto_config_url_present || w.auto_detect;
    } else {
        out.win_inet.collection_error = "WinHttpGetIEProxyConfigForCurrentUser failed";
    }

    auto winhttp = readers.default_winhttp ? readers.default_winhttp() : read_default_winhttp_proxy();
    if (winhttp) {
        auto& h = out.win_http;
        h.access_type = winhttp_access_type_word(winhttp->access_type);
        h.server_present = present(winhttp->proxy);
        h.bypass_present = present(winhttp->bypass);
        h.enabled = h.server_present || winhttp->access_type == platform::winhttp::kAccessTypeNamedProxy ||
                    winhttp->access_type == platform::winhttp::kAccessTypeAutomaticProxy;
    } else {
        out.win_http.collection_error = "WinHttpGetDefaultProxyConfiguration failed";
    }

    // A set "NO_PROXY", even a blank one, hides "no_proxy".
    std::string no_proxy = text_variable("NO_PROXY").value_or(text_variable("no_proxy").value_or(""));
    const auto entries = split_no_proxy_entries(no_proxy);
    auto& env = out.env;
    env.no_proxy_entry_count = entries.size();
    env.no_proxy_present = !entries.empty();
    env.http_proxy_present = proxy_variable_present("HTTP_PROXY", "http_proxy");
    env.https_proxy_present = proxy_variable_present("HTTPS_PROXY", "https_proxy");
    env.all_proxy_present = proxy_variable_present("ALL_PROXY", "all_proxy");
    for (const auto& entry : entries) {
        if (is_private_no_proxy_entry(entry)) {
            env.no_proxy_has_private_bypass = true;
            break;
        }
    }

    if (!ie) out.collection_warnings.push_back("wininet-proxy-collection-failed");
    if (!winhttp) out.collection_warnings.push_back("winhttp-proxy-collection-failed");
    out.collected_at = timestamp::format_rfc3339_utc(clock.wall_now());
    return out;
}

}  // namespace pyrrox::windows_native
