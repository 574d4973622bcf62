#include "services/recording/redaction/diagnostic_value_redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ip_address.h"
#include "services/recording/redaction/address_rule.h"
#include "services/recording/redaction/free_text_redaction.h"
#include "services/recording/redaction/json_secret_redaction.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_redaction {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (std::string_view part : parts) {
        if (contains(text, part)) return true;
    }
    return false;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        if (text == word) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 7> kSecretKeyParts = {"token",    "auth",      "password", "secret",
                                                             "deviceid", "device_id", "uuid"};
constexpr std::array<std::string_view, 5> kNodeHostKeyParts = {"serverhost", "server_host", "urlhost",
                                                               "effectivehost", "connecthost"};
constexpr std::array<std::string_view, 8> kProxyValueSchemes = {"ss",     "ssr",      "tuic",     "vless",
                                                                "vmess",  "trojan",   "hysteria", "hysteria2"};
// "excludednodeconnectdomain": the node's own domain, which the traffic-target
// DNS section names as left out of its evidence; "nodeconnectdomain": the same
// domain (or the node's address, when its link names one) as the kernel
// configuration record of an attempt carries it into the attempt trace.
constexpr std::array<std::string_view, 7> kDomainKeys = {"host",    "domain",           "domains",
                                                         "protecteddomains", "dnsserverdomains",
                                                         "excludednodeconnectdomain", "nodeconnectdomain"};
constexpr std::array<std::string_view, 3> kRoutingPrefixes = {"geoip:", "geosite:", "ext:"};
constexpr std::array<std::string_view, 5> kRoutingWords = {"tcp", "udp", "tcp,udp", "useipv4", "ipifnonmatch"};
constexpr std::array<std::string_view, 11> kIpKeys = {"ip",         "ipv4",       "ipv6",       "answers",
                                                      "nexthop",    "localipv4",  "localipv6",  "dnsservers",
                                                      "resolvedips", "protectedips", "systemdnsservers"};
constexpr std::array<std::string_view, 4> kIpKeyParts = {"ip", "nexthop", "dnsserver", "proxyserver"};
constexpr std::array<std::string_view, 3> kTunRouteNames = {"tun-ipv6-address", "tun-ipv6-default",
                                                            "tun-ipv4-default"};
constexpr std::array<std::string_view, 11> kAssignmentNames = {
    "access_token", "auth_token", "device_token", "refresh_token", "id_token", "client_secret",
    "api_key",      "token",      "password",     "secret",        "authorization"};

bool is_routing_token(std::string_view value) {
    const std::string lower = text::ascii_lower(value);
    for (std::string_view prefix : kRoutingPrefixes) {
        if (lower.starts_with(prefix)) return true;
    }
    return is_one_of(lower, kRoutingWords);
}

bool is_ip_key(std::string_view k) { return is_one_of(k, kIpKeys) || contains_any(k, kIpKeyParts); }

// The client's own TUN DNS servers as its kernel configuration writes them,
// which the report's header says it keeps: no one's address but the client's.
bool is_own_tun_dns_server(std::string_view k, std::string_view text) {
    return k == "tundnsservers" && (text == "172.19.0.2" || text == "fdfe:dcba:9876::2");
}

// An IP address with nothing around it, or the same in brackets with or
// without a port: "[::1]", "[2001:db8::1]:443", "[127.0.2.8]:18620".
bool is_whole_address(std::string_view value) {
    if (ip::parse_address(value)) return true;
    return !value.empty() && value.front() == '[' && redact_bracketed_addresses(value) == kRedactedIp;
}

bool is_proxy_link_value(std::string_view value) {
    const std::size_t separator = text::find_substring(value, "://");
    if (separator == std::string_view::npos) return false;
    return is_one_of(text::ascii_lower(value.substr(0, separator)), kProxyValueSchemes);
}

bool is_one_of_chars(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string_view trim_chars(std::string_view text, std::string_view set) {
    while (!text.empty() && is_one_of_chars(text.front(), set)) text.remove_prefix(1);
    while (!text.empty() && is_one_of_chars(text.back(), set)) text.remove_suffix(1);
    return text;
}

// "tun-ipv4-default@if12" as a route listing writes it: a TUN route name, then
// "@if" and an interface number up to 4294967295.
bool is_tun_route_reference(std::string_view token) {
    token = trim_chars(token, "\"'(),;[]");
    const std::size_t at = token.find("@if");
    if (at != 16 || !is_one_of(token.substr(0, 16), kTunRouteNames)) return false;
    std::string_view number = token.substr(at + 3);
    while (!number.empty() && is_one_of_chars(number.back(), "\"'),:;]")) number.remove_suffix(1);
    if (number.empty()) return false;
    std::uint64_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 4294967295u) return false;
    }
    return true;
}

