/*
 * Tests one kernel log line for the capture scan in two stages. A single matcher pass over the
 * lower-cased line turns the words it holds into a bit set; the tests then read those bits, either
 * as the whole answer or as a cheap gate before the term rules. The bits and the text passed to a
 * test must therefore come from the same line. The socket class builds on the noise, pressure and
 * carrier tests, and the forms without `_lower` prepare the line and hand it on.
 */
#include "services/diagnostics/log_evidence/scan_line_tests.h"

#include <array>
#include <string>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_matcher.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// Built on the first call and kept for the life of the process. The array holds views, so the
// domain table and the strings behind the label forms must live as long.
const std::array<std::string_view, 13>& media_words() {
    static const std::array<std::string_view, 13> words = [] {
        const VideoSiteDomains& d = video_site_domains;
        std::string_view first_api = d.api[0];
        return std::array<std::string_view, 13>{
            d.entry[0], d.entry[1], first_api.substr(0, first_api.find('.')),
            domain_label_form(d.api[1]), domain_label_form(d.api[2]), domain_label_form(d.delivery), "videoplayback",
            domain_label_form(d.statics[0]), domain_label_form(d.statics[1]), domain_label_form(d.statics[2]),
            domain_label_form(d.cache[0]), domain_label_form(d.cache[1]), domain_label_form(d.cache[2])};
    }();
    return words;
}

// Each group is one bit, so a line's groups fit in one mask and a word may belong to several:
// "buffer" is in the socket and the pressure group, 32 + 64 = 96. A new group takes the next free
// bit, 128.
enum Group : unsigned {
    kMediaWord = 1,
    kCarrierMarker = 2,
    kCarrierEvent = 4,
    kTcpFlow = 8,
    kUdpFlow = 16,
    kSocketErrorWord = 32,
    kPressureWord = 64,
};

void add_all(WordMatcher& matcher, std::initializer_list<std::string_view> words, Group group) {
    for (std::string_view word : words) matcher.add(word, group);
}

// One matcher serves all groups. A word listed under two groups has to report both bits:
// "tunneling request" is a carrier event and a TCP flow, 4 + 8 = 12.
const WordMatcher& scan_words() {
    static const WordMatcher matcher = [] {
        WordMatcher m;
        for (std::string_view word : media_words()) m.add(word, kMediaWord);
        add_all(m, {"transport/internet/", "proxy/vless", "proxy/vmess", "proxy/trojan", "proxy/shadowsocks",
                    "websocket", "httpupgrade", "splithttp", "grpc"},
                kCarrierMarker);
        add_all(m, {"creating connection", "establishing connection", "opening connection", "connecting to",
                    "tunneling request", "failed to dial", "failed to connect", "connection ends", "connection closed",
                    "failed to find an available destination", "failed to process outbound traffic",
                    "response header", "response payload", "bad handshake", "retry", "reconnect",
                    "all retry attempts failed"},
                kCarrierEvent);
        // "proxy/tun" and "taking detour" name no protocol and stand in the UDP list as well; the
        // port test with "tcp" or "udp" settles which flow it is.
        add_all(m, {"accepted tcp", "processing from tcp", "from tcp:", "proxy/tun", "taking detour",
                    "tunneling request", "creating connection", "establishing connection", "opening connection",
                    "connecting to", "failed to dial", "dispatching tcp", "dispatch tcp", "routing tcp", "route tcp",
                    "forwarding tcp", "processing tcp"},
                kTcpFlow);
        // The words of `is_udp_flow_line`.
        add_all(m, {"accepted udp", "processing from udp", "from udp:", "proxy/tun", "taking detour",
                    "dispatching udp", "dispatch udp", "routing udp", "route udp", "forwarding udp",
                    "processing udp"},
                kUdpFlow);
        // Every word one of the socket error rules needs: a line without any
        // of them has no class, noise or not.
        add_all(m, {"address already in use", "only one usage of each socket address", "eaddrinuse", "10048",
                    "buffer", "queue", "wsaenobufs", "10055", "1006", "abnormal closure", "wsa", "connection reset",
                    "reset by peer", "forcibly closed", "aborted", "10054", "10053", "deadline exceeded", "timeout",
                    "timed out", "response header", "response payload", "404", "502", "503", "504",
                    "bad handshake", "endpoint", "fail", "rejected", "denied", "unavailable", "error", "cannot",
                    "unable"},
                kSocketErrorWord);
        // Every term of the buffer-pressure test holds one of these.
        add_all(m, {"buffer", "queue", "wsaenobufs", "10055"}, kPressureWord);
        return m;
    }();
    return matcher;
}

}  // namespace

