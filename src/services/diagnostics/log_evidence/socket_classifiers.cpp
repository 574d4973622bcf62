/*
 * Sorts kernel log lines three ways: into one socket error class, by the transport of a buffer
 * shortage, and by named patterns. Cheap word screens stand in front of the full rules; a screen
 * can rule a line out but not confirm it. `KernelLogPatternScreen` tells which keys are worth
 * asking, and `matches_kernel_log_pattern_lower` gives the answer. Words and rules must be changed
 * together, or a screen will hide lines that a rule would match. The `_lower` forms expect a line
 * already lower-cased.
 */
#include "services/diagnostics/log_evidence/socket_classifiers.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/word_matcher.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// Every word one of the socket error rules needs, so that a line without any
// has no class: the bind and buffer phrases, the carrier failure terms ("wsa"
// for the six WSA spellings, "aborted" for both abort phrases, the status
// digits), the transport timeout words, and the failure words of the media
// transport rule and of the socket fallback.
const WordMatcher& socket_error_words() {
    // A shorter word stands for the longer ones that contain it: "fail" finds "failed" and
    // "failure". Dropping one here silently takes lines out of the classes that rely on it.
    static const WordMatcher words{
        "address already in use", "only one usage of each socket address", "eaddrinuse", "10048", "buffer space",
        "queue was full", "1006", "abnormal closure", "wsa", "connection reset", "reset by peer", "forcibly closed",
        "aborted", "10054", "10053", "deadline exceeded", "timed out", "timeout", "response header",
        "response payload", "404", "502", "503", "504", "bad handshake", "endpoint", "fail", "rejected", "denied",
        "unavailable", "error", "closed"};
    return words;
}

// Per pattern key (the three buffer pressure keys share one), the words
// without which its rule cannot hold.
struct PatternWords {
    std::vector<std::string_view> keys;
    std::vector<std::string_view> words;
};

// A row's index is its bit in the mask: the buffer row is the third, so 1 << 2 = 4 serves its
// three keys. Rows may be reordered, as both sides go by the index, but they must not outnumber
// the bits of an unsigned. A word may cover longer terms of its rule, as "dns in" does "dns
// inbound".
const std::array<PatternWords, 13>& pattern_words() {
    static const std::array<PatternWords, 13> table = {{
        {{"dnsInToProxyCount"}, {"dns-in", "dns in"}},
        {{"tunDnsDirectLanCount"}, {"direct-lan", "direct lan", "direct dns", "lan-direct"}},
        {{"udpBufferPressureCount", "tcpBufferPressureCount", "otherSocketPressureCount"},
         {"buffer", "queue", "wsaenobufs", "10055"}},
        {{"osError11004Count"},
         {"11004", "no such host", "name or service not known", "getaddrinfo", "temporary failure in name resolution"}},
        {{"contextDeadlineCount"}, {"deadline exceeded", "context deadline"}},
        {{"proxyRejectCount"}, {"reject", "blocked", "blackhole", "drop", "deny"}},
        {{"ackTimeoutCount"}, {"ack timeout", "acknowledgement timeout", "acknowledgment timeout"}},
        {{"wsasendErrorCount"}, {"wsasend", "wsa send", "wsa_send"}},
        {{"connectionAbortedCount"},
         {"connection was aborted", "forcibly closed", "connection reset", "reset by peer", "10054", "10053"}},
        {{"websocketClose1000Count"}, {"close 1000", "code=1000", "code 1000", "status 1000"}},
        {{"tlsOrHttpFailureCount"}, {"tls", "ssl", "http", "handshake", "response header"}},
        {{"kernelFatalCount"}, {"fatal", "panic"}},
        {{"outboundDialFailureCount"}, {"dial tcp", "dial udp"}},
    }};
    return table;
}

const WordMatcher& pattern_screen_words() {
    static const WordMatcher matcher = [] {
        WordMatcher m;
        for (std::size_t i = 0; i < pattern_words().size(); ++i)
            for (std::string_view word : pattern_words()[i].words) m.add(word, 1u << i);
        return m;
    }();
    return matcher;
}

