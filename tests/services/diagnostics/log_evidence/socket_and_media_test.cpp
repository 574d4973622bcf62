// The edge cases of the socket, pressure, pattern, media and word tests.
#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_tests.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// Runs each line through the socket classifier and the pressure classifier, which answer
// separately: a line may have either result, both or neither.
TEST(LogEvidenceSocketClasses, OrderOfTheRules) {
    struct Case {
        const char* line;
        // For pressure, "unknown" and an empty optional differ: the first means pressure was seen
        // without a transport being named, the second that there was no pressure.
        std::optional<std::string_view> socket, pressure;
    };
    // The rows show which rule wins. Bind wording beats buffer wording, though the pressure result
    // still reports it. With both transports named, the socket class says UDP and the pressure
    // says TCP. "socket 10055" has a number but no error word, so it is no code, while in "socket
    // 10048 error=10048" the second occurrence counts. "closed." passes and "closedx" does not,
    // because the word must be delimited.
    const Case cases[] = {
        {"socket: address already in use; no buffer space available", "bind-conflict", "unknown"},
        {"queue was full on udp:1.2.3.4:53 and tcp:1.2.3.4:443", "udp-resource-pressure", "tcp"},
        {"queue was full", "other-socket-error", "unknown"},
        {"socket 10055", std::nullopt, std::nullopt},
        {"error 10055", std::nullopt, "unknown"},
        {"listen udp 0.0.0.0:53: wsaenobufs", std::nullopt, "udp"},
        {"socket 10048 error=10048", "bind-conflict", std::nullopt},
        {"app/dns: socket address already in use", std::nullopt, std::nullopt},
        {"the socket was closed.", "other-socket-error", std::nullopt},
        {"the socket was closedx", std::nullopt, std::nullopt},
        {"transport/internet/tcp: send buffer full", std::nullopt, "tcp"},
        {"udp queue cannot allocate", std::nullopt, "unknown"},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_socket_error_line(c.line), c.socket) << c.line;
        EXPECT_EQ(classify_buffer_pressure_transport(c.line), c.pressure) << c.line;
    }
}

// Keys are compared with their letter case, and an unknown key gives false instead of an error.
// The paired lines below drop one part of a rule to show that the remaining part is not enough.
TEST(LogEvidencePatterns, KeysAreExactAndRulesNeedAllTheirParts) {
    EXPECT_TRUE(matches_kernel_log_pattern("dnsInToProxyCount", "dns-in: routing to proxy"));
    EXPECT_FALSE(matches_kernel_log_pattern("dnsInToProxyCount", "dns-in alone"));
    EXPECT_FALSE(matches_kernel_log_pattern("DNSInToProxyCount", "dns-in: routing to proxy"));
    EXPECT_FALSE(matches_kernel_log_pattern("unknownCount", "dns-in: routing to proxy"));
    EXPECT_TRUE(matches_kernel_log_pattern("tunDnsDirectLanCount", "tun: dns query via direct-lan"));
    EXPECT_FALSE(matches_kernel_log_pattern("tunDnsDirectLanCount", "tun: query via direct-lan"));
    // This key has two independent ways to match, the failed getaddrinfo wording or the number as
    // an error code; the bare "port 11004" is neither.
    EXPECT_TRUE(matches_kernel_log_pattern("osError11004Count", "getaddrinfo failed"));
    EXPECT_TRUE(matches_kernel_log_pattern("osError11004Count", "lookup failed: os error 11004"));
    EXPECT_FALSE(matches_kernel_log_pattern("osError11004Count", "port 11004"));
    EXPECT_TRUE(matches_kernel_log_pattern("ackTimeoutCount", "mux: open ack timeout"));
    // Pressure that names no transport falls to the "other" key, while the next line names UDP and
    // matches that transport's own key.
    EXPECT_TRUE(matches_kernel_log_pattern("otherSocketPressureCount", "queue full"));
    EXPECT_TRUE(matches_kernel_log_pattern("udpBufferPressureCount", "write udp 1.2.3.4:5: no buffer space"));
}

