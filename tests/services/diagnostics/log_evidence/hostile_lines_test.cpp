// Lines of several MiB that would make a search per occurrence quadratic go
// through every classifier to completion; long lines of near-matches, invalid
// UTF-8 and many matches, and short ones with a match at every place of a
// search's blocks, get the answers they always had.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/scan_line_tests.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// Appends whole units until the size is reached, so the result can run over by less than one unit.
// With the 11-byte "port 10054 " and 4194304 bytes it takes 381301 units and gives 4194311 bytes.
// The unit must not be empty, or the loop would not end.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    // Room for the overshoot of the last unit is included, so the string does not have to grow
    // again while it is filled.
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

namespace hostile_line_answers {

// Every line question's answer as one text: the flags in a fixed order, then
// the classes and the target count.
std::string answers_of(const std::string& line) {
    // Only is_port443_tcp_or_udp_line and is_quic_block_evidence_line are given the lower-cased
    // text; the other questions get the line in its own case, which the upper-case near-matches
    // depend on to test case folding.
    const std::string lower = text::ascii_lower(line);
    const auto flag = [](bool b) { return b ? '1' : '0'; };
    const auto label = [](std::optional<std::string_view> v) { return v ? std::string(*v) : std::string("-"); };
    std::string out;
    // From here the order of the calls is the format of the texts in kAnswers. Adding, removing or
    // moving a question shifts the digits, and each stored answer has to be changed with it.
    out += flag(is_dns_failure_line(line));
    out += flag(is_transport_timeout_line(line));
    out += flag(is_normal_websocket_close_line(line));
    out += flag(is_blocked_quic_outbound_line(line));
    out += flag(has_port_443_destination(line, "udp"));
    out += flag(has_port_443_destination(line, "tcp"));
    out += flag(is_blocked_quic_line(line));
    out += flag(is_local_http_inbound_eof_line(line));
    out += flag(is_benign_kernel_log_line(line));
    out += flag(is_port443_tcp_or_udp_line(lower));
    out += flag(is_quic_block_evidence_line(lower));
    out += flag(is_youtube_media_line(line));
    out += flag(is_media_carrier_line(line));
    out += flag(is_unsniffed_tcp443_line(line));
    out += flag(is_quic_block_dispatch_line(line));
    out += flag(is_benign_scan_noise_line(line));
    // Sixteen flags come before these thirteen keys, so an answer starts with 29 digits, and the
    // digit for a key is at sixteen plus its place here, counted from zero. In "a reset at the
    // very end" the single 1 is digit 26, which is place 10, connectionAbortedCount. In "upper
    // case near-matches" it is digit 22, place 6, contextDeadlineCount.
    for (std::string_view key : {"dnsInToProxyCount", "tunDnsDirectLanCount", "udpBufferPressureCount",
                                 "tcpBufferPressureCount", "otherSocketPressureCount", "osError11004Count",
                                 "contextDeadlineCount", "proxyRejectCount", "ackTimeoutCount", "wsasendErrorCount",
                                 "connectionAbortedCount", "websocketClose1000Count", "tlsOrHttpFailureCount"})
        out += flag(matches_kernel_log_pattern(key, line));
    out += " carrier=" + label(classify_carrier_failure_line(line));
    out += " socket=" + label(classify_socket_error_line(line));
    out += " pressure=" + label(classify_buffer_pressure_transport(line));
    out += " scan-socket=" + label(classify_scan_socket_error(line));
    out += " scan-carrier=" + label(classify_scan_carrier_failure(line));
    out += " media=" + label(classify_media_line(line));
    // Only the number of targets is kept, which is enough to notice a change without storing host
    // names for each line.
    out += " targets=" + std::to_string(extract_log_line_targets(line).size());
    return out;
}

// The name is the key into kAnswers as well as the failure trace, so lines that share a name must
// share one answer, as the padded resets do.
struct HostileLine {
    const char* name;
    std::string line;
};

// Unlike repeated, this cuts the text to exactly the given size, which may split the last unit.
// What follows is then joined to a fragment.
std::string repeated_to(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

// Long lines of near-matches, invalid UTF-8 and many matches, with the one
// real match at the very end or across the places where a search's blocks of
// sixteen bytes meet.
std::vector<HostileLine> hostile_lines() {
    const std::size_t size = 256 * 1024;
    std::vector<HostileLine> lines = {
        {"error codes near a match", repeated_to("port 10054 ", size)},
        {"udp markers without a verb", repeated_to(":to:udp:", size)},
        {"open brackets", repeated_to("[1 ", size)},
        {"dotted labels", repeated_to("a.", size)},
        {"invalid UTF-8", repeated_to("\xC3\x28\xFF\xE2\x80", size)},
        {"many matching words",
         repeated_to("ERROR websocket: close 1006 wsarecv: 10054 connection reset tls handshake failed to "
                     "udp:1.2.3.4:443 googlevideo.com/videoplayback?x=1 no buffer space available ",
                     size)},
        {"a reset at the very end", repeated_to("connection rese", size) + " connection reset"},
        {"a code at the very end", repeated_to("wsarecv 1005", size) + " wsarecv: 10054"},
        {"upper case near-matches", repeated_to("WSASEN TIMEOU DEADLINE EXCEEDE ", size) + "DEADLINE EXCEEDED"},
        {"a media word at the end", repeated_to("googlevide", size) + "googlevideo"},
        {"quic blocks on udp 443", repeated_to("outbound/block[blocked-quic]: blocked packet connection to ", size) +
                                       "udp:1.2.3.4:443"},
    };
    // One term at every offset around a block of sixteen: the first and last
    // bytes of "connection reset" land on each place of a block.
    for (std::size_t pad = 0; pad < 18; ++pad)
        lines.push_back({"a reset after padding", std::string(pad, 'x') + "read tcp: connection reset by peer" +
                                                       std::string(17 - pad, 'y')});
    // The last eighteen lines are each 51 bytes long: pad bytes of x, 34 bytes of text and 17 -
    // pad bytes of y. With pads from 0 to 17, "connection reset" starts at bytes 10 to 27 and so
    // takes each of the sixteen places in a block, with two of them repeated.
    return lines;
}

// The answers every line question gave these lines before the searches went
// sixteen places at a time (written down from that build).
const std::map<std::string, std::string> kAnswers = {
    {"error codes near a match",
     "00000000000000000000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=0"},
    {"udp markers without a verb",
     "00000000000000000000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=0"},
    {"open brackets",
     "00000000000000000000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=0"},
    {"dotted labels",
     "00000000000000000000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=1"},
    {"invalid UTF-8",
     "00000000000000000000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=0"},
    {"many matching words",
     "00001000010100000010000000101 carrier=websocket-abnormal-close socket=udp-resource-pressure pressure=udp scan-socket=udp-resource-pressure scan-carrier=websocket-abnormal-close media=googlevideo targets=2"},
    {"a reset at the very end",
     "00000000000000000000000000100 carrier=websocket-reset socket=websocket-reset pressure=- scan-socket=websocket-reset scan-carrier=websocket-reset media=- targets=0"},
    {"a code at the very end",
     "00000000000000000000000000100 carrier=websocket-read-timeout socket=websocket-read-timeout pressure=- scan-socket=websocket-read-timeout scan-carrier=websocket-read-timeout media=- targets=0"},
    {"upper case near-matches",
     "00000000000000000000001000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=0"},
    {"a media word at the end",
     "00000000000100000000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=googlevideo targets=0"},
    {"quic blocks on udp 443",
     "00010010101000010000000000000 carrier=- socket=- pressure=- scan-socket=- scan-carrier=- media=- targets=0"},
    {"a reset after padding",
     "00000000000000000000000000100 carrier=websocket-reset socket=websocket-reset pressure=- scan-socket=websocket-reset scan-carrier=websocket-reset media=- targets=0"},
};

TEST(LogEvidenceHostileLines, EveryQuestionAnswersLongAndPaddedLinesAsBefore) {
    for (const HostileLine& hostile : hostile_lines()) {
        // The name goes into the failure message in place of the line, which can be 256 KiB long.
        SCOPED_TRACE(hostile.name);
        // Stops the test with a clear message when a line was added without its answer; otherwise
        // at() below would throw std::out_of_range.
        ASSERT_TRUE(kAnswers.contains(hostile.name));
        EXPECT_EQ(answers_of(hostile.line), kAnswers.at(hostile.name));
    }
}

}  // namespace hostile_line_answers

// Sets no time limit of its own: a quadratic search shows up as a test that hardly ends. "port
// 10054 " occurs 381301 times in its line, so scanning the remaining megabytes once per occurrence
// would be on the order of a million million steps.
TEST(LogEvidenceHostileLines, FourMebibyteLinesRunToCompletion) {
    const std::size_t size = 4u << 20;
    for (const std::string& line : {repeated("port 10054 ", size), repeated(":to:udp:", size),
                                    repeated("[1 ", size), repeated("a.", size)}) {
        std::string lower = text::ascii_lower(line);
        // The four units are near-matches without a real one, so a search cannot stop early at a
        // hit and has to cover the line to its end.
        EXPECT_FALSE(is_dns_failure_line(line));
        EXPECT_FALSE(is_transport_timeout_line(line));
        EXPECT_FALSE(is_normal_websocket_close_line(line));
        EXPECT_FALSE(is_blocked_quic_line(line));
        EXPECT_FALSE(is_benign_kernel_log_line(line));
        EXPECT_FALSE(has_port_443_destination(line, "udp"));
        EXPECT_FALSE(is_port443_tcp_or_udp_line(lower));
        EXPECT_FALSE(is_quic_block_evidence_line(lower));
        EXPECT_EQ(classify_carrier_failure_line(line), std::nullopt);
        EXPECT_EQ(classify_socket_error_line(line), std::nullopt);
        EXPECT_EQ(classify_buffer_pressure_transport(line), std::nullopt);
        EXPECT_FALSE(matches_kernel_log_pattern("connectionAbortedCount", line));
        EXPECT_FALSE(matches_kernel_log_pattern("tlsOrHttpFailureCount", line));
        (void)classify_media_line(line);
        (void)extract_log_line_targets(line);
        // The "[1 " line is the hard case here: it opens well over a million brackets and closes
        // none, so looking for the closing bracket anew from each would be quadratic.
        EXPECT_EQ(extract_request_id(line), std::nullopt);
        EXPECT_TRUE(parse_kernel_log_timestamp(line).empty());
        // None of the lines contains a question mark, so redaction has to give back the same text.
        EXPECT_EQ(redact_query_strings(line), line);
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
