/*
 * Kernel log lines are sorted here by the terms they contain, and the tests lean on one another.
 * The DNS test gates the transport timeout test, which in turn rules lines out of the normal
 * websocket close test; the benign test joins that close test with the blocked QUIC and local
 * inbound ones. Carrier classification drops benign and DNS lines first, then takes the first
 * category that matches, so the order of the tests decides the answer. The anonymous namespace
 * holds the one test that parses instead of matching terms: whether a network marker names a
 * destination on port 443. No state is kept between calls.
 */
#include "services/diagnostics/log_evidence/line_classifiers.h"

#include <algorithm>
#include <string>

#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// Covers the punctuation that may stand between the word and the network marker, so "target=udp:",
// "to [udp:" and "accepted udp:" all reduce to text ending in the bare word.
bool strips_before_verb(char c) {
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case '\'': case '(': case ':': case '=': case '[':
        return true;
    default:
        return false;
    }
}

bool strips_after_address(char c) { return c == '"' || c == '\'' || c == ')' || c == ',' || c == ';' || c == ']'; }

// The text before a network marker, once its trailing separators are cut, ends
// with a destination word standing on its own.
bool destination_verb_ends(std::string_view before) {
    while (!before.empty() && strips_before_verb(before.back())) before.remove_suffix(1);
    // No word in this list is a suffix of another, so the first one that matches can settle the
    // answer below. A new word that breaks this would make the result depend on the list's order.
    for (std::string_view verb : {"accepted", "to", "for", "target", "destination", "dst", "remote", "routing", "route",
                                  "dispatching", "dispatch", "forwarding", "processing"}) {
        if (!before.ends_with(verb)) continue;
        std::size_t at = before.size() - verb.size();
        if (at == 0) return true;
        char c = before[at - 1];
        // The word must start the text or follow white space or a colon: "goto udp:" ends in "to"
        // but is refused because an "o" stands before it. This set is narrower than the one
        // stripped after the word.
        return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ':';
    }
    return false;
}

// One run of non-white-space characters, read once however many marker
// occurrences point into it: where it ends once its closing punctuation is
// cut, its last ':', the last '/', '?', '=' or '>' before that ':', and
// whether what follows the ':' is port 443.
struct AddressRun {
    // All positions are offsets into the whole line, not into the run, so they can be compared
    // with any later start inside the same run.
    std::size_t begin = 0, end = 0, stripped_end = 0;
    std::size_t last_colon = std::string_view::npos, last_refused = std::string_view::npos;
    bool port_443 = false;

    static AddressRun read(std::string_view s, std::size_t begin) {
        AddressRun run;
        run.begin = begin;
        run.end = begin;
        while (run.end < s.size() && text::white_space_length(s, run.end) == 0) ++run.end;
        run.stripped_end = run.end;
        while (run.stripped_end > begin && strips_after_address(s[run.stripped_end - 1])) --run.stripped_end;
        std::string_view body = s.substr(begin, run.stripped_end - begin);
        // The last colon is the port separator even for a bracketed IPv6 address:
        // "[2001:db8::1]:443" yields "443", while "[::1]" loses its bracket and yields "1", which
        // is not the port sought.
        std::size_t colon = body.rfind(':');
        if (colon == std::string_view::npos) return run;
        run.last_colon = begin + colon;
        // Only the last of these characters is kept: if one of them lies at or after a given
        // start, the last one does too.
        std::size_t refused = body.substr(0, colon).find_last_of("/?=>");
        if (refused != std::string_view::npos) run.last_refused = begin + refused;
        std::string_view port = body.substr(colon + 1);
        unsigned value = 0;
        bool digits = !port.empty();
        for (char c : port) {
            if (c < '0' || c > '9') { digits = false; break; }
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Stopping above 65535 keeps a long string of digits from overflowing `value`; the run
            // then counts as having no valid port.
            if (value > 65535) { digits = false; break; }
        }
        run.port_443 = digits && value == 443;
        return run;
    }

