#include "services/network/system_proxy/internet_settings.h"

#include "platform/registry.h"
#include "platform/wininet.h"
#include "vocabulary/utf16.h"

namespace pyrrox::system_proxy {
namespace {

using platform::RegistryHive;
constexpr auto kHkcu = RegistryHive::CurrentUser;
constexpr std::uint32_t kHighestKnownType = 11;

Bytes bytes_of(const std::string& data) { return Bytes(data.begin(), data.end()); }
std::string data_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A raw value, or absent when it is missing or cannot be read.
std::optional<StoredRegistryValue> read_raw(const char* key, const char* name) {
    auto raw = platform::registry_get_raw_value(kHkcu, key, name);
    if (!raw || raw->type > kHighestKnownType) return std::nullopt;
    return StoredRegistryValue{{}, bytes_of(raw->bytes), raw->type};
}

bool decode_enabled(const std::optional<StoredRegistryValue>& value) {
    if (!value || value->bytes.size() != 4) return false;
    // REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN: either way, not 0 is any byte not 0.
    if (value->value_type != 4 && value->value_type != 5) return false;
    const Bytes& b = value->bytes;
    return (b[0] | b[1] | b[2] | b[3]) != 0;
}

std::optional<bool> auto_detect_of(const std::optional<StoredRegistryValue>& blob) {
    if (!blob || blob->bytes.size() < 12) return std::nullopt;
    return (blob->bytes[8] & 0x08) != 0;
}

Result<void> write_registry_value(const char* key, const char* name, const std::optional<StoredRegistryValue>& value) {
    if (value) {
        auto written = platform::registry_set_raw_value(
            kHkcu, key, name, {write_back_value_type(value->value_type), data_of(value->bytes)});
        if (!written) return fail("write registry value " + std::string(name) + " failed: " + written.error());
        return success();
    }
    auto deleted = platform::registry_delete_value(kHkcu, key, name);
    if (!deleted && deleted.failure().os_code != static_cast<int>(platform::kErrorFileNotFound)) {
        return fail("delete registry value " + std::string(name) + " failed: " + deleted.error());
    }
    return success();
}

bool present_not_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

std::size_t size_of(const std::optional<Bytes>& blob) { return blob ? blob->size() : 0; }

}  // namespace

std::optional<std::string> decode_registry_text(const std::optional<StoredRegistryValue>& value) {
    if (!value) return std::nullopt;
    std::u16string units;
    const Bytes& b = value->bytes;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (unit == 0) break;
        units += unit;
    }
    return utf16::to_utf8(units);
}

std::uint32_t write_back_value_type(std::uint32_t recorded) {
    switch (recorded) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 7:
        case 11:
            return recorded;
        default:
            return 3;
    }
}

SystemProxyState decode_system_proxy_state(const StoredSystemProxySnapshot& raw) {
    SystemProxyState state;
    state.enabled = decode_enabled(raw.proxy_enable);
    state.server = decode_registry_text(raw.proxy_server);
    state.proxy_override = decode_registry_text(raw.proxy_override);
    state.auto_config_url = decode_registry_text(raw.auto_config_url);
    state.auto_detect = auto_detect_of(raw.default_connection_settings);
    if (!state.auto_detect) state.auto_detect = auto_detect_of(raw.saved_legacy_settings);
    if (raw.default_connection_settings) state.default_connection_settings = raw.default_connection_settings->bytes;
    if (raw.saved_legacy_settings) state.saved_legacy_settings = raw.saved_legacy_settings->bytes;
    return state;
}

Result<StoredSystemProxySnapshot> read_internet_settings() {
    if (auto opened = platform::registry_open_key(kHkcu, kInternetSettingsKey); !opened) return opened.failure();
    StoredSystemProxySnapshot snapshot;
    snapshot.proxy_enable = read_raw(kInternetSettingsKey, "ProxyEnable");
    snapshot.proxy_server = read_raw(kInternetSettingsKey, "ProxyServer");
    snapshot.proxy_override = read_raw(kInternetSettingsKey, "ProxyOverride");
    snapshot.auto_config_url = read_raw(kInternetSettingsKey, "AutoConfigURL");
    if (platform::registry_open_key(kHkcu, kConnectionsKey)) {
        snapshot.default_connection_settings = read_raw(kConnectionsKey, "DefaultConnectionSettings");
        snapshot.saved_legacy_settings = read_raw(kConnectionsKey, "SavedLegacySettings");
    }
    // `enabled` comes from a second read of ProxyEnable.
    StoredSystemProxySnapshot decoded = snapshot;
    decoded.proxy_enable = read_raw(kInternetSettingsKey, "ProxyEnable");
    snapshot.state = decode_system_proxy_state(decoded);
    return snapshot;
}

