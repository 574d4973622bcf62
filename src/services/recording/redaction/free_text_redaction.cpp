#include "services/recording/redaction/free_text_redaction.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "foundation/ip_address.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "services/recording/redaction/address_check.h"
#include "services/recording/redaction/address_rule.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_redaction {
namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || decimal_digit(c); }

// The length of a ":<port>" (1 to 5 digits, no digit after) at `at`; 0 without one.
std::size_t port_length(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != ':') return 0;
    std::size_t end = at + 1;
    while (end < text.size() && decimal_digit(text[end]) && end - at <= 5) ++end;
    if (end == at + 1 || (end < text.size() && decimal_digit(text[end]))) return 0;
    return end - at;
}

// An address, with perhaps a zone of interface-name characters after a "%".
bool is_ip_literal(std::string_view text) {
    const std::size_t zone = text.find('%');
    if (zone != std::string_view::npos) {
        const std::string_view name = text.substr(zone + 1);
        const auto name_char = [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '_'; };
        if (name.empty() || !std::all_of(name.begin(), name.end(), name_char)) return false;
    }
    return ip::parse_address(text.substr(0, zone)).has_value();
}

// The longest bracketed address read, brackets included.
constexpr std::size_t kLongestBracketed = 64;

// The length of a bracketed IP literal with its port at `at` ("[" there); 0
// when none. The "]" is looked for within the longest bracketed address only.
std::size_t bracketed_address_length(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '[') return 0;
    const std::size_t close = text.substr(0, std::min(text.size(), at + kLongestBracketed + 1)).find(']', at + 1);
    if (close == std::string_view::npos) return 0;
    if (!is_ip_literal(text.substr(at + 1, close - at - 1))) return 0;
    return close + 1 - at + port_length(text, close + 1);
}

bool is_domain_name(std::string_view host) {
    std::size_t labels = 0;
    std::string_view last;
    for (std::size_t from = 0;;) {
        const std::size_t dot = host.find('.', from);
        const std::string_view label = host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!ascii_alnum(c) && c != '-') return false;
        }
        ++labels;
        last = label;
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    return labels >= 2 && last.size() >= 2 && std::all_of(last.begin(), last.end(), ascii_letter);
}

bool is_host_word_char(char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == ':' || c == '_' || c == '[' || c == ']' || c == '%'; }

// The marker for one word of a name, or empty when it names no host.
std::string_view host_word_marker(std::string_view word) {
    if (!word.empty() && word.front() == '[' && bracketed_address_length(word, 0) == word.size()) return kRedactedIp;
    if (is_ip_literal(word)) return kRedactedIp;
    std::string_view host = word;
    const std::size_t colon = word.rfind(':');
    if (colon != std::string_view::npos && port_length(word, colon) == word.size() - colon) host = word.substr(0, colon);
    if (is_ip_literal(host)) return kRedactedIp;
    if (is_domain_name(host)) return kRedactedDomain;
    return {};
}

// Where a run of word characters is replaced: its bytes from `start` to
// `end` by `marker`; an empty marker keeps the run.
struct RunMark {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view marker;
};

// `text` with each maximal run of `is_word` characters given to `mark`.
std::string replace_runs(std::string_view text, bool (*is_word)(char),
                         const std::function<RunMark(std::string_view)>& mark) {
    std::string out;
    std::size_t copied = 0;
    bool replaced = false;
    for (std::size_t at = 0; at < text.size();) {
        if (!is_word(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && is_word(text[at])) ++at;
        const RunMark found = mark(text.substr(start, at - start));
        if (found.marker.empty()) continue;
        out.append(text, copied, start + found.start - copied);
        out += found.marker;
        copied = start + found.end;
        replaced = true;
    }
    if (!replaced) return std::string(text);
    out.append(text, copied, std::string_view::npos);
    return out;
}

// Every occurrence of `needle` (ASCII letter case ignored) in `text` that
// `fits` accepts (the text, the start and the end of the occurrence) is
// replaced by `marker`, with the ":<port>" after it when `with_port`; `hits`
// counts them.
std::string replace_matches(std::string_view text, std::string_view needle, std::string_view marker,
                            const std::function<bool(std::string_view, std::size_t, std::size_t)>& fits,
                            bool with_port, std::size_t* hits = nullptr) {
    if (needle.empty() || needle.size() > text.size()) return std::string(text);
    const std::string lower = text::ascii_lower(text);
    const std::string lower_needle = text::ascii_lower(needle);
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = lower.find(lower_needle); at != std::string::npos;) {
        const std::size_t end = at + lower_needle.size();
        if (!fits(text, at, end)) {
            at = lower.find(lower_needle, at + 1);
            continue;
        }
        out.append(text, copied, at - copied);
        out += marker;
        copied = end + (with_port ? port_length(text, end) : 0);
        if (hits) ++*hits;
        at = lower.find(lower_needle, copied);
    }
    if (copied == 0 && out.empty()) return std::string(text);
    out.append(text, copied, std::string_view::npos);
    return out;
}