// Stage 5: the marker for a value holding a credential beside an at sign, or
// empty when the value goes on.
std::string_view at_sign_credential_marker(std::string_view value) {
    if (!contains(value, "@")) return {};  // no token to split for
    for (std::string_view token : text::split_white_space(value)) {
        if (!contains(token, "@") || is_tun_route_reference(token)) continue;
        const std::size_t separator = value.find("://");
        if (separator != std::string_view::npos && value.find('@', separator + 3) != std::string_view::npos) {
            return kRedactedAuthUrl;
        }
        if (contains(value, ":")) return kRedactedAuthValue;
        return {};
    }
    return {};
}

constexpr std::string_view kLowerRedactedSecret = "[redacted]";

bool is_assignment_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_name_neighbour(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_assignment_space(text[at])) ++at;
    return at;
}

// One pass of stage 6 for one name: `text` with the value of every
// assignment to `name` replaced. Built as a new text, so that a long text with
// many assignments is not moved once per value; a search never looks back
// before the end of the last value, so it runs on the text as it was.
// `lower` is the lower-cased `text`. When a value went, the new text is put in
// `out` and, if `lower_out` is given (a later pass reads it), its lower-cased
// copy there; the answer is whether a value went.
bool redact_assignments_of(std::string_view text, std::string_view lower, std::string_view name, std::string& out,
                           std::string* lower_out) {
    const bool authorization = name == "authorization";
    std::size_t copied = 0;
    std::size_t from = 0;
    bool replaced = false;
    for (;;) {
        const std::size_t found = text::find_substring(lower, name, from);
        if (found == std::string::npos) break;
        const std::size_t name_end = found + name.size();
        if (found > 0 && is_name_neighbour(lower[found - 1])) {
            from = name_end;
            continue;
        }
        std::size_t at = skip_space(lower, name_end);
        if (at < lower.size() && (lower[at] == '"' || lower[at] == '\'')) at = skip_space(lower, at + 1);
        if (at >= lower.size() || (lower[at] != '=' && lower[at] != ':')) {
            from = name_end;
            continue;
        }
        at = skip_space(lower, at + 1);
        if (at >= lower.size()) break;
        std::size_t start = at;
        std::size_t end = 0;
        if (lower[at] == '"' || lower[at] == '\'') {
            const char quote = lower[at];
            start = at + 1;
            std::size_t i = start;
            while (i < lower.size() && lower[i] != quote) i += lower[i] == '\\' ? 2 : 1;
            if (i >= lower.size()) break;  // no closing quote
            end = i;
        } else if (lower.compare(at, kLowerRedactedSecret.size(), kLowerRedactedSecret) == 0) {
            // Already the marker (a text redacted once, such as a recorded
            // message reported later): left as it is, not cut at its "]".
            from = at + kLowerRedactedSecret.size();
            continue;
        } else {
            const std::string_view stops = authorization ? std::string_view("\n\r,;]}")
                                                         : std::string_view("\t\n\f\r &),;]}");
            end = start;
            while (end < lower.size() && !is_one_of_chars(lower[end], stops)) ++end;
        }
        from = end + 1;
        if (end == start) continue;
        if (!replaced) {
            out.clear();
            out.reserve(text.size());
            if (lower_out) {
                lower_out->clear();
                lower_out->reserve(text.size());
            }
        }
        out.append(text, copied, start - copied);
        out += kRedactedSecret;
        if (lower_out) {
            lower_out->append(lower, copied, start - copied);
            *lower_out += kLowerRedactedSecret;
        }
        copied = end;
        replaced = true;
        if (end == lower.size()) break;
    }
    if (!replaced) return false;
    out.append(text, copied, std::string::npos);
    if (lower_out) lower_out->append(lower, copied, std::string::npos);
    return true;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` (lower case) ends exactly at `end` of `text`, any case.
bool name_ends_at(std::string_view text, std::size_t end, std::string_view name) {
    if (end < name.size()) return false;
    const std::size_t start = end - name.size();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower_byte(text[start + i]) != name[i]) return false;
    return true;
}

// The assignment names a pass could act on: those that end, before an '=' or
// ':', where a pass would look for them (white space, one quote, white space
// between). Found in one walk over the separators; a name no separator has
// before it changes nothing, so its pass over the whole text is left out. A
// pass only replaces values with a marker that holds no name, so it never
// gives a later name an assignment it did not have.
std::array<bool, kAssignmentNames.size()> names_before_a_separator(std::string_view text) {
    std::array<bool, kAssignmentNames.size()> found{};
    std::size_t left = kAssignmentNames.size();
    for (std::size_t sep = text::find_equals_or_colon(text); sep != std::string_view::npos && left > 0;
         sep = text::find_equals_or_colon(text, sep + 1)) {
        std::size_t end = sep;
        while (end > 0 && is_assignment_space(text[end - 1])) --end;
        if (end > 0 && is_quote(text[end - 1])) {
            --end;
            while (end > 0 && is_assignment_space(text[end - 1])) --end;
        }
        for (std::size_t n = 0; n < kAssignmentNames.size(); ++n) {
            if (!found[n] && name_ends_at(text, end, kAssignmentNames[n])) {
                found[n] = true;
                --left;
            }
        }
    }
    return found;
}

std::string redact_secret_assignments(std::string_view value) {
    const auto candidates = names_before_a_separator(value);
    std::size_t last = kAssignmentNames.size();
    for (std::size_t n = 0; n < kAssignmentNames.size(); ++n)
        if (candidates[n]) last = n;
    if (last == kAssignmentNames.size()) return std::string(value);
    // The text and its lower-cased copy as the passes leave them; a pass that
    // replaced nothing leaves both as they were, and the last pass needs no
    // lower-cased copy of what it gives.
    std::string lower = text::ascii_lower(value);
    std::string current;
    bool changed = false;
    std::string out;
    std::string lower_out;
    for (std::size_t n = 0; n <= last; ++n) {
        if (!candidates[n]) continue;
        const std::string_view text = changed ? std::string_view(current) : value;
        if (!redact_assignments_of(text, lower, kAssignmentNames[n], out, n == last ? nullptr : &lower_out)) continue;
        current.swap(out);
        if (n != last) lower.swap(lower_out);
        changed = true;
    }
    return changed ? std::move(current) : std::string(value);
}

bool is_uuid_run_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool is_uuid_token(std::string_view run) {
    if (run.size() != 36) return false;
    std::size_t hyphens = 0;
    for (char c : run) hyphens += c == '-' ? 1 : 0;
    return hyphens == 4;
}

struct Run {
    std::size_t start;
    std::size_t size;
};

// The runs of 36 bytes or more: only those can hold a token. A place 35
// bytes on that is no run byte rules out every run starting before it, so
// most of a text is stepped over 36 bytes at a time; `at` always follows a
// byte that is not a run byte (or is 0), so a run found from it is maximal.
std::vector<Run> long_uuid_runs(std::string_view text) {
    std::vector<Run> runs;
    std::size_t at = 0;
    while (at + 36 <= text.size()) {
        const std::size_t probe = at + 35;
        if (!is_uuid_run_byte(text[probe])) {
            at = probe + 1;
            continue;
        }
        std::size_t start = probe;
        while (start > at && is_uuid_run_byte(text[start - 1])) --start;
        std::size_t end = probe + 1;
        while (end < text.size() && is_uuid_run_byte(text[end])) ++end;
        if (end - start >= 36) runs.push_back({start, end - start});
        at = end + 1;  // text[end] is no run byte (or the end)
    }
    return runs;
}

}  // namespace

std::string redact_uuid_tokens(std::string_view text) {
    const std::vector<Run> runs = long_uuid_runs(text);
    // Each qualifying text with its rank: the order in which its first whole
    // run appears, which is the order its occurrences are replaced in.
    // A whole run of 36 is taken by its own shape; only a longer run is
    // searched for the texts of the whole ones, so the set is made only then.
    bool qualifying = false;
    bool longer = false;
    for (const Run& run : runs) {
        longer = longer || run.size > 36;
        qualifying = qualifying || is_uuid_token(text.substr(run.start, run.size));
    }
    if (!qualifying) return std::string(text);
    std::unordered_map<std::string_view, std::size_t> ranks;
    if (longer) {
        ranks.reserve(runs.size());
        for (const Run& run : runs) {
            const std::string_view token = text.substr(run.start, run.size);
            if (is_uuid_token(token)) ranks.emplace(token, ranks.size());
        }
    }

    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Run& run : runs) {
        const std::string_view whole = text.substr(run.start, run.size);
        // A whole qualifying run holds no other occurrence: any 36 bytes of
        // hexadecimal digits and hyphens overlapping it lie inside it.
        if (run.size == 36) {
            if (!is_uuid_token(whole)) continue;
            out.append(text, copied, run.start - copied);
            out += kRedactedUuid;
            copied = run.start + run.size;
            continue;
        }
        std::vector<bool> replaced(run.size, false);
        std::vector<std::pair<std::size_t, std::size_t>> hits;  // (rank, offset)
        for (std::size_t offset = 0; offset + 36 <= run.size; ++offset) {
            const auto rank = ranks.find(whole.substr(offset, 36));
            if (rank != ranks.end()) hits.emplace_back(rank->second, offset);
        }
        if (hits.empty()) continue;
        // Replace as one replace-all per text, in rank order, would: left to
        // right, never over bytes an earlier text already took.
        std::sort(hits.begin(), hits.end());
        std::size_t current_rank = hits.front().first + 1;
        std::size_t free_from = 0;
        for (const auto& [rank, offset] : hits) {
            if (rank != current_rank) {
                current_rank = rank;
                free_from = 0;
            }
            if (offset < free_from) continue;
            bool taken = false;
            for (std::size_t i = offset; i < offset + 36 && !taken; ++i) taken = replaced[i];
            if (taken) continue;
            for (std::size_t i = offset; i < offset + 36; ++i) replaced[i] = true;
            free_from = offset + 36;
        }
        out.append(text, copied, run.start - copied);
        for (std::size_t i = 0; i < run.size;) {
            if (replaced[i]) {
                out += kRedactedUuid;
                i += 36;
            } else {
                out += whole[i++];
            }
        }
        copied = run.start + run.size;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

std::string redact_diagnostic_value(std::string_view text, std::string_view key, bool debug) {
    const std::string k = text::ascii_lower(key);
    if (contains_any(k, kSecretKeyParts)) return std::string(kRedactedSecret);
    if (!debug && (is_node_reference_key(key) || contains_any(k, kNodeHostKeyParts) || k == "sni")) {
        return std::string(kRedactedSecret);
    }
    // A node's name is the service's text: the free-text redaction, and in the
    // default mode no host in it. The page names a node by its name, so a node
    // id the debug mode keeps is redacted as a name too.
    if (is_node_name_key(key) || (debug && is_node_reference_key(key))) return redact_node_name(text, debug);
    if (is_proxy_link_value(text)) return std::string(kRedactedProxyUrl);
    if (!debug) {
        if (is_one_of(k, kDomainKeys)) {
            if (!is_routing_token(text)) return std::string(kRedactedDomain);
        } else if (is_ip_key(k) && is_whole_address(text) && !is_own_tun_dns_server(k, text)) {
            return std::string(kRedactedIp);
        }
    }
    const std::string_view credential = at_sign_credential_marker(text);
    if (!credential.empty()) return std::string(credential);
    // A link after a word ("failed: vmess://…") passes stage 3; none may reach
    // a report. A bracketed address ("[::1]:443", "at [127.0.2.8]:18620") is
    // an address under any key.
    std::string cleaned = redact_secret_assignments(text);
    if (may_hold_proxy_link(cleaned)) cleaned = redact_proxy_links(cleaned);
    cleaned = redact_uuid_tokens(cleaned);
    // Last, as a UUID taken out can leave an address cut free (and the other way round).
    // An address cut out can leave an assignment's name free of the word it
    // touched, so the assignments settle with the UUIDs.
    if (!debug) {
        redact_addresses_settled(cleaned, [](std::string_view cut) {
            return redact_uuid_tokens(redact_secret_assignments(cut));
        });
    }
    return cleaned;
}

}  // namespace pyrrox::diagnostic_redaction