    // The address that starts at `start` inside this run.
    bool names_port_443_from(std::size_t start) const {
        // The colon must lie beyond the start, so an address with an empty host such as ":443" is
        // refused, as is a start that falls in the closing punctuation already cut.
        if (stripped_end < start || last_colon == std::string_view::npos || last_colon <= start) return false;
        if (last_refused != std::string_view::npos && last_refused >= start) return false;
        return port_443;
    }
};

bool marker_names_port_443(std::string_view s, std::string_view marker) {
    std::optional<AddressRun> run;
    std::size_t from = 0;
    while (true) {
        std::size_t at = find_term(s, marker, from);
        if (at == std::string_view::npos) return false;
        from = at + marker.size();
        if (!destination_verb_ends(s.substr(0, at))) continue;
        std::size_t start = from;
        while (std::size_t len = text::white_space_length(s, start)) start += len;
        if (start >= s.size()) continue;
        // Starts never move backwards, so one before the stored run's end lies inside that run and
        // can reuse it. Without this, a long run full of markers would be read again for each of
        // them.
        if (!run || start >= run->end) run = AddressRun::read(s, start);
        if (run->names_port_443_from(start)) return true;
        // A run whose port is not 443 fails for every occurrence inside it.
        if (!run->port_443) from = std::max(from, run->end);
    }
}

}  // namespace

bool is_dns_failure_line(std::string_view line) { return is_dns_failure_line_lower(lower_kernel_log_line(line)); }

bool is_dns_failure_line_lower(std::string_view lower) {
    if (contains_any(lower, {"app/dns:", "proxy/dns:", "failed to lookup", "failed to resolve", "dns lookup failed",
                             "dns resolution failed", "temporary failure in name resolution", "no such host"}))
        return true;
    // A bare "lookup" proves no failure, so it needs a failure term beside it, as in "dial tcp:
    // lookup example.com: i/o timeout".
    return contains_delimited_term(lower, "lookup") &&
           contains_any_delimited(lower, {"timeout", "timed out", "deadline exceeded", "server misbehaving"});
}

// Unlike the list in the timeout test, this one leaves out "proxy/freedom" and the plain socket
// terms, so those alone do not give a failed line media context.
bool mentions_proxy_transport(std::string_view lower_line) {
    return contains_any(lower_line, {"transport/internet/", "proxy/vless", "proxy/vmess", "proxy/trojan",
                                     "proxy/shadowsocks", "websocket", "httpupgrade", "splithttp", "grpc"});
}

bool is_transport_timeout_line(std::string_view line) {
    return is_transport_timeout_line_lower(lower_kernel_log_line(line));
}

bool is_transport_timeout_line_lower(std::string_view lower) {
    // DNS goes first because a failed lookup often carries transport terms too: "dial tcp: lookup
    // example.com: i/o timeout" would otherwise pass both tests below.
    if (is_dns_failure_line_lower(lower)) return false;
    if (!contains_any_log_term(lower, {"transport/internet/", "proxy/vless", "proxy/vmess", "proxy/trojan",
                                       "proxy/shadowsocks", "proxy/freedom", "websocket", "httpupgrade", "splithttp",
                                       "grpc", "socket", "dial tcp", "dial udp", "read tcp", "read udp", "write tcp",
                                       "write udp", "tcp:", "udp:", "tcp/", "udp/", "response header",
                                       "response payload"}))
        return false;
    if (contains_any_delimited(lower, {"context deadline exceeded", "deadline exceeded", "i/o timeout", "timed out"}))
        return true;
    // A line that ends in ": timeout" or "> timeout" is a timeout whether or
    // not the word is delimited where it stands; a failure word needs it so.
    std::string_view end = lower;
    while (!end.empty() && (end.back() == '\t' || end.back() == ' ' || end.back() == '.')) end.remove_suffix(1);
    if (end.size() >= 9 && (end.ends_with(": timeout") || end.ends_with("> timeout"))) return true;
    // The word alone may just name a setting, so a line such as "tcp: idle timeout set to 30" is
    // not taken for a timeout.
    return contains_delimited_term(lower, "timeout") &&
           contains_any_delimited(lower, {"failed", "failure", "error", "cannot", "unable"});
}