bool anywhere(std::string_view, std::size_t, std::size_t) { return true; }

// A host name not inside a longer word: no letter, digit or hyphen touches it.
bool host_bounds(std::string_view text, std::size_t at, std::size_t end) {
    const auto joins = [](char c) { return ascii_alnum(c) || c == '-'; };
    return (at == 0 || !joins(text[at - 1])) && (end == text.size() || !joins(text[end]));
}

bool is_uuid_shaped(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !hex_digit(text[i])) return false;
    }
    return true;
}

std::string without_dashes(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '-') out += c;
    }
    return out;
}

std::string dashed(std::string_view bare) {
    return std::string(bare.substr(0, 8)) + "-" + std::string(bare.substr(8, 4)) + "-" +
           std::string(bare.substr(12, 4)) + "-" + std::string(bare.substr(16, 4)) + "-" + std::string(bare.substr(20));
}

void push_unique(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// A link's user and host without knowing its scheme: "<scheme>://<user>@<host>[:port]...".
void add_generic_link(NodeIdentity& identity, std::string_view link) {
    const std::size_t scheme = link.find("://");
    if (scheme == std::string_view::npos) return;
    std::string_view rest = link.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view user = rest.substr(0, at);
        user = user.substr(0, user.find(':'));
        std::string lower = text::ascii_lower(user);
        if (lower.size() == 32 && std::all_of(lower.begin(), lower.end(), hex_digit)) lower = dashed(lower);
        if (lower.size() >= 3) push_unique(identity.uuids, std::move(lower));
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest.front() == '[') {
        identity.add_host_or_address(rest.substr(0, rest.find(']') + 1));
    } else {
        identity.add_host_or_address(rest.substr(0, rest.find(':')));
    }
}

// The forms of one identity text, with the marker and the bounds each takes.
struct Needle {
    std::string text;
    std::string_view marker;
    std::string_view finding;
    std::function<bool(std::string_view, std::size_t, std::size_t)> fits;
    bool with_port = false;
};

// The identity's UUIDs and, in the default mode, its hosts; its addresses go
// by the address rule (`named_addresses`).
std::vector<Needle> needles_of(const NodeIdentity& identity, bool debug) {
    std::vector<Needle> needles;
    for (const auto& uuid : identity.uuids) {
        needles.push_back({uuid, kRedactedUuid, "node-uuid", anywhere});
        if (is_uuid_shaped(uuid)) needles.push_back({without_dashes(uuid), kRedactedUuid, "node-uuid", anywhere});
    }
    if (debug) return needles;
    for (const auto& host : identity.hosts) {
        needles.push_back({host, kRedactedDomain, "node-server-host", host_bounds, true});
    }
    return needles;
}

}  // namespace

std::string redact_bare_uuids(std::string_view text) {
    return replace_runs(text, hex_digit, [](std::string_view run) {
        return run.size() == 32 ? RunMark{0, run.size(), kRedactedUuid} : RunMark{};
    });
}

