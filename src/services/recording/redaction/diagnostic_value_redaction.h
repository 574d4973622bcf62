// What one string of a diagnostic report may show, chosen by the key it stands
// under and the run's mode (debug or default). Every caller that puts a text
// into a report passes it through here; nobody keeps a copy of these rules.
// Pure functions: any bytes in, never a failure, the input left as it was.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox::diagnostic_redaction {

inline constexpr std::string_view kRedactedDomain = "[REDACTED-DOMAIN]";
inline constexpr std::string_view kRedactedIp = "[REDACTED-IP]";
inline constexpr std::string_view kRedactedAuthUrl = "[REDACTED-AUTH-URL]";
inline constexpr std::string_view kRedactedAuthValue = "[REDACTED-AUTH-VALUE]";

// The stages, in order; the first that replaces the whole value ends it
// (k is the ASCII-lower-cased key, "contains" a plain substring test):
// 1. both modes: k contains "token", "auth", "password", "secret", "deviceid",
//    "device_id" or "uuid": "[REDACTED]";
// 2. default mode: a node id or node reference key (`is_node_reference_key`:
//    activeNodeBeforeSwitch too), k containing "serverhost", "server_host",
//    "urlhost", "effectivehost" or "connecthost", or k "sni": "[REDACTED]";
//    then, both modes, a node name key (and in the debug mode a node id or
//    reference key: the page names a node by its name) gives
//    `redact_node_name` of the value;
// 3. both: the text before the first "://" is a proxy scheme (ss, ssr, tuic,
//    vless, vmess, trojan, hysteria, hysteria2; any case): "[REDACTED-PROXY-URL]";
// 4. default mode: under a domain key anything but a routing token becomes
//    "[REDACTED-DOMAIN]"; under an IP key a whole IP address "[REDACTED-IP]";
// 5. both: a white-space token with an at sign that is not a TUN route
//    reference ("tun-ipv4-default@if12"): "[REDACTED-AUTH-URL]" when an at
//    sign follows the first "://", else "[REDACTED-AUTH-VALUE]" when the value
//    holds a colon, else on;
// 6. both: the value of each secret assignment (`password=…`, `"token": "…"`,
//    `authorization: Bearer …`) becomes "[REDACTED]", the rest kept;
// then every share link left anywhere goes (`redact_proxy_links`), in the
// default mode every bracketed address with its port ("[::1]:443") becomes
// "[REDACTED-IP]" (under an IP key already in stage 4, as a whole value), and
// 7. both: `redact_uuid_tokens`.
std::string redact_diagnostic_value(std::string_view text, std::string_view key, bool debug);

// Every maximal run of hexadecimal digits and hyphens that is 36 bytes long
// and holds exactly four hyphens, in any layout, is replaced by
// "[REDACTED-UUID]", and so is every other occurrence of its text, also inside
// longer runs; the runs are taken in order of appearance. A UUID touched by a
// further digit or hyphen is not a whole run and stays (unlike
// `redact_uuid_patterns`, which looks for the 8-4-4-4-12 layout anywhere).
std::string redact_uuid_tokens(std::string_view text);

}  // namespace pyrrox::diagnostic_redaction