bool is_normal_websocket_close_line(std::string_view line) {
    return is_normal_websocket_close_line_lower(lower_kernel_log_line(line));
}

bool is_normal_websocket_close_line_lower(std::string_view lower) {
    if (!contains_any(lower, {"close 1000", "code=1000", "code 1000", "status 1000"})) return false;
    // Close code 1000 does not outweigh signs of failure: a timeout here, or one of the terms
    // below, keeps the line from being treated as harmless.
    if (is_transport_timeout_line_lower(lower)) return false;
    for (std::string_view term :
         {"wsasend", "wsa send", "wsa_send", "wsarecv", "wsa recv", "wsa_recv", "connection reset", "reset by peer",
          "forcibly closed", "connection was aborted", "connection aborted", "10054", "10053", "timed out",
          "endpoint is closed", "endpoint closed", "bad gateway", "bad handshake", "unreachable", "connection refused",
          "refused", "all retry attempts failed", "failed to decode response header", "failed to read response header",
          "404 not found", "502 bad gateway", "503 service unavailable", "504 gateway timeout", "status=404",
          "status=502", "status=503", "status=504"}) {
        // Numeric terms such as "10054" go through the error code test, the others through the
        // delimited word test.
        if (is_digit_term(term) ? contains_error_code(lower, term) : contains_delimited_term(lower, term)) return false;
    }
    // "code=1000" or "status 1000" could come from something other than a websocket, so one of
    // these words must appear as well.
    return contains_any(lower, {"websocket", "close"});
}

bool is_blocked_quic_outbound_line(std::string_view line) {
    return is_blocked_quic_outbound_line_lower(lower_kernel_log_line(line));
}

bool is_blocked_quic_outbound_line_lower(std::string_view lower) {
    if (!contains_term(lower, "outbound/block[blocked-quic]")) return false;
    // The outbound's tag alone is not enough: the line must also report the blocked connection, or
    // a packet listen that ends in "operation not permitted".
    if (contains_term(lower, "blocked packet connection to ")) return true;
    return contains_term(lower, "listen packet connection using ") &&
           trim_trailing_white_space(lower).ends_with("operation not permitted");
}

bool has_port_443_destination(std::string_view line, std::string_view network) {
    return has_port_443_destination_lower(lower_kernel_log_line(line), network);
}

// `network` must be lower case, since it is searched for in lower-cased text. With the "/" form
// the slash belongs to the marker and lies before the address, so it does not count as a refused
// character.
bool has_port_443_destination_lower(std::string_view lower, std::string_view network) {
    std::string marker(network);
    return marker_names_port_443(lower, marker + ":") || marker_names_port_443(lower, marker + "/");
}

bool is_blocked_quic_line(std::string_view line) { return is_blocked_quic_line_lower(lower_kernel_log_line(line)); }

bool is_blocked_quic_line_lower(std::string_view lower) {
    if (is_blocked_quic_outbound_line_lower(lower)) return true;
    // The rarest condition first: most lines name no UDP flow to port 443.
    return has_port_443_destination_lower(lower, "udp") && is_udp_flow_line(lower) &&
           is_quic_block_evidence_line(lower);
}

bool is_local_http_inbound_eof_line(std::string_view line) {
    return is_local_http_inbound_eof_line_lower(lower_kernel_log_line(line));
}

bool is_local_http_inbound_eof_line_lower(std::string_view lower) {
    if (contains_term(lower, "proxy/http: failed to read http request > eof")) return true;
    // This wording carries the peer's address, so it counts only for a loopback peer and only when
    // the line ends in the EOF; the wording above is accepted without an address.
    return contains_term(lower, "inbound/http[http-in]: process connection from ") &&
           contains_any(lower, {"from 127.0.0.1:", "from [::1]:"}) &&
           trim_trailing_white_space(lower).ends_with("read http request: eof");
}

bool is_benign_kernel_log_line(std::string_view line) {
    return is_benign_kernel_log_line_lower(lower_kernel_log_line(line));
}