// The level stands after the time when there is one (offset, date, time):
// among the first four words, alone or as "fatal[0000]". A panic the kernel
// did not recover is written by its runtime at the start of a line, "panic: "
// and the reason.
bool is_kernel_fatal_line_lower(std::string_view lower) {
    std::size_t at = 0;
    while (at < lower.size() && lower[at] == ' ') ++at;
    // Tested apart from the word loop, because "panic:" with its colon is no level there: the loop
    // takes the bare word or the word followed by "[".
    if (lower.substr(at).starts_with("panic: ")) return true;
    for (int word = 0; word < 4; ++word) {
        while (at < lower.size() && lower[at] == ' ') ++at;
        const std::size_t end = std::min(lower.find(' ', at), lower.size());
        const std::string_view token = lower.substr(at, end - at);
        for (std::string_view level : {std::string_view("fatal"), std::string_view("panic")}) {
            // For "<offset> <date> <time> fatal[0003] ..." the fourth word matches. "fatally" does
            // not, and neither does a level from the fifth word on.
            if (token == level || (token.starts_with(level) && token.substr(level.size()).starts_with("[")))
                return true;
        }
        if (end >= lower.size()) break;
        at = end;
    }
    return false;
}

// The outbound a dial went from, "using outbound/<type>[<tag>]": one of the
// node's (any type but the client's own direct, block and DNS outbounds).
bool dials_through_a_node_outbound(std::string_view lower) {
    constexpr std::string_view kUsing = "using outbound/";
    // Each mention is tried until one qualifies, since an earlier one may be malformed or name the
    // client's own outbound.
    for (std::size_t at = find_term(lower, kUsing); at != std::string_view::npos;
         at = find_term(lower, kUsing, at + 1)) {
        const std::string_view rest = lower.substr(at + kUsing.size());
        const std::size_t bracket = rest.find('[');
        if (bracket == std::string_view::npos || bracket == 0) continue;
        const std::string_view type = rest.substr(0, bracket);
        // A space, colon or slash before the bracket means the bracket belongs to later text: in
        // "vless: dial [" there is no type with a tag.
        if (type.find_first_of(" :/") != std::string_view::npos) continue;
        if (rest.find(']', bracket) == std::string_view::npos) continue;
        // The type decides, not the tag: "vless[direct]" is a node outbound, "direct[vless]" is
        // not.
        if (type != "direct" && type != "block" && type != "dns") return true;
    }
    return false;
}

// All three parts are needed, the dial, a node outbound and a reason, so a refused dial through
// the direct outbound is not counted.
bool is_outbound_dial_failure_line_lower(std::string_view lower) {
    return contains_any(lower, {"dial tcp", "dial udp"}) && dials_through_a_node_outbound(lower) &&
           contains_any(lower, {"connection refused", "actively refused", "i/o timeout", "timed out",
                                "did not properly respond", "failed to respond", "network is unreachable",
                                "no route to host", "host is unreachable", "host unreachable",
                                "network unreachable", "unreachable network", "unreachable host"});
}

}  // namespace

std::optional<std::string_view> classify_socket_error_line(std::string_view line) {
    return classify_socket_error_line_lower(lower_kernel_log_line(line));
}