std::string redact_bracketed_addresses(std::string_view text) {
    if (text.find('[') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find('['); at != std::string_view::npos;) {
        const std::size_t length = bracketed_address_length(text, at);
        if (length == 0) {
            at = text.find('[', at + 1);
            continue;
        }
        out.append(text, copied, at - copied);
        out += kRedactedIp;
        copied = at + length;
        at = text.find('[', copied);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

namespace {

// A run's word without the sentence's punctuation around it, with the marker
// that word takes.
RunMark marked_word(std::string_view run) {
    const auto punctuation = [](char c) { return c == '.' || c == '-' || c == ':' || c == '_'; };
    std::size_t start = 0;
    std::size_t end = run.size();
    while (start < end && punctuation(run[start])) ++start;
    while (end > start && punctuation(run[end - 1])) --end;
    return RunMark{start, end, host_word_marker(run.substr(start, end - start))};
}

}  // namespace

std::string redact_host_tokens(std::string_view text) { return replace_runs(text, is_host_word_char, marked_word); }

std::string redact_address_tokens(std::string_view text) { return redact_addresses(text); }

namespace {

// `step` again over its own result until it changes nothing: a step only
// puts markers in, so this ends; eight rounds at most (only a text built for
// it needs more than one). One taken UUID, address or secret can leave
// another whole that the first round did not see.
void settle(std::string& text, const std::function<std::string(std::string_view)>& step) {
    for (int round = 0; round < 8; ++round) {
        std::string next = step(text);
        if (next == text) return;
        text = std::move(next);
    }
}

std::string free_text_once(std::string_view text, bool debug) {
    std::string out = redact_bare_uuids(redact_uuid_patterns(redact_diagnostic_value(text, "message", debug)));
    if (!debug) redact_addresses_in(out);
    return out;
}

}  // namespace

std::string redact_free_text(std::string_view text, bool debug) {
    std::string out = free_text_once(text, debug);
    if (out != text) settle(out, [debug](std::string_view again) { return free_text_once(again, debug); });
    return out;
}

void NodeIdentity::add(const NodeIdentity& other) {
    for (const auto& uuid : other.uuids) push_unique(uuids, uuid);
    for (const auto& host : other.hosts) push_unique(hosts, host);
    for (const auto& address : other.addresses) push_unique(addresses, address);
    for (const auto& address : other.local_addresses) push_unique(local_addresses, address);
}

void NodeIdentity::add_host_or_address(std::string_view text) {
    std::string_view trimmed = text::trim(text);
    // A text a redaction already replaced names nothing.
    if (trimmed.starts_with("[REDACTED")) return;
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    }
    if (trimmed.size() < 3) return;
    if (is_ip_literal(trimmed)) {
        push_unique(addresses, text::ascii_lower(trimmed.substr(0, trimmed.find('%'))));
    } else {
        push_unique(hosts, text::ascii_lower(trimmed));
    }
}

void NodeIdentity::add_connect_state(const json::Value& state) {
    if (!state.is_object()) return;
    for (const char* key : {"domain", "pinnedEndpointIp"}) {
        const auto text = state.find(key);
        if (text != state.end() && text->is_string()) add_host_or_address(text->get_ref<const std::string&>());
    }
}

void NodeIdentity::add_local_address(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    const auto address = ip::parse_address(trimmed);
    // What the keep list holds is the client's own (its loopback, its TUN
    // and the TUN's DNS server, which the machine lists while connected).
    if (!address || is_kept_address(*address, {})) return;
    push_unique(local_addresses, text::ascii_lower(trimmed));
}

void NodeIdentity::add_adapter_address(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    const auto address = ip::parse_address(trimmed);
    if (!address || address->is_unspecified() || ip::in_prefix(*address, "127.0.0.0", 8) ||
        ip::in_prefix(*address, "::1", 128)) {
        return;
    }
    push_unique(local_addresses, text::ascii_lower(trimmed));
}

namespace {

const std::string* text_member(const json::Value& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The addresses of a network signature: fields 3 and 4 (address, gateway)
// and the DNS servers of field 5 (joined with ","), and after "|ipv6|" its
// fields 2 and 3.
void add_signature_addresses(NodeIdentity& identity, std::string_view signature) {
    const std::size_t v6 = signature.find("|ipv6|");
    if (!signature.starts_with("ipv4|") || v6 == std::string_view::npos) return;
    const auto fields = [](std::string_view part) {
        std::vector<std::string_view> out;
        for (std::size_t from = 0;;) {
            const std::size_t bar = part.find('|', from);
            out.push_back(part.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
            if (bar == std::string_view::npos) return out;
            from = bar + 1;
        }
    };
    const auto first = fields(signature.substr(0, v6));
    for (std::size_t i : {3u, 4u}) {
        if (i < first.size()) identity.add_adapter_address(first[i]);
    }
    if (first.size() > 5) {
        std::string_view servers = first[5];
        for (std::size_t comma = servers.find(','); !servers.empty(); comma = servers.find(',')) {
            identity.add_local_address(servers.substr(0, comma));
            servers = comma == std::string_view::npos ? std::string_view{} : servers.substr(comma + 1);
        }
    }
    const auto second = fields(signature.substr(v6 + 6));
    for (std::size_t i : {2u, 3u}) {
        if (i < second.size()) identity.add_adapter_address(second[i]);
    }
}

// Bounded like the values it walks: what nests deeper holds no base network record.
void walk_local_network(NodeIdentity& identity, const json::Value& value, int depth) {
    if (depth > 160) return;
    if (value.is_string()) {
        add_signature_addresses(identity, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        if (text_member(value, "localIpv4") != nullptr) {
            const auto physical = value.find("isActivePhysical");
            const bool active_row = physical != value.end() && physical->is_boolean() && physical->get<bool>();
            if (text_member(value, "capturedAt") != nullptr) {
                for (const char* key : {"localIpv4", "nextHop", "localIpv6", "ipv6NextHop"}) {
                    if (const std::string* text = text_member(value, key)) identity.add_adapter_address(*text);
                }
            } else if (active_row) {
                identity.add_adapter_address(*text_member(value, "localIpv4"));
            }
        }
        for (const auto& member : value) walk_local_network(identity, member, depth + 1);
    } else if (value.is_array()) {
        for (const auto& element : value) walk_local_network(identity, element, depth + 1);
    }
}

}  // namespace

void NodeIdentity::add_local_network(const json::Value& value) { walk_local_network(*this, value, 0); }

NodeIdentity node_identity_of(const json::Value& node) {
    NodeIdentity identity;
    if (!node.is_object()) return identity;
    if (const auto url = node.find("url"); url != node.end() && url->is_string()) {
        const std::string& link = url->get_ref<const std::string&>();
        if (auto endpoint = vless::parse_vless_share_url(link)) {
            std::string user = text::ascii_lower(endpoint->uuid);
            if (user.size() == 32 && std::all_of(user.begin(), user.end(), hex_digit)) user = dashed(user);
            if (user.size() >= 3) push_unique(identity.uuids, std::move(user));
            identity.add_host_or_address(endpoint->host);
        } else {
            add_generic_link(identity, link);
        }
    }
    if (const auto host = node.find("serverHost"); host != node.end() && host->is_string()) {
        identity.add_host_or_address(host->get_ref<const std::string&>());
    }
    return identity;
}

std::vector<ip::Address> NodeIdentity::named_addresses() const {
    std::vector<ip::Address> named;
    for (const auto* list : {&addresses, &local_addresses}) {
        for (const auto& text : *list) {
            if (auto address = read_address(text)) named.push_back(*address);
        }
    }
    return named;
}

namespace {

// The identity's needles in place; then, when a UUID went, every whole run
// of 32 hexadecimal digits it left (a UUID cut out of a longer run leaves the
// rest a run of its own); then, in the default mode, the address rule with
// the identity's addresses named. Whether anything went.
bool identities_once(std::string& text, const std::vector<Needle>& needles, const KnownAddresses& named,
                     bool debug) {
    std::size_t uuids = 0;
    std::size_t hits = 0;
    for (const Needle& needle : needles) {
        std::size_t found = 0;
        text = replace_matches(text, needle.text, needle.marker, needle.fits, needle.with_port, &found);
        hits += found;
        if (needle.marker == kRedactedUuid) uuids += found;
    }
    if (uuids > 0) text = redact_bare_uuids(text);
    const bool cut = !debug && redact_addresses_in(text, named);
    return hits > 0 || cut;
}

// `identities_once`, and when it took something, the free text's redaction
// and it again until neither changes the text: what went can leave another
// UUID, address or secret whole, which the free text (a report text's first
// step) or a second pass would take.
void redact_identities_into(std::string& text, const std::vector<Needle>& needles,
                            const KnownAddresses& named, bool debug) {
    if (!identities_once(text, needles, named, debug)) return;
    settle(text, [&](std::string_view again) {
        std::string out = free_text_once(again, debug);
        identities_once(out, needles, named, debug);
        return out;
    });
}

// What the identity redaction reads from an identity: its needles and its
// addresses as one set. A report redacts thousands of texts with one
// identity, and the set costs more to make than a short text to redact, so
// each thread keeps the forms of the identity and mode it asked last.
struct IdentityForms {
    NodeIdentity identity;
    bool debug = false;
    std::vector<Needle> needles;
    KnownAddresses named;
};

bool same_identity(const NodeIdentity& a, const NodeIdentity& b) {
    return a.uuids == b.uuids && a.hosts == b.hosts && a.addresses == b.addresses &&
           a.local_addresses == b.local_addresses;
}

std::shared_ptr<const IdentityForms> identity_forms(const NodeIdentity& identity, bool debug) {
    thread_local std::shared_ptr<const IdentityForms> last;
    if (!last || last->debug != debug || !same_identity(last->identity, identity)) {
        last = std::make_shared<const IdentityForms>(
            IdentityForms{identity, debug, needles_of(identity, debug), KnownAddresses(identity.named_addresses())});
    }
    return last;
}

}  // namespace

std::string redact_node_identities(std::string_view text, const NodeIdentity& identity, bool debug) {
    std::string out(text);
    const auto forms = identity_forms(identity, debug);
    redact_identities_into(out, forms->needles, forms->named, debug);
    return out;
}

namespace {

void redact_strings_in(json::Value& value, const NodeIdentity& identity, const KnownAddresses& named,
                       const std::vector<Needle>& needles, bool debug) {
    if (value.is_string()) {
        redact_identities_into(value.get_ref<std::string&>(), needles, named, debug);
    } else if (value.is_array() || value.is_object()) {
        for (auto& member : value) redact_strings_in(member, identity, named, needles, debug);
    }
}

}  // namespace

void redact_node_identities_in(json::Value& value, const NodeIdentity& identity, bool debug) {
    if (debug && identity.empty()) return;
    const auto forms = identity_forms(identity, debug);
    redact_strings_in(value, identity, forms->named, forms->needles, debug);
}

std::vector<std::string> find_node_identities(std::string_view text, const NodeIdentity& identity, bool debug) {
    std::vector<std::string> found;
    const auto forms = identity_forms(identity, debug);
    for (const Needle& needle : forms->needles) {
        std::size_t hits = 0;
        (void)replace_matches(text, needle.text, needle.marker, needle.fits, needle.with_port, &hits);
        if (hits > 0) push_unique(found, std::string(needle.finding));
    }
    if (!debug) {
        // The addresses on the check's own terms, apart from the rule's scan:
        // each named one by value in each of its spellings, and any other
        // address outside the keep list.
        std::vector<ip::Address> node;
        for (const auto& text_address : identity.addresses) {
            if (auto address = read_address(text_address)) node.push_back(*address);
        }
        const AddressesLeft left = find_addresses_left(text, identity.named_addresses());
        for (const ip::Address& known : left.named) {
            const auto is = [&](const ip::Address& one) { return same_address(one, known); };
            push_unique(found, std::any_of(node.begin(), node.end(), is) ? "node-address" : "local-address");
        }
        if (left.other) push_unique(found, "ip-address");
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string redact_node_name(std::string_view name, bool debug, const NodeIdentity& identity) {
    std::string out = redact_node_identities(redact_free_text(name, debug), identity, debug);
    return debug ? out : redact_host_tokens(out);
}

}  // namespace pyrrox::diagnostic_redaction
