// The kernel log scan's own line tests on lines in the kernel's forms (sing-box
// as written, Windows texts and Xray forms as the fixtures give them): where
// they part from the general classifiers, and the rule order of the socket
// error and carrier failure classes.
#include "services/diagnostics/log_evidence/scan_line_tests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/diagnostics/log_evidence/line_classifiers.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// Prefixes that turn a message into a full line, as sing-box writes it (offset first) and as Xray
// does (slashes, then level and id). They are std::string so that "+" with a literal builds a
// string instead of failing to compile.
const std::string kAt = "+0000 2026-12-28 10:22:33 ";
const std::string kXrayAt = "2026/12/28 10:22:33 [Info] [1234567890] ";

TEST(ScanLineTests, MediaWordsOfTheDomainTable) {
    for (const char* word : {"youtube.com", "youtu.be", "youtubei", "youtube.googleapis", "youtube-nocookie",
                             "googlevideo", "videoplayback", "ytimg", "ggpht", "googleusercontent", "gvt1", "gvt2",
                             "gvt3"}) {
        SCOPED_TRACE(word);
        std::string upper = word;
        // Raises ASCII letters only; digits, dots and hyphens stay. The domain is thus tested as
        // "x.YOUTU.BE:443", which proves that the match ignores letter case.
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        EXPECT_TRUE(is_youtube_media_line(kAt + "INFO outbound/vless[proxy]: outbound connection to x." + upper + ":443"));
    }
    // Near misses: some are a table word cut by one letter, such as "ytim", others look related,
    // such as "gvt4.com" and "youtube-api". None may count, so the match must cover the entire
    // word.
    for (const char* near : {"youtube.co", "youtu.b", "googlevide", "ytim", "gvt4.com", "youtube-api"})
        EXPECT_FALSE(is_youtube_media_line(kAt + "INFO router: match " + near)) << near;
}

TEST(ScanLineTests, FlowSetsAndTheirExclusions) {
    // A bare address on port 443 with no host name. The checks below change one thing at a time in
    // this form, so a failure points to the part of the rule that broke.
    const std::string unsniffed = kXrayAt + "proxy/tun: accepted tcp:142.250.1.1:443 [tun-in -> proxy]";
    EXPECT_TRUE(is_unsniffed_tcp443_line(unsniffed));
    // A media line is never an unsniffed flow.
    EXPECT_FALSE(is_unsniffed_tcp443_line(unsniffed + " googlevideo"));
    EXPECT_TRUE(is_youtube_media_line(unsniffed + " googlevideo"));
    EXPECT_FALSE(is_unsniffed_tcp443_line(kXrayAt + "proxy/tun: accepted tcp:142.250.1.1:80 [tun-in -> proxy]"));

    // Both lines go to UDP port 443 and differ only in the outbound tag, so it is "blocked-quic"
    // that decides.
    EXPECT_TRUE(is_quic_block_dispatch_line(kXrayAt + "proxy/tun: accepted udp:142.250.1.1:443 [tun-in -> blocked-quic]"));
    EXPECT_FALSE(is_quic_block_dispatch_line(kXrayAt + "proxy/tun: accepted udp:142.250.1.1:443 [tun-in -> proxy]"));

    // The websocket component alone is not enough: "dialing" from the same component is refused. A
    // direct sing-box connection to port 443 is not a carrier line either.
    EXPECT_TRUE(is_media_carrier_line(kXrayAt + "transport/internet/websocket: creating connection to 198.51.100.4:443"));
    EXPECT_FALSE(is_media_carrier_line(kXrayAt + "transport/internet/websocket: dialing"));
    EXPECT_FALSE(is_media_carrier_line(kAt + "INFO outbound/direct[direct]: connecting to example.com:443"));
}

TEST(ScanLineTests, SocketErrorAndCarrierFailureClasses) {
    // Each line goes through both classifiers, and an empty optional means no class. In this table
    // a carrier class is always equal to the socket class of the same line, but not the reverse:
    // bind conflicts, resource pressure and the general socket error have no carrier class. The
    // first row also fixes the order, since it has bind and buffer wording together and the bind
    // conflict wins.
    const struct {
        std::string line;
        std::optional<std::string_view> socket_class;
        std::optional<std::string_view> carrier_class;
    } cases[] = {
        {kAt + "ERROR connection: listen tcp 127.0.0.1:22108: bind: address already in use; no buffer space available",
         "bind-conflict", std::nullopt},
        {kAt + "ERROR inbound: listen failed, port taken (os error 10048)", "bind-conflict", std::nullopt},
        // "10048" as a code without a bind word: the later rules decide.
        {kAt + "ERROR dial failed: error 10048", std::nullopt, std::nullopt},
        {kAt + "ERROR connection: listen packet connection: buffer full on udp: 10.0.0.2:53000 tcp: 10.0.0.2:443",
         "tcp-resource-pressure", std::nullopt},
        {kAt + "ERROR connection: write udp 10.0.0.2:5353: no buffer space available", "udp-resource-pressure",
         std::nullopt},
        {kAt + "ERROR [1 2.30s] connection: connection download closed: read tcp 172.19.0.1:50123->203.0.113.7:443: "
               "wsarecv: An existing connection was forcibly closed by the remote host.",
         "websocket-read-timeout", "websocket-read-timeout"},
        {kAt + "ERROR [1 2.30s] connection: connection upload closed: write tcp 172.19.0.1:50123->203.0.113.7:443: "
               "wsasend: An established connection was aborted by the software in your host machine.",
         "websocket-write-reset", "websocket-write-reset"},
        {kAt + "WARN outbound/vless[proxy]: websocket transport is deprecated; connection reset failed",
         std::nullopt, std::nullopt},
        {kAt + "DEBUG outbound/vless[proxy]: websocket close 1000 (normal closure)", std::nullopt, std::nullopt},
        {kAt + "ERROR outbound/vless[proxy]: websocket close 1000 after connection reset", "websocket-reset",
         "websocket-reset"},
        // The scan's noise test takes "10054" as a plain substring: no normal close then.
        {kAt + "ERROR outbound/vless[proxy]: websocket close 1000 session 100540 endpoint is closed",
         "endpoint-closed", "endpoint-closed"},
        // The scan's carrier words: "vless/outbound" counts, a plain transport marker does not.
        {kXrayAt + "vless/outbound: connection failed", "other-media-transport", "other-media-transport"},
        {kXrayAt + "proxy/shadowsocks: connection failed", std::nullopt, std::nullopt},
        {kAt + "ERROR dns: lookup failed for example.com: no such host", std::nullopt, std::nullopt},
        {kAt + "ERROR inbound/http[http-in]: process connection from 127.0.0.1:40000: read http request: EOF",
         std::nullopt, std::nullopt},
        {kAt + "ERROR connection: socket send failed: broken pipe", "other-socket-error", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Run on the same text one after the other, so that a change to a shared rule shows at
        // once if it moves only one of the two classes.
        EXPECT_EQ(classify_scan_socket_error(c.line), c.socket_class);
        EXPECT_EQ(classify_scan_carrier_failure(c.line), c.carrier_class);
    }
    // Where the scan's noise test parts from the general one.
    const std::string close_with_code = kAt + "ERROR outbound/vless[proxy]: websocket close 1000 session 100540";
    EXPECT_FALSE(is_benign_scan_noise_line(close_with_code));
    EXPECT_TRUE(is_buffer_pressure_line(kAt + "ERROR dial tcp: queue was full"));
    EXPECT_FALSE(is_buffer_pressure_line(kAt + "ERROR dial tcp: connection refused"));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