Result<SystemProxyState> read_system_proxy_settings() {
    auto snapshot = read_internet_settings();
    if (!snapshot) return snapshot.failure();
    return snapshot->state;
}

Result<void> write_internet_settings(const StoredSystemProxySnapshot& snapshot) {
    if (auto opened = platform::registry_open_key(kHkcu, kInternetSettingsKey); !opened) return opened.failure();
    for (auto [name, value] :
         {std::pair{"ProxyEnable", &snapshot.proxy_enable}, std::pair{"ProxyServer", &snapshot.proxy_server},
          std::pair{"ProxyOverride", &snapshot.proxy_override},
          std::pair{"AutoConfigURL", &snapshot.auto_config_url}}) {
        if (auto r = write_registry_value(kInternetSettingsKey, name, *value); !r) return r;
    }
    if (auto opened = platform::registry_open_key(kHkcu, kConnectionsKey); !opened) return opened.failure();
    if (auto r =
            write_registry_value(kConnectionsKey, "DefaultConnectionSettings", snapshot.default_connection_settings);
        !r)
        return r;
    if (auto r = write_registry_value(kConnectionsKey, "SavedLegacySettings", snapshot.saved_legacy_settings); !r)
        return r;
    return notify_proxy_settings_changed();
}

Result<void> notify_proxy_settings_changed() {
    if (!platform::internet_set_option(platform::kInternetOptionSettingsChanged)) {
        return fail("failed to notify system proxy settings changed");
    }
    if (!platform::internet_set_option(platform::kInternetOptionRefresh)) {
        return fail("failed to refresh system proxy settings");
    }
    return success();
}

Result<void> write_internet_settings_proxy(const std::string& server) {
    if (auto opened = platform::registry_open_key(kHkcu, kInternetSettingsKey); !opened) return opened.failure();
    if (auto r = platform::registry_set_raw_value(kHkcu, kInternetSettingsKey, "ProxyEnable",
                                                  {4, std::string("\x01\x00\x00\x00", 4)});
        !r)
        return r;
    if (auto r = platform::registry_set_raw_value(kHkcu, kInternetSettingsKey, "ProxyServer",
                                                  {1, utf16::to_utf16le_bytes(server, true)});
        !r)
        return r;
    if (auto r = platform::registry_set_raw_value(kHkcu, kInternetSettingsKey, "ProxyOverride",
                                                  {1, utf16::to_utf16le_bytes(kManagedProxyBypass, true)});
        !r)
        return r;
    (void)platform::registry_delete_value(kHkcu, kInternetSettingsKey, "AutoConfigURL");  // any failure is ignored
    return notify_proxy_settings_changed();
}

Result<SystemProxyState> apply_managed_proxy_values(std::uint16_t port) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    platform::PerConnectionOptionList list{
        32,
        std::nullopt,
        {{platform::kPerConnFlags, platform::kProxyTypeDirect | platform::kProxyTypeProxy, {}},
         {platform::kPerConnProxyServer, 0, utf16::from_utf8(server)},
         {platform::kPerConnProxyBypass, 0, utf16::from_utf8(kManagedProxyBypass)}}};
    Result<void> set = platform::internet_set_option(platform::kInternetOptionPerConnectionOption, &list);
    if (set)
        set = notify_proxy_settings_changed();
    else
        set = fail("failed to set per-connection proxy options: " + set.error());
    if (!set) {
        // The WinINet failure gives way to the registry fallback's outcome.
        if (auto fallback = write_internet_settings_proxy(server); !fallback) return fallback.failure();
    }
    auto state = read_system_proxy_settings();
    if (!state) return state.failure();
    if (matches_managed_proxy(*state, server, kManagedProxyBypass)) return *state;
    if (auto again = write_internet_settings_proxy(server); !again) return again.failure();
    state = read_system_proxy_settings();
    if (!state) return state.failure();
    if (matches_managed_proxy(*state, server, kManagedProxyBypass)) return *state;
    return fail("system proxy readback mismatch after apply: " + format_system_proxy_state(*state));
}

bool matches_managed_proxy(const SystemProxyState& state, const std::string& server, const std::string& bypass) {
    return state.enabled && state.server == server && state.proxy_override == bypass && !state.auto_config_url &&
           state.auto_detect != true;
}

bool is_managed_proxy_active(const SystemProxyState& state) {
    return matches_managed_proxy(state, kManagedProxyServer, kManagedProxyBypass);
}

namespace {

constexpr std::size_t kBlobFlagsAt = 8;  // the flags word at bytes 8 to 11, then the counted texts
constexpr std::uint32_t kProxyTypeProxy = 0x02;
constexpr std::uint32_t kProxyTypeAutoProxyUrl = 0x04;
constexpr std::uint32_t kProxyTypeAutoDetect = 0x08;

std::uint32_t word_at(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put_word(Bytes& out, std::uint32_t n) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((n >> shift) & 0xFF));
}