// The order is the precedence: benign and DNS lines get no class at all, then come bind conflict,
// buffer pressure, carrier failure and the fallback. A line that is both a failed lookup and a
// bind conflict thus has no class here, while the capture scan's own test, which asks for DNS
// later, calls it a bind conflict.
std::optional<std::string_view> classify_socket_error_line_lower(std::string_view lower) {
    if (!socket_error_words().any_in(lower)) return std::nullopt;
    if (is_benign_kernel_log_line_lower(lower) || is_dns_failure_line_lower(lower)) return std::nullopt;
    // Each rule is asked only when the ones before it did not decide.
    const bool bind =
        contains_any(lower, {"address already in use", "only one usage of each socket address", "eaddrinuse"}) ||
        (contains_error_code(lower, "10048") && contains_term(lower, "socket"));
    if (bind) return "bind-conflict";
    // Three fixed phrases decide here, fewer than `classify_buffer_pressure_transport_lower`
    // knows, so "buffer full" alone does not make a line pressure for this class.
    if (contains_any(lower, {"buffer space or queue was full", "no buffer space available", "queue was full"})) {
        // UDP is asked first: a line naming both transports is UDP pressure here, whereas the
        // transport test further down looks for TCP first.
        if (contains_any(lower, {"transport/internet/udp", "/udp", " udp", "udp:"})) return "udp-resource-pressure";
        if (contains_any(lower, {"transport/internet/tcp", "/tcp", " tcp", "tcp:"})) return "tcp-resource-pressure";
        return "other-socket-error";
    }
    // The benign and DNS screens above are the carrier failure test's own.
    if (auto carrier = classify_screened_carrier_failure_lower(lower)) return carrier;
    const bool fallback = contains_any(lower, {"socket", "transport/internet/tcp", "transport/internet/udp", "wsasend",
                                               "wsa send"}) &&
                          (is_transport_timeout_line_lower(lower) ||
                           contains_any_delimited(lower, {"error", "failed", "failure", "aborted", "closed"}));
    if (fallback) return "other-socket-error";
    return std::nullopt;
}

std::optional<std::string_view> classify_buffer_pressure_transport(std::string_view line) {
    return classify_buffer_pressure_transport_lower(lower_kernel_log_line(line));
}

std::optional<std::string_view> classify_buffer_pressure_transport_lower(std::string_view lower) {
    // Either one full phrase, or a loose pair: "buffer" or "queue" anywhere plus a term for
    // shortage. "cannot allocate send buffer" holds by the second way and, naming no transport,
    // ends as "unknown".
    bool pressure =
        contains_any_log_term(lower, {"buffer space or queue was full", "no buffer space available", "no buffer space",
                                      "queue was full", "queue full", "insufficient buffer", "insufficient buffers",
                                      "buffer space unavailable", "buffer space exhausted", "buffer full",
                                      "send buffer full", "receive buffer full", "read buffer full",
                                      "write buffer full", "wsaenobufs", "10055"}) ||
        (contains_any(lower, {"buffer", "queue"}) &&
         contains_any_log_term(lower, {"lacked sufficient", "lack sufficient", "could not allocate", "cannot allocate",
                                       "unable to allocate", "not available", "unavailable", "exhausted", "full",
                                       "failed to set"}));
    // None and "unknown" differ: none means no pressure at all, and only the latter feeds
    // `otherSocketPressureCount`.
    if (!pressure) return std::nullopt;
    // TCP wins when a line names both, so the TCP and UDP pressure keys never match the same line.
    if (contains_any(lower, {"transport/internet/tcp", "listen tcp", "dial tcp", "read tcp", "write tcp", "send tcp",
                             "recv tcp", "tcp:", "tcp/", " tcp ", "tcp socket", "protocol=tcp", "network tcp"}))
        return "tcp";
    if (contains_any(lower, {"transport/internet/udp", "listen udp", "dial udp", "read udp", "write udp", "send udp",
                             "recv udp", "udp:", "udp/", " udp ", "udp socket", "protocol=udp", "network udp"}))
        return "udp";
    return "unknown";
}

// Gives each word once, in table order, by looking through the list built so far; the views point
// at literals and stay valid after the call.
std::vector<std::string_view> kernel_log_pattern_words() {
    std::vector<std::string_view> words;
    for (const PatternWords& pattern : pattern_words()) {
        for (std::string_view word : pattern.words) {
            if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
        }
    }
    return words;
}

KernelLogPatternScreen::KernelLogPatternScreen(std::string_view lower_line)
    : groups_(pattern_screen_words().groups_in(lower_line)) {}

bool KernelLogPatternScreen::may_match_any() const { return groups_ != 0; }

