#include "services/diagnostics/log_evidence/scan_line_tests.h"

#include <array>
#include <cstring>
#include <string>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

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

// One pass over the line: only where a byte can begin one of the words are the
// words that begin with it compared, as a multi-pattern search does.
struct MediaWordIndex {
    std::array<bool, 256> starts{};
    std::string first_bytes;
    MediaWordIndex() {
        for (std::string_view word : media_words()) {
            auto c = static_cast<unsigned char>(word.front());
            if (!starts[c]) first_bytes.push_back(static_cast<char>(c));
            starts[c] = true;
        }
    }
};

const MediaWordIndex& media_word_index() {
    static const MediaWordIndex index;
    return index;
}

bool contains_word_at(std::string_view text, std::size_t at) {
    for (std::string_view word : media_words())
        if (word.front() == text[at] && text.substr(at, word.size()) == word) return true;
    return false;
}

bool is_buffer_pressure_lower(std::string_view lower) { return classify_buffer_pressure_transport(lower).has_value(); }

}  // namespace

bool is_youtube_media_line_lower(std::string_view lower) {
    const MediaWordIndex& index = media_word_index();
    for (std::size_t at = lower.find_first_of(index.first_bytes); at != std::string_view::npos;
         at = lower.find_first_of(index.first_bytes, at + 1)) {
        if (contains_word_at(lower, at)) return true;
    }
    return false;
}

bool is_media_carrier_line_lower(std::string_view lower) {
    return contains_any_log_term(lower, {"transport/internet/", "proxy/vless", "proxy/vmess", "proxy/trojan",
                                         "proxy/shadowsocks", "websocket", "httpupgrade", "splithttp", "grpc"}) &&
           contains_any_log_term(lower, {"creating connection", "establishing connection", "opening connection",
                                         "connecting to", "tunneling request", "failed to dial", "failed to connect",
                                         "connection ends", "connection closed",
                                         "failed to find an available destination",
                                         "failed to process outbound traffic", "response header", "response payload",
                                         "bad handshake", "retry", "reconnect", "all retry attempts failed"});
}

bool is_unsniffed_tcp443_line_lower(std::string_view lower) {
    return !is_youtube_media_line_lower(lower) &&
           contains_any_log_term(lower, {"accepted tcp", "processing from tcp", "from tcp:", "proxy/tun",
                                         "taking detour", "tunneling request", "creating connection",
                                         "establishing connection", "opening connection", "connecting to",
                                         "failed to dial", "dispatching tcp", "dispatch tcp", "routing tcp",
                                         "route tcp", "forwarding tcp", "processing tcp"}) &&
           has_port_443_destination(lower, "tcp");
}

bool is_quic_block_dispatch_line_lower(std::string_view lower) {
    return is_udp_flow_line(lower) && has_port_443_destination(lower, "udp") && is_quic_block_evidence_line(lower);
}

bool is_benign_scan_noise_line_lower(std::string_view lower) {
    if (lower.find("websocket transport") != std::string_view::npos &&
        contains_any(lower, {"deprecated", "not recommended"}))
        return true;
    if (is_blocked_quic_line(lower) || is_local_http_inbound_eof_line(lower)) return true;
    return contains_any(lower, {"close 1000", "code=1000", "code 1000", "status 1000"}) &&
           !is_transport_timeout_line(lower) &&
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

std::optional<std::string_view> classify_scan_carrier_failure_lower(std::string_view lower) {
    if (is_benign_scan_noise_line_lower(lower) || is_dns_failure_line(lower)) return std::nullopt;
    if (auto category = classify_carrier_failure_terms(lower)) return category;
    if (contains_any_log_term(lower, {"websocket", "httpupgrade", "splithttp", "grpc", "vless/outbound", "proxy/vless",
                                      "proxy/vmess", "proxy/trojan", "response payload", "response header",
                                      "googlevideo", "videoplayback", "youtube"}) &&
        contains_any_delimited(lower, {"failed", "failure", "rejected", "denied", "unavailable",
                                       "all retry attempts failed"}))
        return "other-media-transport";
    return std::nullopt;
}

std::optional<std::string_view> classify_scan_socket_error_lower(std::string_view lower) {
    if (is_benign_scan_noise_line_lower(lower)) return std::nullopt;
    if (contains_any(lower, {"address already in use", "only one usage of each socket address", "eaddrinuse"}))
        return "bind-conflict";
    if (contains_error_code(lower, "10048") && contains_any(lower, {"bind", "listen", "socket", "address", "port"}))
        return "bind-conflict";
    if (auto transport = classify_buffer_pressure_transport(lower)) {
        if (*transport == "udp") return "udp-resource-pressure";
        if (*transport == "tcp") return "tcp-resource-pressure";
        return "other-socket-error";
    }
    if (is_dns_failure_line(lower)) return std::nullopt;
    if (auto carrier = classify_scan_carrier_failure_lower(lower)) return carrier;
    if (contains_any(lower, {"socket", "transport/internet/tcp", "transport/internet/udp", " bind", " listen", " send",
                             " recv"}) &&
        contains_any_delimited(lower, {"error", "failed", "failure", "cannot", "unable", "timed out"}))
        return "other-socket-error";
    return std::nullopt;
}

bool is_youtube_media_line(std::string_view line) { return is_youtube_media_line_lower(text::ascii_lower(line)); }
bool is_media_carrier_line(std::string_view line) { return is_media_carrier_line_lower(text::ascii_lower(line)); }
bool is_unsniffed_tcp443_line(std::string_view line) { return is_unsniffed_tcp443_line_lower(text::ascii_lower(line)); }
bool is_quic_block_dispatch_line(std::string_view line) {
    return is_quic_block_dispatch_line_lower(text::ascii_lower(line));
}
bool is_buffer_pressure_line(std::string_view line) { return is_buffer_pressure_lower(line); }
bool is_benign_scan_noise_line(std::string_view line) {
    return is_benign_scan_noise_line_lower(text::ascii_lower(line));
}
std::optional<std::string_view> classify_scan_socket_error(std::string_view line) {
    return classify_scan_socket_error_lower(text::ascii_lower(line));
}
std::optional<std::string_view> classify_scan_carrier_failure(std::string_view line) {
    return classify_scan_carrier_failure_lower(text::ascii_lower(line));
}

}  // namespace pyrrox::diagnostic_log_evidence