ScanLineWords scan_line_words(std::string_view lower) { return {scan_words().groups_in(lower)}; }

bool ScanLineWords::may_be_socket_evidence() const { return groups & (kSocketErrorWord | kPressureWord); }

std::optional<std::string_view> scan_buffer_pressure_transport_lower(std::string_view lower, ScanLineWords words) {
    if (!(words.groups & kPressureWord)) return std::nullopt;
    return classify_buffer_pressure_transport_lower(lower);
}

bool is_youtube_media_line_lower(std::string_view, ScanLineWords words) { return words.groups & kMediaWord; }

bool is_media_carrier_line_lower(std::string_view, ScanLineWords words) {
    return (words.groups & kCarrierMarker) && (words.groups & kCarrierEvent);
}

// The bit tests come first, so the port is looked for only in TCP flow lines without a media word.
bool is_unsniffed_tcp443_line_lower(std::string_view lower, ScanLineWords words) {
    return !(words.groups & kMediaWord) && (words.groups & kTcpFlow) && has_port_443_destination_lower(lower, "tcp");
}

bool is_quic_block_dispatch_line_lower(std::string_view lower, ScanLineWords words) {
    return (words.groups & kUdpFlow) && has_port_443_destination_lower(lower, "udp") && is_quic_block_evidence_line(lower);
}

bool is_benign_scan_noise_line_lower(std::string_view lower) {
    if (contains_term(lower, "websocket transport") &&
        contains_any(lower, {"deprecated", "not recommended"}))
        return true;
    if (is_blocked_quic_line_lower(lower) || is_local_http_inbound_eof_line_lower(lower)) return true;
    // A close with code 1000 is noise only while none of the failure words below is in the line:
    // "websocket close 1000" passes, "websocket close 1000, connection reset" does not. A bare
    // "code=1000" also needs "websocket" or "close" beside it.
    return contains_any(lower, {"close 1000", "code=1000", "code 1000", "status 1000"}) &&
           !is_transport_timeout_line_lower(lower) &&
           !contains_any(lower, {"wsasend", "wsa send", "wsa_send", "wsarecv", "wsa recv", "wsa_recv",
                                 "connection reset", "reset by peer", "forcibly closed", "connection was aborted",
                                 "connection aborted", "10054", "10053", "endpoint is closed", "endpoint closed",
                                 "bad gateway", "bad handshake", "unreachable", "connection refused", "refused",
                                 "all retry attempts failed", "failed to decode response header",
                                 "failed to read response header", "404 not found", "502 bad gateway",
                                 "503 service unavailable", "504 gateway timeout", "status=404", "status=502",
                                 "status=503", "status=504"}) &&
           contains_any(lower, {"websocket", "close"});
}

// Noise and failed lookups leave here without a class, so neither the shared terms nor the wider
// rule below can count them as carrier trouble.
std::optional<std::string_view> classify_scan_carrier_failure_lower(std::string_view lower) {
    if (is_benign_scan_noise_line_lower(lower) || is_dns_failure_line_lower(lower)) return std::nullopt;
    if (auto category = classify_carrier_failure_terms(lower)) return category;
    // The last resort for lines the shared terms left open. It asks for two things at once, a
    // carrier or media word and a failure word, so "grpc" alone gives nothing.
    if (contains_any_log_term(lower, {"websocket", "httpupgrade", "splithttp", "grpc", "vless/outbound", "proxy/vless",
                                      "proxy/vmess", "proxy/trojan", "response payload", "response header",
                                      "googlevideo", "videoplayback", "youtube"}) &&
        contains_any_delimited(lower, {"failed", "failure", "rejected", "denied", "unavailable",
                                       "all retry attempts failed"}))
        return "other-media-transport";
    return std::nullopt;
}

