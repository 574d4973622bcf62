/*
 * Finds the hosts and IP addresses that a kernel log line names as connection targets.
 * extract_log_line_targets_lower looks for the known phrases, takes the first host token behind
 * each, and falls back to every token when no phrase is present. Tokens are cut by for_each_token,
 * judged by normalize_log_target_host and gathered without repeats by push_unique_log_target. Its
 * input must already be in lower case; extract_log_line_targets sees to that for other lines.
 */
#include "services/diagnostics/log_evidence/log_targets.h"

#include <algorithm>

#include "foundation/ip_address.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

bool is_token_punctuation(char c) {
    switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case ';': case '<': case '>': case '[': case ']':
        return true;
    default:
        return false;
    }
}

std::string_view strip_punctuation(std::string_view s, bool with_dot) {
    auto strips = [&](char c) { return is_token_punctuation(c) || (with_dot && c == '.'); };
    while (!s.empty() && strips(s.front())) s.remove_prefix(1);
    while (!s.empty() && strips(s.back())) s.remove_suffix(1);
    return s;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `lower_prefix` begins `s`, ASCII case ignored; no copy.
bool starts_with_ascii_ci(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// sing-box's age of a connection between a second and a minute: digits, one
// '.', digits, 's' ("1.5s", "12.34s").
bool is_connection_age(std::string_view s) {
    // The shortest age, "1.5s", has four characters; the size test also keeps back() off an empty
    // view.
    if (s.size() < 4 || s.back() != 's') return false;
    s.remove_suffix(1);
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == s.size()) return false;
    return all_digits(s.substr(0, dot)) && all_digits(s.substr(dot + 1));
}

// Calls `each` with every token of line[start, end): split at white space and
// at the token punctuation, empty ones included; stops when `each` says so.
template <class Each>
void for_each_token(std::string_view line, std::size_t start, Each each) {
    // A start beyond the line is clamped to its end, so the callback then gets a single empty
    // token.
    std::size_t begin = std::min(start, line.size());
    std::size_t at = begin;
    while (at < line.size()) {
        // A printable ASCII byte is no white space: only the punctuation ends a token there.
        if (const char c = line[at]; c > ' ' && c < 0x7f && !is_token_punctuation(c)) {
            ++at;
            continue;
        }
        // White space outside ASCII can take several bytes, so the walk moves on by the length
        // found; 0 means that the byte belongs to the token.
        std::size_t len = text::white_space_length(line, at);
        if (len == 0 && is_token_punctuation(line[at])) len = 1;
        if (len == 0) {
            ++at;
            continue;
        }
        if (!each(line.substr(begin, at - begin))) return;
        at += len;
        begin = at;
    }
    // The last token has no separator behind it and is handed over here, even when it is empty.
    each(line.substr(begin, line.size() - begin));
}

}  // namespace

std::optional<LogLineTarget> normalize_log_target_host(std::string_view token) {
    // The host is a part of the token, and an address or a domain holds a '.'
    // or a ':': most tokens of a line are neither, and are let go at once.
    if (std::none_of(token.begin(), token.end(), [](char c) { return c == '.' || c == ':'; })) return std::nullopt;
    std::string_view s = strip_punctuation(token, false);
    s = text::trim(s);
    while (!s.empty() && s.back() == ':') s.remove_suffix(1);
    if (std::size_t scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    // At most one prefix is removed. Left in place, the one in "tcp:example.com:443" would make a
    // second colon: the port would stay and the name would be refused.
    for (std::string_view prefix : {"tcp:", "udp:", "dns:", "http:", "https:"}) {
        if (starts_with_ascii_ci(s, prefix)) {
            s.remove_prefix(prefix.size());
            break;
        }
    }
    while (s.starts_with("//")) s.remove_prefix(2);
    for (char cut : {'/', '?', '#'}) s = s.substr(0, s.find(cut));
    // Dots are stripped only now that the path is gone, so "example.com./x" also ends as
    // "example.com".
    s = strip_punctuation(s, true);
    std::string host = text::ascii_lower(s);
    if (host.empty()) return std::nullopt;
    // Only a single colon can mark a port. An IPv6 address such as "::1" has more than one and
    // stays whole for the address parser.
    if (std::size_t colon = host.find(':');
        colon != std::string::npos && host.find(':', colon + 1) == std::string::npos &&
        all_digits(std::string_view(host).substr(colon + 1)))
        host.resize(colon);
    if (ip::parse_address(host)) return LogLineTarget{host, true};
    // Addresses are settled above, so an IPv6 address needs no dot. A name does, and an age such
    // as "1.5s" must be refused here because its characters would pass the name test below.
    if (host.find('.') == std::string::npos || is_connection_age(host)) return std::nullopt;
    bool name_chars = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!name_chars) return std::nullopt;
    return LogLineTarget{host, false};
}

