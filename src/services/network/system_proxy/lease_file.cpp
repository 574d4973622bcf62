#include "services/network/system_proxy/lease_file.h"

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/record_file.h"

namespace pyrrox::system_proxy {

using json::Absence;
using json::field;
namespace kind = json::kind;
using ByteList = kind::List<kind::U8>;

const json::RecordSchema<SystemProxyState>& SystemProxyState::schema() {
    using S = SystemProxyState;
    constexpr auto A = Absence::Absent;
    static const auto& s = *new json::RecordSchema<S>(
        "SystemProxyState",
        {
            field<&S::enabled, kind::Bool>("enabled", Absence::Required),
            field<&S::server, kind::OptText>("server", A),
            field<&S::proxy_override, kind::OptText>("proxyOverride", A),
            field<&S::auto_config_url, kind::OptText>("autoConfigUrl", A),
            field<&S::auto_detect, kind::Optional<kind::Bool>>("autoDetect", A),
            field<&S::default_connection_settings, kind::Optional<ByteList>>("defaultConnectionSettings", A),
            field<&S::saved_legacy_settings, kind::Optional<ByteList>>("savedLegacySettings", A),
        });
    return s;
}

const json::RecordSchema<StoredRegistryValue>& StoredRegistryValue::schema() {
    using S = StoredRegistryValue;
    constexpr auto R = Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("StoredRegistryValue", {
                                                                    field<&S::bytes, ByteList>("bytes", R),
                                                                    field<&S::value_type, kind::U32>("valueType", R),
                                                                });
    return s;
}

const json::RecordSchema<StoredSystemProxySnapshot>& StoredSystemProxySnapshot::schema() {
    using S = StoredSystemProxySnapshot;
    using Value = kind::Optional<kind::Record<StoredRegistryValue>>;
    constexpr auto A = Absence::Absent;
    static const auto& s = *new json::RecordSchema<S>(
        "StoredSystemProxySnapshot", {
                                         field<&S::state, kind::Record<SystemProxyState>>("state", Absence::Required),
                                         field<&S::proxy_enable, Value>("proxyEnable", A),
                                         field<&S::proxy_server, Value>("proxyServer", A),
                                         field<&S::proxy_override, Value>("proxyOverride", A),
                                         field<&S::auto_config_url, Value>("autoConfigUrl", A),
                                         field<&S::default_connection_settings, Value>("defaultConnectionSettings", A),
                                         field<&S::saved_legacy_settings, Value>("savedLegacySettings", A),
                                     });
    return s;
}

const json::RecordSchema<SystemProxyLease>& SystemProxyLease::schema() {
    using S = SystemProxyLease;
    constexpr auto R = Absence::Required;
    static const auto& s = *new json::RecordSchema<S>(
        "SystemProxyLease", {
                                field<&S::schema_version, kind::U32>("schemaVersion", R),
                                field<&S::owner_id, kind::Text>("ownerId", R),
                                field<&S::intent_revision, kind::U64>("intentRevision", R),
                                field<&S::managed_server, kind::Text>("managedServer", R),
                                field<&S::managed_override, kind::Text>("managedOverride", R),
                                field<&S::original, kind::Record<StoredSystemProxySnapshot>>("original", R),
                                field<&S::created_at, kind::Text>("createdAt", R),
                            });
    return s;
}

Result<platform::Path> system_proxy_lease_path() {
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return fail("config directory not available");
    if (auto made = platform::create_directories(*client); !made) {
        return fail("create system proxy lease directory failed (" + client->string() + "): " + made.error());
    }
    return *client / "system-proxy-lease.json";
}

std::string system_proxy_lease_text(const SystemProxyLease& lease) { return lease.serialize_pretty() + "\n"; }

Result<SystemProxyLease> parse_system_proxy_lease(std::string_view text) { return SystemProxyLease::deserialize(text); }

Result<void> write_system_proxy_lease(const SystemProxyLease& lease) {
    auto path = system_proxy_lease_path();
    if (!path) return path.failure();
    return write_file_atomically(*path, system_proxy_lease_text(lease));
}

Result<std::optional<SystemProxyLease>> read_system_proxy_lease() {
    auto path = system_proxy_lease_path();
    if (!path) return path.failure();
    auto text = record_file::read_file_capped(*path, kLeaseMaxBytes);
    if (!text) {
        // A file past the cap keeps its code: damaged content, not a read error.
        return fail(text.code(), "read system proxy lease failed (" + path->string() + "): " + text.error(),
                    text.failure().os_code);
    }
    if (!*text) return std::optional<SystemProxyLease>{};
    auto lease = parse_system_proxy_lease(**text);
    if (!lease) {
        return fail(Errc::invalid_data, "parse system proxy lease failed (" + path->string() + "): " + lease.error());
    }
    return std::optional<SystemProxyLease>{std::move(lease).value()};
}

Result<void> remove_system_proxy_lease() {
    auto path = system_proxy_lease_path();
    if (!path) return path.failure();
    auto removed = platform::remove_file(*path);
    if (!removed && !platform::is_not_found(removed.failure())) {
        return fail("remove system proxy lease failed (" + path->string() + "): " + removed.error());
    }
    return success();
}

bool is_damaged_lease_failure(const Error& failure) {
    return failure.code.common() == Errc::too_large || failure.code.common() == Errc::invalid_data ||
           platform::is_refused_file(failure);
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the JSON object `text` starts with (after white space), or
// nullopt when it does not start with a complete one. Only strings and
// brackets are followed; the strict reader judges the rest.
std::optional<std::size_t> leading_object_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i == text.size() || text[i] != '{') return std::nullopt;
    std::size_t depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<SystemProxyLease> recover_damaged_lease() {
    auto path = system_proxy_lease_path();
    if (!path) return std::nullopt;
    auto file = platform::open_regular_file_for_reading(*path);
    if (!file) return std::nullopt;
    auto head = platform::read_up_to(*file, kLeaseMaxBytes);
    if (!head) return std::nullopt;
    auto length = leading_object_length(*head);
    if (!length) return std::nullopt;
    auto lease = parse_system_proxy_lease(std::string_view(*head).substr(0, *length));
    if (!lease) return std::nullopt;
    return std::move(lease).value();
}

Result<platform::Path> set_damaged_lease_aside() {
    auto path = system_proxy_lease_path();
    if (!path) return path.failure();
    return record_file::set_file_aside(*path, kDamagedLeaseSuffix, "system proxy lease");
}

Result<bool> system_proxy_lease_exists() {
    auto lease = read_system_proxy_lease();
    if (!lease) return lease.failure();
    return lease->has_value();
}

}  // namespace pyrrox::system_proxy
