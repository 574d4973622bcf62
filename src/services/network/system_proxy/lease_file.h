// The system proxy lease: the record on disk, written before any Internet
// Settings value changes, that the user's system proxy is managed by the client
// and what it held before. It sits in the user's roaming folder, where any
// program of the user can write, so it is read with a size cap and a strict reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::system_proxy {

using Bytes = std::vector<std::uint8_t>;

// The decoded view of the Internet Settings values: the one type in which the
// system sees the current system proxy.
struct SystemProxyState : json::RecordForms<SystemProxyState> {
    bool enabled = false;
    std::optional<std::string> server;
    std::optional<std::string> proxy_override;
    std::optional<std::string> auto_config_url;
    std::optional<bool> auto_detect;
    std::optional<Bytes> default_connection_settings;
    std::optional<Bytes> saved_legacy_settings;

    // Equal in all seven fields: absent equals only absent, blobs byte for byte.
    bool operator==(const SystemProxyState&) const = default;
    static const json::RecordSchema<SystemProxyState>& schema();
};

// One raw registry value: its data exactly as stored and its type number.
struct StoredRegistryValue : json::RecordForms<StoredRegistryValue> {
    Bytes bytes;  // empty: a value with no data, not an absent one
    std::uint32_t value_type = 0;

    bool operator==(const StoredRegistryValue&) const = default;
    static const json::RecordSchema<StoredRegistryValue>& schema();
};

// The six Internet Settings values, raw (absent: the value did not exist or
// could not be read), with their decoded state.
struct StoredSystemProxySnapshot : json::RecordForms<StoredSystemProxySnapshot> {
    SystemProxyState state;
    std::optional<StoredRegistryValue> proxy_enable;
    std::optional<StoredRegistryValue> proxy_server;
    std::optional<StoredRegistryValue> proxy_override;
    std::optional<StoredRegistryValue> auto_config_url;
    std::optional<StoredRegistryValue> default_connection_settings;
    std::optional<StoredRegistryValue> saved_legacy_settings;

    bool operator==(const StoredSystemProxySnapshot&) const = default;
    static const json::RecordSchema<StoredSystemProxySnapshot>& schema();
};

inline constexpr std::uint32_t kLeaseSchemaVersion = 1;
// Far above any real lease (six values of a few hundred bytes each).
inline constexpr std::uint64_t kLeaseMaxBytes = 1024 * 1024;

struct SystemProxyLease : json::RecordForms<SystemProxyLease> {
    std::uint32_t schema_version = kLeaseSchemaVersion;
    std::string owner_id;  // random version-4 UUID, lower-case hyphenated
    std::uint64_t intent_revision = 0;
    std::string managed_server;
    std::string managed_override;
    StoredSystemProxySnapshot original;
    std::string created_at;  // RFC 3339 UTC, "+00:00"

    bool operator==(const SystemProxyLease&) const = default;
    static const json::RecordSchema<SystemProxyLease>& schema();
};

// %APPDATA%\pyrrox-desktop\system-proxy-lease.json; the folder is created on every call.
Result<platform::Path> system_proxy_lease_path();
// The whole record, two-space indent, one final newline, through the atomic writer.
Result<void> write_system_proxy_lease(const SystemProxyLease& lease);
// The lease as stored, or nothing when there is none. The schema version is
// not judged here. A failure never changes or removes the file.
Result<std::optional<SystemProxyLease>> read_system_proxy_lease();
// A missing file counts as removed.
Result<void> remove_system_proxy_lease();

// A lease file whose content cannot be a lease (past the cap, refused by the
// reader, or a link or no regular file in its place) as opposed to one that could not be read at all (another program
// holding it, a denied access), which may read on a later try.
bool is_damaged_lease_failure(const Error& failure);
// The lease a damaged file still holds: the JSON object at its start, read
// strictly, within the first kLeaseMaxBytes bytes, whatever follows it (a lease
// padded or appended to after it was written). Nullopt when there is none.
std::optional<SystemProxyLease> recover_damaged_lease();
// Moves a damaged lease beside itself under a name no other file has
// ("system-proxy-lease.json.unreadable", else ".unreadable-2" and on), so it
// no longer blocks the transaction and is never deleted nor replaced; gives
// the new path.
inline constexpr const char* kDamagedLeaseSuffix = ".unreadable";
Result<platform::Path> set_damaged_lease_aside();
// Whether a lease was read, whatever its schema version.
Result<bool> system_proxy_lease_exists();

// The file's text for a lease, and the strict reader of such a text.
std::string system_proxy_lease_text(const SystemProxyLease& lease);
Result<SystemProxyLease> parse_system_proxy_lease(std::string_view text);

}  // namespace pyrrox::system_proxy