// The order of the rules is the precedence: bind conflict, buffer pressure, carrier failure, then
// the general fallback. The word bit must cover every rule below; a rule with a new word needs it
// in the socket error list too, or its lines end at the first test.
std::optional<std::string_view> classify_scan_socket_error_lower(std::string_view lower, ScanLineWords words) {
    if (!(words.groups & kSocketErrorWord) || is_benign_scan_noise_line_lower(lower)) return std::nullopt;
    if (contains_any(lower, {"address already in use", "only one usage of each socket address", "eaddrinuse"}))
        return "bind-conflict";
    // The code counts only beside a word about binding or sockets, as the same digits can turn up
    // elsewhere in a line.
    if (contains_error_code(lower, "10048") && contains_any(lower, {"bind", "listen", "socket", "address", "port"}))
        return "bind-conflict";
    // Asked before the DNS test, so a line that reports both a full buffer and a failed lookup is
    // pressure. The "unknown" transport becomes "other-socket-error".
    if (auto transport = scan_buffer_pressure_transport_lower(lower, words)) {
        if (*transport == "udp") return "udp-resource-pressure";
        if (*transport == "tcp") return "tcp-resource-pressure";
        return "other-socket-error";
    }
    // The carrier test has this check too, but its empty answer would let a DNS line go on to the
    // fallback below.
    if (is_dns_failure_line_lower(lower)) return std::nullopt;
    if (auto carrier = classify_scan_carrier_failure_lower(lower)) return carrier;
    // The leading spaces make " bind" or " send" start a word: "rebind" does not match, "sending"
    // after a space does.
    if (contains_any(lower, {"socket", "transport/internet/tcp", "transport/internet/udp", " bind", " listen", " send",
                             " recv"}) &&
        contains_any_delimited(lower, {"error", "failed", "failure", "cannot", "unable", "timed out"}))
        return "other-socket-error";
    return std::nullopt;
}

namespace {

// A line as read: its lower-cased copy and its word groups.
struct Lowered {
    explicit Lowered(std::string_view line) : lower(lower_kernel_log_line(line)), words(scan_line_words(lower)) {}
    // Has to stay declared before `words`: members are initialised in that order, and `words` is
    // computed from this copy.
    std::string lower;
    ScanLineWords words;
};

}  // namespace

bool is_youtube_media_line(std::string_view line) {
    Lowered l(line);
    return is_youtube_media_line_lower(l.lower, l.words);
}
bool is_media_carrier_line(std::string_view line) {
    Lowered l(line);
    return is_media_carrier_line_lower(l.lower, l.words);
}
bool is_unsniffed_tcp443_line(std::string_view line) {
    Lowered l(line);
    return is_unsniffed_tcp443_line_lower(l.lower, l.words);
}
bool is_quic_block_dispatch_line(std::string_view line) {
    Lowered l(line);
    return is_quic_block_dispatch_line_lower(l.lower, l.words);
}
bool is_buffer_pressure_line(std::string_view line) { return classify_buffer_pressure_transport(line).has_value(); }
bool is_benign_scan_noise_line(std::string_view line) {
    return is_benign_scan_noise_line_lower(lower_kernel_log_line(line));
}
// The lowered copy is gone when this returns, so a class must never be a view into it; the classes
// named here are string literals.
std::optional<std::string_view> classify_scan_socket_error(std::string_view line) {
    Lowered l(line);
    return classify_scan_socket_error_lower(l.lower, l.words);
}
std::optional<std::string_view> classify_scan_carrier_failure(std::string_view line) {
    return classify_scan_carrier_failure_lower(lower_kernel_log_line(line));
}

}  // namespace pyrrox::diagnostic_log_evidence