// False rules the key out; true is only a maybe. "http get ok" sets the bit of the TLS and HTTP
// row, 1 << 10 = 1024, yet the full rule still wants a timeout or a failure word. An unknown key
// gives false, as the full test does.
bool KernelLogPatternScreen::may_match(std::string_view key) const {
    for (std::size_t i = 0; i < pattern_words().size(); ++i) {
        for (std::string_view listed : pattern_words()[i].keys)
            if (listed == key) return groups_ & (1u << i);
    }
    return false;
}

bool matches_kernel_log_pattern(std::string_view key, std::string_view line) {
    return matches_kernel_log_pattern_lower(key, lower_kernel_log_line(line));
}

// Keys are independent, so one line may match several, and an unlisted key matches nothing. A new
// key needs a row in `pattern_words()` too, else the screen reports it as impossible.
bool matches_kernel_log_pattern_lower(std::string_view key, std::string_view lower) {
    if (key == "dnsInToProxyCount")
        return contains_any_log_term(lower, {"dns-in", "dns in", "dns inbound"}) &&
               contains_any_log_term(lower, {"selected-proxy", "proxy", "detour", "routing"});
    if (key == "tunDnsDirectLanCount")
        return contains_any_log_term(lower, {"tun", "tunnel"}) && contains_term(lower, "dns") &&
               contains_any_log_term(lower, {"direct-lan", "direct lan", "direct dns", "lan-direct"});
    // An empty result equals no string, so a line without pressure matches none of the three keys,
    // and a line with it matches exactly one.
    if (key == "udpBufferPressureCount") return classify_buffer_pressure_transport_lower(lower) == "udp";
    if (key == "tcpBufferPressureCount") return classify_buffer_pressure_transport_lower(lower) == "tcp";
    if (key == "otherSocketPressureCount") return classify_buffer_pressure_transport_lower(lower) == "unknown";
    if (key == "osError11004Count")
        return contains_any_log_term(lower, {"11004", "no such host", "name or service not known", "getaddrinfo",
                                             "temporary failure in name resolution"});
    if (key == "contextDeadlineCount")
        return contains_any_log_term(lower, {"context deadline exceeded", "deadline exceeded", "context deadline"});
    // Blocked QUIC lines are left out first, as they could otherwise count as a proxy rejection
    // through words like "blocked" and "outbound".
    if (key == "proxyRejectCount")
        return !is_blocked_quic_line_lower(lower) && contains_any_log_term(lower, {"proxy", "outbound", "detour"}) &&
               contains_any_log_term(lower, {"rejected", "reject", "blocked", "blackhole", "drop", "deny"});
    if (key == "ackTimeoutCount")
        return contains_any_log_term(lower, {"ack timeout", "open ack timeout", "acknowledgement timeout",
                                             "acknowledgment timeout"});
    if (key == "wsasendErrorCount") return contains_any_log_term(lower, {"wsasend", "wsa send", "wsa_send"});
    if (key == "connectionAbortedCount")
        return !is_benign_kernel_log_line_lower(lower) &&
               contains_any_log_term(lower, {"established connection was aborted", "connection was aborted",
                                             "connection forcibly closed", "connection reset", "reset by peer",
                                             "forcibly closed", "10054", "10053"});
    if (key == "websocketClose1000Count") return is_normal_websocket_close_line_lower(lower);
    // A protocol word and a sign of failure must both be there, so "tls handshake" alone does not
    // count. A transport timeout can take the place of the failure word.
    if (key == "tlsOrHttpFailureCount")
        return !is_local_http_inbound_eof_line_lower(lower) && !is_benign_kernel_log_line_lower(lower) &&
               contains_any_log_term(lower, {"tls", "ssl", "http", "https", "handshake", "response header"}) &&
               (is_transport_timeout_line_lower(lower) ||
                contains_any_delimited(lower, {"fail", "failed", "failure", "error", "bad handshake", "reset",
                                               "refused", "unavailable"}));
    if (key == "kernelFatalCount") return is_kernel_fatal_line_lower(lower);
    if (key == "outboundDialFailureCount") return is_outbound_dial_failure_line_lower(lower);
    return false;
}

}  // namespace pyrrox::diagnostic_log_evidence