std::optional<LogLineTarget> first_host_token_from(std::string_view line, std::size_t start) {
    std::optional<LogLineTarget> found;
    // The callback returns false at the first token that reads as a host, which ends the walk.
    for_each_token(line, start, [&](std::string_view token) {
        found = normalize_log_target_host(token);
        return !found;
    });
    return found;
}

namespace {

// `find_log_word` on a line already lower-cased (the same length, so the same positions).
std::optional<std::size_t> find_word_in_lower(std::string_view lower, std::string_view lower_word, std::size_t start) {
    std::size_t from = std::min(start, lower.size());
    while (true) {
        std::size_t at = find_term(lower, lower_word, from);
        if (at == std::string::npos) return std::nullopt;
        std::size_t end = at + lower_word.size();
        // The word must not touch a letter, digit or underscore on either side, so "accepted" is
        // not found in "unaccepted".
        bool whole = (at == 0 || !is_word_char(lower[at - 1])) && (end == lower.size() || !is_word_char(lower[end]));
        // The result is the position just behind the word, from which callers go on reading.
        if (whole) return end;
        // Taking at least at + 1 keeps the search moving even if the word is empty.
        from = std::max(end, at + 1);
    }
}

}  // namespace

std::optional<std::size_t> find_log_word(std::string_view line, std::string_view lower_word, std::size_t start) {
    return find_word_in_lower(lower_kernel_log_line(line), lower_word, start);
}

void push_unique_log_target(LogLineTargetList& list, const LogLineTarget& target) {
    // The kind is part of the key, so equal text seen as an address and as a name gives two
    // targets. seen only answers the lookup; targets keeps the order of first sight.
    std::string key = (target.is_ip ? "true:" : "false:") + target.host;
    if (!list.seen.insert(std::move(key)).second) return;
    list.targets.push_back(target);
}

std::vector<LogLineTarget> extract_log_line_targets(std::string_view line) {
    return extract_log_line_targets_lower(lower_kernel_log_line(line));
}

// A host reads alike in either case (it is lower-cased, its prefixes compared
// without case), so the lower-cased line gives the same targets.
std::vector<LogLineTarget> extract_log_line_targets_lower(std::string_view line) {
    LogLineTargetList list;
    auto add = [&](std::optional<LogLineTarget> target) {
        if (target) push_unique_log_target(list, *target);
    };
    auto find_word = [&](std::string_view word, std::size_t start) { return find_word_in_lower(line, word, start); };
    // Set as soon as a phrase is found, even if no host follows it; the fallback over all tokens
    // is then skipped.
    bool found_words = false;
    if (auto accepted = find_word("accepted", 0)) {
        found_words = true;
        add(first_host_token_from(line, *accepted));
    }
    if (auto processing = find_word("processing", 0)) {
        // The search starts behind "processing", so an earlier "to" in the line is not taken for
        // the one before the target.
        if (auto to = find_word("to", *processing)) {
            found_words = true;
            add(first_host_token_from(line, *to));
        }
    }
    if (auto tunneling = find_word("tunneling request", 0)) {
        if (auto to = find_word("to", *tunneling)) {
            found_words = true;
            auto via = find_word("via", *to);
            // via is the position behind the word, so minus 3 is its start. In "tunneling request
            // to a.b via c.d", to is 20 and via is 28; the destination is sought in the 5 bytes
            // from 20, giving "a.b", and "c.d" is taken from 28 on. Without the cut, a destination
            // that is no host would let the host behind "via" stand in for it.
            std::size_t destination_end = via ? *via - 3 : line.size();
            add(first_host_token_from(line.substr(*to, destination_end - *to), 0));
            if (via) add(first_host_token_from(line, *via));
        }
    }
    if (!found_words) {
        for_each_token(line, 0, [&](std::string_view token) {
            add(normalize_log_target_host(token));
            return true;
        });
    }
    return std::move(list.targets);
}

bool target_matches_node_connect_endpoint(const LogLineTarget& target, std::optional<std::string_view> domain,
                                          std::optional<std::string_view> ip) {
    // Addresses are compared as exact text, so the expected one must be spelled like the
    // lower-case host; names below may differ in case and in trailing dots. An endpoint without a
    // value of the target's kind never matches.
    if (target.is_ip) return ip && *ip == target.host;
    if (!domain) return false;
    auto without_dots = [](std::string_view s) {
        while (s.ends_with('.')) s.remove_suffix(1);
        return s;
    };
    return text::equals_ascii_ci(without_dots(*domain), without_dots(target.host));
}

}  // namespace pyrrox::diagnostic_log_evidence