bool is_benign_kernel_log_line_lower(std::string_view lower) {
    // Covers notices about the websocket transport being deprecated or not recommended, which
    // describe the configuration and not a failed connection.
    if (contains_term(lower, "websocket transport") &&
        contains_any(lower, {"deprecated", "not recommended"}))
        return true;
    return is_blocked_quic_line_lower(lower) || is_local_http_inbound_eof_line_lower(lower) ||
           is_normal_websocket_close_line_lower(lower);
}

// The first match wins, so specific causes stand before general ones. Results are string literals
// and do not point into `lower`, so they outlive the temporary lower-cased copy a caller may pass.
std::optional<std::string_view> classify_carrier_failure_terms(std::string_view lower) {
    if (contains_any(lower, {"close 1006", "code=1006", "code 1006", "status 1006", "abnormal closure"}))
        return "websocket-abnormal-close";
    // The two socket call tests precede the general reset test because such lines often hold both:
    // "wsarecv: an existing connection was forcibly closed" is reported under the read category,
    // not as "websocket-reset".
    if (contains_any_log_term(lower, {"wsasend", "wsa send", "wsa_send"})) return "websocket-write-reset";
    if (contains_any_log_term(lower, {"wsarecv", "wsa recv", "wsa_recv"})) return "websocket-read-timeout";
    if (contains_any_log_term(lower, {"connection reset", "reset by peer", "forcibly closed", "connection was aborted",
                                      "connection aborted", "10054", "10053"}))
        return "websocket-reset";
    // Must stay ahead of the response tests: "failed to read response header > context deadline
    // exceeded" is a timeout, and would otherwise be reported as a header decode failure.
    if (is_transport_timeout_line_lower(lower)) return "transport-timeout";
    if (contains_any_log_term(lower, {"failed to decode response header", "failed to read response header",
                                      "response header decode", "response header failure"}))
        return "websocket-response-header-decode";
    if (contains_any_log_term(lower, {"failed to transfer response payload", "failed to read response payload",
                                      "response payload transfer", "response payload failure"}))
        return "websocket-response-payload-transfer";
    if (contains_any_log_term(lower, {"404 not found", "502 bad gateway", "503 service unavailable",
                                      "504 gateway timeout", "http 404", "http 502", "http 503", "http 504",
                                      "status=404", "status=502", "status=503", "status=504"}))
        return "http-status-failure";
    // "bad handshake" counts as an HTTP status failure only if "http" also appears somewhere in
    // the line.
    if (contains_term(lower, "bad handshake") && contains_term(lower, "http"))
        return "http-status-failure";
    if (contains_term(lower, "endpoint") && contains_term(lower, "closed"))
        return "endpoint-closed";
    return std::nullopt;
}

std::optional<std::string_view> classify_carrier_failure_line(std::string_view line) {
    return classify_carrier_failure_line_lower(lower_kernel_log_line(line));
}

std::optional<std::string_view> classify_carrier_failure_line_lower(std::string_view lower) {
    // Screening comes before any category, since benign and DNS lines can hold failure words too,
    // such as "failed" in a loopback EOF line or in "failed to resolve".
    if (is_benign_kernel_log_line_lower(lower) || is_dns_failure_line_lower(lower)) return std::nullopt;
    return classify_screened_carrier_failure_lower(lower);
}

// Does no screening itself: given a DNS line such as "proxy/dns: failed" that also mentions
// "grpc", it would report a media transport failure.
std::optional<std::string_view> classify_screened_carrier_failure_lower(std::string_view lower) {
    if (auto category = classify_carrier_failure_terms(lower)) return category;
    bool media_context = mentions_proxy_transport(lower) ||
                         contains_any_log_term(lower, {"response payload", "response header", "googlevideo",
                                                       "videoplayback", "youtube"});
    // The catch-all needs both media context and a failure word: "proxy/vless: connection
    // rejected" falls here, while "proxy/vless: connection opened" gets no category.
    if (media_context && contains_any_delimited(lower, {"failed", "failure", "rejected", "denied", "unavailable",
                                                        "all retry attempts failed"}))
        return "other-media-transport";
    return std::nullopt;
}

}  // namespace pyrrox::diagnostic_log_evidence
