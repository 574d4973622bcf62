#include "platform/winhttp.h"

#include <charconv>
#include <cstring>

#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/winhttp_store.h"
#include "platform/wininet.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace winhttp {
namespace {

constexpr std::uint32_t kProxyTypeAutoDetect = 0x08;

// A text the caller owns, zero-terminated; null for an empty one, as WinHTTP gives it.
char16_t* owned_text(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    std::u16string wide = utf16::from_utf8(*text);
    auto* out = new char16_t[wide.size() + 1];
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    out[wide.size()] = u'\0';
    return out;
}

std::optional<std::string> user_text(const char* name) {
    auto value = registry_get_value(RegistryHive::CurrentUser, kInternetSettingsKey, name);
    if (!value || (value->type != RegistryType::Sz && value->type != RegistryType::ExpandSz)) return std::nullopt;
    return value->text;
}

bool proxy_enabled() {
    auto value = registry_get_value(RegistryHive::CurrentUser, kInternetSettingsKey, "ProxyEnable");
    return value && value->type == RegistryType::Dword && value->dword != 0;
}

// The flags word of the LAN connection blob, where WinINet keeps automatic detection.
std::uint32_t connection_flags() {
    auto raw = registry_get_raw_value(RegistryHive::CurrentUser, kConnectionsKey, "DefaultConnectionSettings");
    if (!raw || raw->bytes.size() < 12) return 0;
    std::uint32_t flags = 0;
    for (int i = 3; i >= 0; --i) flags = (flags << 8) | static_cast<unsigned char>(raw->bytes[8 + i]);
    return flags;
}

}  // namespace

// Derived from the user's Internet Settings as WinINet keeps them: the server
// and bypass list only while the proxy is enabled, the configuration script
// whenever one is set, automatic detection from the connection blob.
Result<void> get_ie_proxy_config_for_current_user(CurrentUserIeProxyConfig* config) {
    auto passage = sim::enter_plain_call("WinHttpGetIEProxyConfigForCurrentUser");
    if (!passage) return passage.failure();
    *config = {};
    config->auto_detect = (connection_flags() & kProxyTypeAutoDetect) ? 1 : 0;
    config->auto_config_url = owned_text(user_text("AutoConfigURL"));
    if (proxy_enabled()) {
        config->proxy = owned_text(user_text("ProxyServer"));
        config->proxy_bypass = owned_text(user_text("ProxyOverride"));
    }
    return success();
}

Result<void> get_default_proxy_configuration(ProxyInfo* info) {
    auto passage = sim::enter_plain_call("WinHttpGetDefaultProxyConfiguration");
    if (!passage) return passage.failure();
    auto setting = sim::winhttp_default_proxy();
    if (!setting) return setting.failure();
    *info = {};
    info->access_type = setting->access_type;
    info->proxy = owned_text(setting->proxy);
    info->proxy_bypass = owned_text(setting->bypass);
    return success();
}

void* global_free(void* memory) {
    delete[] static_cast<char16_t*>(memory);
    return nullptr;
}

}  // namespace winhttp

namespace sim {
namespace {

std::optional<std::string> optional_text(const nlohmann::json& store, const char* member) {
    if (!store.is_object() || !store.contains(member) || !store[member].is_string()) return std::nullopt;
    return store[member].get<std::string>();
}

std::optional<std::uint32_t> access_type_of(const std::string& word) {
    if (word == "default-proxy") return winhttp::kAccessTypeDefaultProxy;
    if (word == "no-proxy") return winhttp::kAccessTypeNoProxy;
    if (word == "named-proxy") return winhttp::kAccessTypeNamedProxy;
    if (word == "automatic-proxy") return winhttp::kAccessTypeAutomaticProxy;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return n;
}

}  // namespace

Result<WinHttpDefaultProxy> winhttp_default_proxy() {
    auto store = read_store("winhttp");
    if (!store) return store.failure();
    WinHttpDefaultProxy setting;
    if (store->is_object() && (*store)["accessType"].is_number_unsigned()) {
        setting.access_type = (*store)["accessType"].get<std::uint32_t>();
    }
    setting.proxy = optional_text(*store, "proxy");
    setting.bypass = optional_text(*store, "bypass");
    return setting;
}

Result<void> set_winhttp_default_proxy(const WinHttpDefaultProxy& setting) {
    auto written = update_store("winhttp", [&](nlohmann::json& store) {
        store = {{"accessType", setting.access_type},
                 {"proxy", setting.proxy ? nlohmann::json(*setting.proxy) : nlohmann::json()},
                 {"bypass", setting.bypass ? nlohmann::json(*setting.bypass) : nlohmann::json()}};
    });
    if (!written) return written.failure();
    return success();
}

std::optional<MachineChange> winhttp_change(const std::vector<std::string>& words) {
    if (words.size() < 3 || words[0] != "winhttp" || words[1] != "set") return std::nullopt;
    auto access = access_type_of(words[2]);
    if (!access) return std::nullopt;
    WinHttpDefaultProxy setting{*access, std::nullopt, std::nullopt};
    for (std::size_t i = 3; i < words.size(); i += 2) {
        if (i + 1 >= words.size()) return std::nullopt;
        if (words[i] == "--proxy") setting.proxy = words[i + 1];
        else if (words[i] == "--bypass") setting.bypass = words[i + 1];
        else return std::nullopt;
    }
    return MachineChange([setting] { return set_winhttp_default_proxy(setting); });
}

}  // namespace sim
}  // namespace pyrrox::platform