// The proxy part of a connection blob in WinINet's layout: the flags word,
// then the counted server and bypass texts; `rest_at` is where the bytes after
// them begin. Nullopt for a blob of another layout.
struct BlobProxy {
    std::uint32_t flags = 0;
    std::string server;
    std::string bypass;
    std::size_t rest_at = 0;
};

std::optional<BlobProxy> blob_proxy(const Bytes& blob) {
    if (blob.size() < kBlobFlagsAt + 4) return std::nullopt;
    BlobProxy out;
    out.flags = word_at(blob, kBlobFlagsAt);
    std::size_t at = kBlobFlagsAt + 4;
    auto counted = [&](std::string& text) {
        if (blob.size() < at + 4) return false;
        const std::uint32_t length = word_at(blob, at);
        if (length > blob.size() - at - 4) return false;
        text.assign(blob.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    blob.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
        return true;
    };
    if (!counted(out.server) || !counted(out.bypass)) return std::nullopt;
    out.rest_at = at;
    return out;
}

// A connection blob that still names the listener, rewritten as WinINet
// writes a change: its counter raised, the proxy flag cleared, the server and
// the managed bypass list emptied, everything after them kept. Nullopt for a
// blob that does not name it, or whose layout is not WinINet's.
std::optional<Bytes> blob_without_listener(const Bytes& blob) {
    auto proxy = blob_proxy(blob);
    if (!proxy || proxy->server != kManagedProxyServer) return std::nullopt;
    std::string bypass = proxy->bypass;
    Bytes out(blob.begin(), blob.begin() + 4);
    put_word(out, word_at(blob, 4) + 1);
    put_word(out, proxy->flags & ~kProxyTypeProxy);
    put_word(out, 0);
    if (bypass == kManagedProxyBypass) bypass.clear();
    put_word(out, static_cast<std::uint32_t>(bypass.size()));
    out.insert(out.end(), bypass.begin(), bypass.end());
    out.insert(out.end(), blob.begin() + static_cast<std::ptrdiff_t>(proxy->rest_at), blob.end());
    return out;
}

}  // namespace

bool connection_blob_names_proxy(const Bytes& blob, const std::string& server, const std::string& bypass) {
    auto proxy = blob_proxy(blob);
    return proxy && (proxy->flags & kProxyTypeProxy) != 0 &&
           (proxy->flags & (kProxyTypeAutoProxyUrl | kProxyTypeAutoDetect)) == 0 && proxy->server == server &&
           proxy->bypass == bypass;
}

StoredSystemProxySnapshot managed_proxy_withdrawn(const StoredSystemProxySnapshot& current) {
    StoredSystemProxySnapshot off = current;
    if (current.state.server == std::optional<std::string>(kManagedProxyServer)) {
        off.proxy_enable = StoredRegistryValue{{}, Bytes(4, 0), 4};
        off.proxy_server.reset();
        if (current.state.proxy_override == std::optional<std::string>(kManagedProxyBypass)) {
            off.proxy_override.reset();
        }
    }
    for (auto* blob : {&off.default_connection_settings, &off.saved_legacy_settings}) {
        if (!*blob) continue;
        if (auto rewritten = blob_without_listener((*blob)->bytes)) (*blob)->bytes = std::move(*rewritten);
    }
    off.state = decode_system_proxy_state(off);
    return off;
}

std::string format_system_proxy_state(const SystemProxyState& state) {
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string detect = !state.auto_detect ? "None" : *state.auto_detect ? "Some(true)" : "Some(false)";
    return "enabled=" + flag(state.enabled) + " server_present=" + flag(present_not_empty(state.server)) +
           " override_present=" + flag(present_not_empty(state.proxy_override)) +
           " pac_present=" + flag(present_not_empty(state.auto_config_url)) + " auto_detect=" + detect +
           " default_blob_bytes=" + std::to_string(size_of(state.default_connection_settings)) +
           " legacy_blob_bytes=" + std::to_string(size_of(state.saved_legacy_settings));
}

json::Value describe_system_proxy_state(const SystemProxyState& state) {
    json::Value out = json::Value::object();
    out["enabled"] = state.enabled;
    out["serverPresent"] = present_not_empty(state.server);
    out["overridePresent"] = present_not_empty(state.proxy_override);
    out["pacPresent"] = present_not_empty(state.auto_config_url);
    out["autoDetect"] = state.auto_detect ? json::Value(*state.auto_detect) : json::Value(nullptr);
    out["defaultConnectionSettingsBytes"] = static_cast<std::uint64_t>(size_of(state.default_connection_settings));
    out["savedLegacySettingsBytes"] = static_cast<std::uint64_t>(size_of(state.saved_legacy_settings));
    return out;
}

}  // namespace pyrrox::system_proxy
