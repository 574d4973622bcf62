#include "platform/wininet.h"

#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/registry_store.h"
#include "platform/sim/wininet_store.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

constexpr std::uint32_t kConnectionBlobVersion = 0x46;
constexpr std::uint32_t kAutoDetect = 0x08;

std::uint32_t word_at(const std::string& bytes, std::size_t at) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

void append_word(std::string& out, std::uint32_t n) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((n >> shift) & 0xFF);
}

void append_counted(std::string& out, const std::string& text) {
    append_word(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// WinINet rewrites the LAN connection blob on every per-connection change: the
// version kept, the change counter raised, the new flags word and strings.
std::string rewritten_connection_blob(const std::optional<std::string>& old, std::uint32_t flags,
                                      const std::string& server, const std::string& bypass) {
    return sim::connection_settings_blob(old && old->size() >= 4 ? word_at(*old, 0) : kConnectionBlobVersion,
                                         (old && old->size() >= 8 ? word_at(*old, 4) : 0) + 1, flags, server, bypass);
}

std::optional<std::string> read_blob() {
    auto raw = registry_get_raw_value(RegistryHive::CurrentUser, kConnectionsKey, "DefaultConnectionSettings");
    if (!raw) return std::nullopt;
    return raw->bytes;
}

Result<void> apply_per_connection_list(const PerConnectionOptionList& list) {
    if (list.size != 32 || list.connection) return win32_error(kErrorInvalidParameter);
    std::optional<std::uint32_t> flags;
    std::optional<std::u16string> server, bypass;
    for (const auto& option : list.options) {
        if (option.option == kPerConnFlags)
            flags = option.number;
        else if (option.option == kPerConnProxyServer)
            server = option.text;
        else if (option.option == kPerConnProxyBypass)
            bypass = option.text;
        else
            return win32_error(kErrorInvalidParameter);
    }
    const auto hkcu = RegistryHive::CurrentUser;
    auto old_blob = read_blob();
    if (flags) {
        std::string enable;
        append_word(enable, (*flags & kProxyTypeProxy) ? 1 : 0);
        if (auto r = registry_set_raw_value(hkcu, kInternetSettingsKey, "ProxyEnable", {4, enable}); !r) return r;
    }
    if (server) {
        if (auto r = registry_set_raw_value(hkcu, kInternetSettingsKey, "ProxyServer",
                                            {1, utf16::to_utf16le_bytes(utf16::to_utf8(*server), true)});
            !r)
            return r;
    }
    if (bypass) {
        if (auto r = registry_set_raw_value(hkcu, kInternetSettingsKey, "ProxyOverride",
                                            {1, utf16::to_utf16le_bytes(utf16::to_utf8(*bypass), true)});
            !r)
            return r;
    }
    auto deleted = registry_delete_value(hkcu, kInternetSettingsKey, "AutoConfigURL");
    if (!deleted && deleted.failure().os_code != static_cast<int>(kErrorFileNotFound)) return deleted;
    std::uint32_t blob_flags =
        flags ? *flags : (old_blob && old_blob->size() >= 12 ? word_at(*old_blob, 8) : kProxyTypeDirect);
    std::string blob = rewritten_connection_blob(old_blob, blob_flags, utf16::to_utf8(server.value_or(u"")),
                                                 utf16::to_utf8(bypass.value_or(u"")));
    return registry_set_raw_value(hkcu, kConnectionsKey, "DefaultConnectionSettings", {3, blob});
}

nlohmann::json list_json(const PerConnectionOptionList& list) {
    nlohmann::json options = nlohmann::json::array();
    for (const auto& option : list.options) {
        nlohmann::json o{{"option", option.option}};
        if (option.option == kPerConnFlags)
            o["number"] = option.number;
        else
            o["text"] = utf16::to_utf8(option.text);
        options.push_back(o);
    }
    return {{"size", list.size},
            {"connection", list.connection ? nlohmann::json(utf16::to_utf8(*list.connection)) : nlohmann::json()},
            {"options", options}};
}

Result<void> count(const char* member, const PerConnectionOptionList* list) {
    auto written = sim::update_store("wininet", [&](nlohmann::json& store) {
        if (!store.is_object()) store = nlohmann::json::object();
        store[member] = store.value(member, 0) + 1;
        if (list) store["lastPerConnectionList"] = list_json(*list);
    });
    if (!written) return written.failure();
    return success();
}

}  // namespace

Result<void> internet_set_option(std::uint32_t option, const PerConnectionOptionList* list) {
    return sim::gated_change("InternetSetOptionW", std::to_string(option), [&]() -> Result<void> {
        switch (option) {
            case kInternetOptionSettingsChanged:
                if (list) return win32_error(kErrorInvalidParameter);
                return count("settingsChanged", nullptr);
            case kInternetOptionRefresh:
                if (list) return win32_error(kErrorInvalidParameter);
                return count("refresh", nullptr);
            case kInternetOptionPerConnectionOption: {
                if (!list) return win32_error(kErrorInvalidParameter);
                if (auto r = apply_per_connection_list(*list); !r) return r;
                return count("perConnection", list);
            }
            default:
                return win32_error(kErrorInvalidParameter);
        }
    });
}

namespace sim {

std::string connection_settings_blob(std::uint32_t version, std::uint32_t counter, std::uint32_t flags,
                                     const std::string& server, const std::string& bypass) {
    std::string blob;
    append_word(blob, version);
    append_word(blob, counter);
    append_word(blob, flags);
    append_counted(blob, server);
    append_counted(blob, bypass);
    append_counted(blob, "");  // no auto-configuration address
    blob.append(28, '\0');
    return blob;
}

nlohmann::json default_internet_settings_keys() {
    const nlohmann::json blob = registry_value_entry(
        RegistryValue::binary(connection_settings_blob(kConnectionBlobVersion, 0, kProxyTypeDirect | kAutoDetect, "", "")));
    const std::string internet_settings = kInternetSettingsKey;
    return nlohmann::json{
        {"Software", nlohmann::json::object()},
        {"Software\\Microsoft", nlohmann::json::object()},
        {"Software\\Microsoft\\Windows", nlohmann::json::object()},
        {"Software\\Microsoft\\Windows\\CurrentVersion", nlohmann::json::object()},
        {internet_settings, {{"ProxyEnable", registry_value_entry(RegistryValue::of_dword(0))}}},
        {kConnectionsKey, {{"DefaultConnectionSettings", blob}, {"SavedLegacySettings", blob}}},
    };
}

Result<nlohmann::json> wininet_record() {
    auto store = read_store("wininet");
    if (!store) return store.failure();
    nlohmann::json record{{"settingsChanged", 0}, {"refresh", 0}, {"perConnection", 0}};
    if (store->is_object()) {
        for (auto& [name, value] : store->items()) record[name] = value;
    }
    return record;
}

}  // namespace sim
}  // namespace pyrrox::platform
