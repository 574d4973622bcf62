#include "services/runtime/runtime_host_records/operation_metadata.h"

#include <algorithm>
#include <array>
#include <string>

#include "foundation/ip_address.h"
#include "services/recording/redaction/proxy_url_redaction.h"

namespace pyrrox::runtime_host_records {

namespace {

constexpr std::array<std::string_view, 3> kProxyTypes = {"proxy", "system", "tun"};
constexpr std::array<std::string_view, 2> kProxyModes = {"global", "rule"};
constexpr std::array<std::string_view, 3> kIpStrategies = {"auto", "ipv4", "ipv6"};
constexpr std::array<std::string_view, 6> kTransports = {"tcp", "tcp4", "tcp6", "udp", "udp4", "udp6"};
constexpr std::array<std::string_view, 2> kRecordTypes = {"a", "aaaa"};
constexpr std::array<std::string_view, 8> kFailureClasses = {"bfeUnavailable", "cancelled",     "io",      "processExit",
                                                             "routePartial",   "staleRevision", "timeout", "unknown"};
constexpr std::array<std::string_view, 6> kOperationKinds = {"connect",    "switch",     "reconnect",
                                                             "disconnect", "ttlRefresh", "recovery"};

struct SchemaKey {
    std::string_view key;
    MetadataValueKind kind;
    std::span<const std::string_view> labels;
};

constexpr auto B = MetadataValueKind::Boolean;
constexpr auto C = MetadataValueKind::Count;
constexpr auto L = MetadataValueKind::Label;

const std::array<SchemaKey, 19> kSchema = {{
    {"killSwitch", B, {}},
    {"includeIpv6", B, {}},
    {"silentCleanup", B, {}},
    {"routeCount", C, {}},
    {"filterCount", C, {}},
    {"routesAdded", C, {}},
    {"attemptCount", C, {}},
    {"failureCount", C, {}},
    {"addressCount", C, {}},
    {"routesUpdated", C, {}},
    {"routesRemoved", C, {}},
    {"alreadyAbsent", C, {}},
    {"proxyType", L, kProxyTypes},
    {"proxyMode", L, kProxyModes},
    {"ipStrategy", L, kIpStrategies},
    {"transport", L, kTransports},
    {"recordType", L, kRecordTypes},
    {"failureClass", L, kFailureClasses},
    {"operationKind", L, kOperationKinds},
}};

constexpr std::array<std::string_view, 6> kIdentifyingParts = {"token",      "secret",     "password",
                                                               "credential", "authorization", "cookie"};
constexpr std::array<std::string_view, 31> kIdentifyingNames = {
    "account",     "accountid",   "userid",     "username",     "email",        "deviceid",    "sessionid",
    "nodeid",      "uuid",        "url",        "uri",          "path",         "filepath",    "filename",
    "host",        "serverhost",  "connecthost", "effectivehost", "ip",          "localip",     "remoteip",
    "sourceip",    "destinationip", "serverip", "clientip",     "nodeip",       "sni",         "commandline",
    "requestbody", "responsebody", "payload"};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ASCII capitals lower-cased, every '-', '.' and '_' dropped.
std::string normal_key_form(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '-' || c == '.' || c == '_') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

bool is_identifying_key(std::string_view key) {
    const std::string normal = normal_key_form(key);
    if (normal.empty()) return false;
    const std::string_view n = normal;
    for (std::string_view part : kIdentifyingParts) {
        if (n.find(part) != std::string_view::npos) return true;
    }
    if (std::find(kIdentifyingNames.begin(), kIdentifyingNames.end(), n) != kIdentifyingNames.end()) return true;
    if (n.size() >= 3 && (n.ends_with("url") || n.ends_with("uri"))) return true;
    return n.size() > 3 && (n.ends_with("path") || n.ends_with("host"));
}

// A label that may name an endpoint or carry a link or credential is kept
// only as "[REDACTED]".
bool label_needs_redaction(const std::string& value) {
    return diagnostic_redaction::redact_proxy_urls(value) != value || ip::parse_address(value).has_value() ||
           value.find("://") != std::string::npos || value.find('@') != std::string::npos;
}

bool is_json_safe_count(const json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMaxMetadataCount;
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) <= kMaxMetadataCount;
    }
    return false;
}

std::string quoted(std::string_view key) { return "'" + std::string(key) + "'"; }

Result<json::Value> checked_value(std::string_view key, const MetadataKeyKind& kind, const json::Value& value) {
    switch (kind.kind) {
        case MetadataValueKind::Boolean:
            if (!value.is_boolean()) return fail("performance metadata " + quoted(key) + " must be a boolean");
            return value;
        case MetadataValueKind::Count:
            if (!is_json_safe_count(value)) {
                return fail("performance metadata " + quoted(key) + " must be a non-negative JSON-safe integer");
            }
            return value;
        case MetadataValueKind::Label:
            break;
    }
    if (!value.is_string()) return fail("performance metadata " + quoted(key) + " must be a low-cardinality string label");
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return fail("performance metadata string " + quoted(key) + " must not be empty");
    if (text.size() > kMaxMetadataLabelBytes) {
        return fail("performance metadata string " + quoted(key) + " must not exceed " +
                    std::to_string(kMaxMetadataLabelBytes) + " bytes");
    }
    if (text == kRedactedLabel) return value;
    if (label_needs_redaction(text)) return json::Value(std::string(kRedactedLabel));
    if (!is_allowed_label(text, kind.labels)) {
        return fail("performance metadata string " + quoted(key) + " is not part of the low-cardinality schema");
    }
    return value;
}

}  // namespace

std::optional<MetadataKeyKind> metadata_key_kind(std::string_view key) {
    for (const SchemaKey& entry : kSchema) {
        if (entry.key == key) return MetadataKeyKind{entry.kind, entry.labels};
    }
    return std::nullopt;
}

bool is_allowed_label(std::string_view value, std::span<const std::string_view> labels) {
    return std::find(labels.begin(), labels.end(), value) != labels.end();
}

Result<void> insert_operation_metadata(json::Value& metadata, std::string_view key, const json::Value& value) {
    const bool key_characters_ok =
        std::all_of(key.begin(), key.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
    if (!key_characters_ok) {
        return fail("performance metadata key must contain only ASCII letters, digits, '-', '_' or '.'");
    }
    const auto kind = metadata_key_kind(key);
    if (!kind) {
        if (is_identifying_key(key)) {
            return fail("performance metadata key " + quoted(key) +
                        " is not allowed because it may identify a user, endpoint or credential");
        }
        return fail("performance metadata key " + quoted(key) + " is not part of the low-cardinality schema");
    }
    const std::string name(key);
    if (!metadata.contains(name) && metadata.size() >= kMaxMetadataEntries) {
        return fail("performance metadata supports at most " + std::to_string(kMaxMetadataEntries) + " entries");
    }
    auto stored = checked_value(key, *kind, value);
    if (!stored) return stored.failure();
    metadata[name] = std::move(stored).value();
    return {};
}

Result<void> validate_operation_identifier(std::string_view name, std::string_view value) {
    const std::string field(name);
    if (value.empty()) return fail(field + " must not be empty");
    if (value.size() > kMaxOperationIdentifierBytes) {
        return fail(field + " must not exceed " + std::to_string(kMaxOperationIdentifierBytes) + " bytes");
    }
    const bool characters_ok = std::all_of(value.begin(), value.end(), [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
    if (!characters_ok) return fail(field + " must contain only ASCII letters, digits, '-', '_', '.' or ':'");
    return {};
}

}  // namespace pyrrox::runtime_host_records