TEST(LogEvidenceMedia, DomainTableAndClasses) {
    // The label form has no top-level domain, which lets it match inside a line whatever ending
    // follows the name.
    EXPECT_EQ(domain_label_form(video_site_domains.api[0]), "youtubei.googleapis");
    EXPECT_TRUE(is_youtube_entry_host("www.youtube.com"));
    EXPECT_TRUE(is_youtube_entry_host("youtu.be"));
    // A host must be the domain itself or lie below it at a dot; sharing the last letters is not
    // enough.
    EXPECT_FALSE(is_youtube_entry_host("notyoutube.com"));
    EXPECT_TRUE(is_youtube_api_host("youtubei.googleapis.com"));
    // The parent domain is shared by many services, so it must not count as the API host.
    EXPECT_FALSE(is_youtube_api_host("googleapis.com"));
    EXPECT_TRUE(is_youtube_static_host("i.ytimg.com"));
    EXPECT_TRUE(is_gvt_cache_host("redirector.gvt1.com"));

    struct Case {
        const char* line;
        std::optional<std::string_view> media;
    };
    const Case cases[] = {
        {"accepted tcp:rr3---sn-abc.googlevideo.com:443 then www.youtube.com", "googlevideo"},
        {"GET /videoplayback?id=1", "videoplayback"},
        {"tunneling request to tcp:youtubei.googleapis.com:443", "youtube-api"},
        {"a youtubei call", "youtube-api"},
        {"inbound connection to i.ytimg.com:443", "youtube-static"},
        {"inbound connection to redirector.gvt1.com:443", "gvt-cache"},
        {"inbound connection to m.youtube.com:443", "youtube-entry"},
        {"accepted tcp:142.250.1.1:443", "unsniffed-tcp443"},
        {"accepted tcp:example.com:443", std::nullopt},
        {"accepted tcp:142.250.1.1:80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_media_line(c.line), c.media) << c.line;
}

TEST(LogEvidenceWords, Port443AndQuicBlockTests) {
    // The port must end the address, so a path after it is refused. Letter case does not matter, a
    // bracketed IPv6 host is accepted, and "0443" is read as 443.
    EXPECT_TRUE(has_port_443_destination("accepted tcp:10.0.0.1:443", "tcp"));
    EXPECT_FALSE(has_port_443_destination("accepted tcp:10.0.0.1:443/path", "tcp"));
    EXPECT_TRUE(has_port_443_destination("ACCEPTED UDP:1.2.3.4:443", "udp"));
    EXPECT_TRUE(has_port_443_destination("processing connection to udp:[2001:db8::1]:443", "udp"));
    EXPECT_TRUE(has_port_443_destination("route=udp/host:0443", "udp"));
    // The transport must follow a recognised lead word that stands on its own: "tunnel" is none,
    // and "into" must not pass for "to".
    EXPECT_FALSE(has_port_443_destination("tunnel udp:host:443", "udp"));
    EXPECT_FALSE(has_port_443_destination("into udp:host:443", "udp"));
    EXPECT_FALSE(has_port_443_destination("to udp:host:8443", "udp"));
    // An empty host is refused, and so is one containing "=" on the next line.
    EXPECT_FALSE(has_port_443_destination("to udp::443", "udp"));
    EXPECT_FALSE(has_port_443_destination("to udp:a=b:443", "udp"));
    // A later occurrence inside the same address run still counts.
    EXPECT_TRUE(has_port_443_destination("to udp:x/y:to:udp:host:443", "udp"));
    // The tag wording is enough by itself, whereas the word "drop" needs UDP port 443 beside it,
    // so the same line with port 53 is refused.
    EXPECT_TRUE(is_quic_block_evidence_line("quic-block"));
    EXPECT_TRUE(is_quic_block_evidence_line("drop to udp:1.2.3.4:443"));
    EXPECT_FALSE(is_quic_block_evidence_line("drop to udp:1.2.3.4:53"));
    // A detour line counts as a UDP flow even though it does not name the transport.
    EXPECT_TRUE(is_udp_flow_line("taking detour [proxy]"));
    // "dial" has to be a whole word, so "dialled" below is not an attempt.
    EXPECT_TRUE(has_connection_attempt_words("failed to dial"));
    EXPECT_FALSE(has_connection_attempt_words("dialled"));
    EXPECT_TRUE(has_retry_words("backoff 2s"));
    EXPECT_TRUE(is_port443_tcp_or_udp_line("accepted tcp:1.2.3.4:443"));
    // "connection reset" would normally suggest a failure, but the blocked QUIC tag shows intended
    // blocking, so no carrier class may be given.
    EXPECT_EQ(classify_carrier_failure_line(
                  "outbound/block[blocked-quic]: blocked packet connection to 1.2.3.4:443 connection reset"),
              std::nullopt);
    // A reset in the same line overrides close code 1000, so a real failure is not hidden as a
    // normal close.
    EXPECT_FALSE(is_normal_websocket_close_line("websocket: close 1000 after connection reset"));
    EXPECT_FALSE(is_transport_timeout_line("transport/internet/websocket: timeout waiting"));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
