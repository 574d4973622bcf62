/*
 * Summarizes single inbounds, outbounds and stream settings of the legacy layout. An outbound's
 * summary nests the other pieces: its first server for one protocol, and its stream settings when
 * they are an object. Members of the wrong kind give null, false or 0, so a summary keeps its keys
 * for malformed input too. For server addresses, user ids, TLS server names and WebSocket hosts
 * and paths it reports presence or a count, not the text.
 */
#include "services/diagnostics/config_summary/legacy_entries.h"

#include <string>

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/config_summary/inbound_summary.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;

// The member when it is an object, else null (which has no members).
json::Value object_member(const json::Value& value, std::string_view key) {
    // The result is a copy, so callers can hold it by value without depending on `value`.
    const json::Value* member = find_member(value, key);
    return member != nullptr && member->is_object() ? *member : json::Value();
}

// "/settings/vnext/0" of the outbound, or null when a step is missing.
const json::Value* first_vnext_server(const json::Value& outbound) {
    const json::Value* settings = find_member(outbound, "settings");
    const json::Value* vnext = settings != nullptr ? find_member(*settings, "vnext") : nullptr;
    if (vnext == nullptr) return nullptr;
    if (vnext->is_object()) return find_member(*vnext, "0");  // a pointer step names a member too
    // The emptiness test must come before the index, since an empty array has no element 0. Later
    // servers are ignored.
    return vnext->is_array() && !vnext->empty() ? &(*vnext)[0] : nullptr;
}

json::Value selected_server(const json::Value& outbound) {
    // Static, so that `first` can refer to it when there is no server; each read below then gives
    // its fallback.
    static const json::Value kNone;
    const json::Value* server = first_vnext_server(outbound);
    const json::Value& first = server != nullptr ? *server : kNone;
    const json::Value* users = find_member(first, "users");
    const std::uint64_t users_count = users != nullptr && users->is_array() ? users->size() : 0;
    json::Value selected = json::Value::object();
    selected["addressRedacted"] = has_member(first, "address");
    selected["port"] = unsigned_or_null(first, "port");
    selected["usersCount"] = users_count;
    // This follows from the count alone: two users give `usersCount` 2 and true here, whether or
    // not they carry an id.
    selected["uuidRedacted"] = users_count > 0;
    return selected;
}

}  // namespace

json::Value summarize_legacy_inbound(const json::Value& inbound) {
    const json::Value* settings = find_member(inbound, "settings");
    json::Value summary = json::Value::object();
    summary["autoOutboundsInterface"] = settings != nullptr ? copy_or_null(*settings, "autoOutboundsInterface") : json::Value();
    summary["defaultTunMtu"] = kDefaultTunMtu;
    summary["listen"] = string_or_null(inbound, "listen");
    summary["port"] = unsigned_or_null(inbound, "port");
    summary["protocol"] = string_or_null(inbound, "protocol");
    summary["tag"] = string_or_null(inbound, "tag");
    summary["tunDnsServers"] = settings != nullptr ? copy_or_null(*settings, "dns") : json::Value();
    summary["tunMtu"] = nullptr;
    summary["tunMtuKey"] = "missing";
    // The spellings are tried in this order and the first one present wins: with "mtu" 1500 and
    // "MTU" 9000, the summary shows 9000 under "MTU". A member holding null counts as present and
    // ends the search too.
    for (const char* key : {"MTU", "mtu", "Mtu"}) {
        if (settings != nullptr && has_member(*settings, key)) {
            summary["tunMtu"] = copy_or_null(*settings, key);
            summary["tunMtuKey"] = key;
            break;
        }
    }
    summary["tunName"] = settings != nullptr ? string_or_null(*settings, "name") : json::Value();
    return summary;
}

json::Value summarize_legacy_stream_settings(const json::Value& stream) {
    // Settings of another kind than an object become null here, so the fields read from them below
    // come out false or null.
    const json::Value tls = object_member(stream, "tlsSettings");
    const json::Value ws = object_member(stream, "wsSettings");
    json::Value summary = json::Value::object();
    summary["grpcSettingsPresent"] = has_non_null_member(stream, "grpcSettings");
    summary["network"] = string_or_null(stream, "network");
    summary["realitySettingsPresent"] = has_non_null_member(stream, "realitySettings");
    summary["security"] = string_or_null(stream, "security");
    summary["tcpSettingsPresent"] = has_non_null_member(stream, "tcpSettings");
    // Presence and value are separate because a value that is not a boolean, such as the string
    // "true", gives true here and null in the next field.
    summary["tlsDeprecatedAllowInsecurePresent"] = has_non_null_member(tls, "allowInsecure");
    summary["tlsDeprecatedAllowInsecureValue"] = flag_or_null(tls, "allowInsecure");
    summary["tlsInsecureSkipVerify"] = flag_or_null(tls, "insecure");
    summary["tlsServerNamePresent"] = has_text(tls, "serverName");
    // Tested on `stream` and not on the `tls` copy, so settings of a wrong kind still count as
    // present. An empty object counts too.
    summary["tlsSettingsPresent"] = has_non_null_member(stream, "tlsSettings");
    // The host may stand directly in the settings or among the headers, where only the exact
    // spelling "Host" is found.
    summary["wsHostPresent"] = has_text(ws, "host") || has_text(object_member(ws, "headers"), "Host");
    summary["wsPathPresent"] = has_text(ws, "path");
    summary["wsSettingsPresent"] = has_non_null_member(stream, "wsSettings");
    return summary;
}

json::Value summarize_legacy_outbound(const json::Value& outbound) {
    const json::Value* protocol = find_member(outbound, "protocol");
    const json::Value* stream = find_member(outbound, "streamSettings");
    json::Value summary = json::Value::object();
    summary["protocol"] = string_or_null(outbound, "protocol");
    // A "vless" outbound without any server still gets an object, with false, null and 0 in it;
    // null means another protocol or none.
    summary["selectedServer"] =
        protocol != nullptr && protocol->is_string() && *protocol == "vless" ? selected_server(outbound) : json::Value();
    summary["sendThrough"] = string_or_null(outbound, "sendThrough");
    // Stream settings that are no object give null here, not a summary full of false values.
    summary["streamSettings"] =
        stream != nullptr && stream->is_object() ? summarize_legacy_stream_settings(*stream) : json::Value();
    summary["tag"] = string_or_null(outbound, "tag");
    summary["targetStrategy"] = string_or_null(outbound, "targetStrategy");
    return summary;
}

}  // namespace pyrrox::diagnostic_config_summary
