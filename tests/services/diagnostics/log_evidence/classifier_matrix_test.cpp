/*
 * Checks the kernel log classifiers against one table of sample lines, each paired with the
 * answers it must get. The table is walked three ways: as written and with a timestamp prefix,
 * through the `_lower` forms after lower-casing, and through the pattern screen, which must not
 * turn away a key that matches. Expected and found pattern keys are both put in the order of
 * pattern_keys before they are compared, so a row may list its keys in any order.
 * classifier_matrix() sits outside the unnamed namespace that holds the helpers, so its rows can
 * be shared.
 */
#include "classifier_matrix.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence::testing {

// The order here is the order in which matched_patterns, in_key_order and lower_form_answers
// report keys, so they can be compared as plain vectors. A name that is not in this list is never
// asked about, and in_key_order drops it from a row's expectation, so a new key has to be added
// here before a row can test it.
const std::vector<std::string> pattern_keys = {
    "ackTimeoutCount",        "proxyRejectCount",       "dnsInToProxyCount",        "osError11004Count",
    "wsasendErrorCount",      "tunDnsDirectLanCount",   "contextDeadlineCount",     "tlsOrHttpFailureCount",
    "udpBufferPressureCount", "tcpBufferPressureCount", "connectionAbortedCount",   "websocketClose1000Count",
    "otherSocketPressureCount", "kernelFatalCount",       "outboundDialFailureCount"};

// Each row names only the columns where the line is not "false, none, empty".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const std::vector<MatrixRow>& classifier_matrix() {
    // Built on the first call and kept for the rest of the program, so references to rows stay
    // valid. Designated initializers must follow the member order of MatrixRow. A row with a level
    // is tested a second time behind a timestamp and that level; prefixed_patterns holds the keys
    // that match only then. The "unexpected HTTP response status: 403" row, for example, matches
    // no key as written, but counts as tlsOrHttpFailureCount once "ERROR" stands before it. The
    // Xray rows carry their own date and leave the level null.
    static const std::vector<MatrixRow> rows = {
        // sing-box, as the stand-in writes it.
        {.level = "INFO", .line = "[3183291431 12ms] inbound/http[http-in]: inbound connection to example.com:443",
         .targets = {"domain:example.com"}},
        {.level = "DEBUG", .line = "[3183291431 1.5s] connection: connection upload finished"},
        {.level = "INFO", .line = "sing-box started (0.12s)"},
        {.level = "INFO", .line = "[523 5ms] outbound/block[blocked-quic]: blocked packet connection to 142.250.1.1:443",
         .quic_outbound = true, .blocked_quic = true, .benign = true, .targets = {"ip:142.250.1.1"}},
        {.level = "ERROR",
         .line = "[523 5ms] connection: listen packet connection using  using outbound/block[blocked-quic]: operation not permitted",
         .quic_outbound = true, .blocked_quic = true, .benign = true},
        {.level = "INFO", .line = "[77 3ms] outbound/block[block]: blocked connection to 10.0.0.5:80",
         .patterns = {"proxyRejectCount"}, .targets = {"ip:10.0.0.5"}},
        {.level = "ERROR",
         .line = "[88 1.25s] connection: open connection to 93.184.216.34:443 using outbound/direct[direct]: dial tcp "
                 "93.184.216.34:443: connect: connection refused",
         .targets = {"ip:93.184.216.34"}},
        {.level = "ERROR",
         .line = "[89 2ms] connection: open connection to example.com:443 using outbound/vless[proxy]: unexpected HTTP "
                 "response status: 403",
         .targets = {"domain:example.com"}, .prefixed_patterns = {"tlsOrHttpFailureCount"}},
        {.level = "ERROR",
         .line = "[90 31ms] connection: open connection to example.com:443 using outbound/vless[proxy]: tls: failed to "
                 "verify certificate: x509: certificate signed by unknown authority",
         .patterns = {"tlsOrHttpFailureCount"}, .targets = {"domain:example.com"}},
        {.level = "ERROR",
         .line = "[99 40ms] connection: connection download closed: read tcp 127.0.0.1:22108->127.0.0.1:50000: read: "
                 "connection reset by peer",
         .carrier = "websocket-reset", .socket = "websocket-reset", .patterns = {"connectionAbortedCount"},
         .targets = {"ip:127.0.0.1"}},
        {.level = "ERROR", .line = "inbound/http[http-in]: process connection from 127.0.0.1:50512: read http request: EOF",
         .http_eof = true, .benign = true, .targets = {"ip:127.0.0.1"}},
        {.level = "ERROR",
         .line = "inbound/http[http-in]: process connection from 127.0.0.1:50513: read http request: read tcp "
                 "127.0.0.1:22108->127.0.0.1:50513: read: connection reset by peer",
         .carrier = "websocket-reset", .socket = "websocket-reset",
         .patterns = {"tlsOrHttpFailureCount", "connectionAbortedCount"}, .targets = {"ip:127.0.0.1"}},
        {.level = "ERROR", .line = "inbound/mixed[mixed-in]: listen tcp 127.0.0.1:22108: bind: address already in use",
         .socket = "bind-conflict", .targets = {"ip:127.0.0.1"}},
        {.level = "ERROR",
         .line = "router: fetch rule-set geosite-cn: Get \"http://127.0.0.1:9/rules.srs\": dial tcp 127.0.0.1:9: "
                 "connect: connection refused",
         .patterns = {"tlsOrHttpFailureCount"}, .targets = {"ip:127.0.0.1"}},
        {.level = "INFO", .line = "router: found process path: C:\\Program Files\\App\\app.exe"},
        // sing-box on Windows: fixture forms.
        {.level = "ERROR",
         .line = "connection: connection download closed: read tcp 172.19.0.1:50123->203.0.113.7:443: wsarecv: An "
                 "existing connection was forcibly closed by the remote host.",
         .carrier = "websocket-read-timeout", .socket = "websocket-read-timeout",
         .patterns = {"connectionAbortedCount"}, .targets = {"ip:203.0.113.7"}},
        {.level = "ERROR",
         .line = "connection: connection upload closed: write tcp 172.19.0.1:50124->203.0.113.7:443: wsasend: An "
                 "established connection was aborted by the software in your host machine.",
         .carrier = "websocket-write-reset", .socket = "websocket-write-reset",
         .patterns = {"wsasendErrorCount", "connectionAbortedCount"}, .targets = {"ip:203.0.113.7"}},
        {.level = "ERROR",
         .line = "connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp "
                 "203.0.113.7:443: connectex: An operation on a socket could not be performed because the system "
                 "lacked sufficient buffer space or because a queue was full.",
         .socket = "tcp-resource-pressure", .pressure = "tcp", .patterns = {"tcpBufferPressureCount"},
         .targets = {"ip:203.0.113.7"}},
        {.level = "ERROR",
         .line = "inbound/mixed[mixed-in]: listen tcp 127.0.0.1:22108: bind: Only one usage of each socket address "
                 "(protocol/network address/port) is normally permitted.",
         .socket = "bind-conflict", .targets = {"ip:127.0.0.1"}},
        {.level = "ERROR", .line = "dns: lookup failed for example.com: context deadline exceeded", .dns = true,
         .patterns = {"contextDeadlineCount"}, .targets = {"domain:example.com"}},
        {.level = "ERROR",
         .line = "[91 10.3s] connection: open connection to 203.0.113.9:443 using outbound/vless[proxy]: dial tcp "
                 "203.0.113.9:443: i/o timeout",
         .timeout = true, .carrier = "transport-timeout", .socket = "transport-timeout",
         .patterns = {"outboundDialFailureCount"}, .targets = {"ip:203.0.113.9"}},
        // Xray.
        {.line = "2025/03/14 10:22:33 [Info] [1234567890] proxy/vless/outbound: tunneling request to "
                 "tcp:www.googlevideo.com:443 via 1.2.3.4:443",
         .targets = {"domain:www.googlevideo.com", "ip:1.2.3.4"}, .request_id = "1234567890"},
        {.line = "2025/03/14 10:22:33 from 10.0.0.2:5000 accepted tcp:142.250.1.1:443 [tun-in -> proxy]",
         .targets = {"ip:142.250.1.1"}},
        {.line = "2025/03/14 10:22:33 [Warning] [2345678901] app/dns: failed to lookup youtube.com", .dns = true,
         .targets = {"domain:youtube.com"}, .request_id = "2345678901"},
        {.line = "2025/03/14 10:22:33 [Info] transport/internet/websocket: read: timeout. ", .timeout = true,
         .carrier = "transport-timeout", .socket = "transport-timeout"},
        {.line = "2025/03/14 10:22:33 [Info] transport/internet/websocket: close 1000 (normal)", .close1000 = true,
         .benign = true, .patterns = {"websocketClose1000Count"}},
        {.line = "2025/03/14 10:22:33 [Warning] [1234567] transport/internet/websocket: failed to dial to "
                 "www.youtube.com: websocket: close 1006 (abnormal closure)",
         .carrier = "websocket-abnormal-close", .socket = "websocket-abnormal-close",
         .targets = {"domain:www.youtube.com"}, .request_id = "1234567"},
        {.line = "2025/03/14 10:22:33 [Info] [3456789012] proxy/tun: processing udp packet to udp:142.250.1.1:443 "
                 "blocked by policy",
         .blocked_quic = true, .benign = true, .targets = {"ip:142.250.1.1"}, .request_id = "3456789012"},
    };
    // Returned by reference, so the tests that walk the table do not copy its strings.
    return rows;
}
#pragma GCC diagnostic pop

namespace {

std::vector<std::string> target_texts(const std::string& line) {
    std::vector<std::string> out;
    for (const auto& t : extract_log_line_targets(line)) out.push_back((t.is_ip ? "ip:" : "domain:") + t.host);
    return out;
}

// Asks about every key rather than just the expected ones, so a key that matches when it should
// not fails the row as surely as one that is missing.
std::vector<std::string> matched_patterns(const std::string& line) {
    std::vector<std::string> out;
    for (const auto& key : pattern_keys)
        if (matches_kernel_log_pattern(key, line)) out.push_back(key);
    return out;
}

// Walks pattern_keys instead of sorting the input, which gives the fixed order and also folds
// duplicates into one. For instance {"connectionAbortedCount", "wsasendErrorCount"} comes back
// with wsasendErrorCount first, because that key is fifth in the list and the other eleventh.
std::vector<std::string> in_key_order(std::vector<std::string> keys) {
    std::vector<std::string> out;
    for (const auto& key : pattern_keys)
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) out.push_back(key);
    return out;
}

// Copies the view into an owned string so that it can be compared with the text in a row. An
// absent class stays nullopt and is not turned into an empty string, which would blur "no class"
// with a class of no letters.
std::optional<std::string> text_of(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Takes the patterns apart from the row because the prefixed form of a line may match more keys.
// The other answers come from the row itself for both forms, which states that a timestamp and
// level must not change them. The checks are EXPECTs, so one run shows each answer that differs.
void expect_row(const MatrixRow& row, const std::string& line, const std::vector<std::string>& patterns) {
    // The checks below do not print the line themselves; this trace adds it to their failure
    // messages and so tells which row and which form failed.
    SCOPED_TRACE(line);
    EXPECT_EQ(is_dns_failure_line(line), row.dns);
    EXPECT_EQ(is_transport_timeout_line(line), row.timeout);
    EXPECT_EQ(is_normal_websocket_close_line(line), row.close1000);
    EXPECT_EQ(is_blocked_quic_outbound_line(line), row.quic_outbound);
    EXPECT_EQ(is_blocked_quic_line(line), row.blocked_quic);
    // Holds for "read http request: EOF" but not for the same request ended by a connection reset,
    // which is a carrier failure and not benign.
    EXPECT_EQ(is_local_http_inbound_eof_line(line), row.http_eof);
    EXPECT_EQ(is_benign_kernel_log_line(line), row.benign);
    EXPECT_EQ(text_of(classify_carrier_failure_line(line)), row.carrier);
    // The carrier and socket classes agree on many rows but are not the same question: the
    // "address already in use" row has the socket class "bind-conflict" and no carrier class.
    EXPECT_EQ(text_of(classify_socket_error_line(line)), row.socket);
    EXPECT_EQ(text_of(classify_buffer_pressure_transport(line)), row.pressure);
    // matched_patterns already yields list order, so only the expectation has to be rearranged.
    EXPECT_EQ(matched_patterns(line), in_key_order(patterns));
    EXPECT_EQ(target_texts(line), row.targets);
    // The sing-box rows expect no id, since their brackets also hold a duration, as in "[523
    // 5ms]"; an Xray bracket such as "[1234567890]" holds digits alone and gives the id.
    EXPECT_EQ(extract_request_id(line), row.request_id);
}

TEST(LogEvidenceClassifierMatrix, EveryRowAsWrittenAndWithItsTimestampPrefix) {
    for (const auto& row : classifier_matrix()) {
        expect_row(row, row.line, row.patterns);
        // Without a level there is no prefixed form to build; such a row is tested only as
        // written.
        if (!row.level) continue;
        // A copy, because the table is const and shared by the tests; the extra keys belong to the
        // prefixed form alone.
        auto patterns = row.patterns;
        patterns.insert(patterns.end(), row.prefixed_patterns.begin(), row.prefixed_patterns.end());
        // Yields lines such as "+0800 2025-03-14 10:22:33 ERROR [89 2ms] connection: ...". The
        // explicit std::string at the front makes each following plus a string concatenation.
        expect_row(row, std::string("+0800 2025-03-14 10:22:33 ") + row.level + " " + row.line, patterns);
    }
}

// A row's line as written and with its timestamp prefix, each with the
// patterns it matches, both also upper-cased.
std::vector<std::pair<std::string, std::vector<std::string>>> row_forms(const MatrixRow& row) {
    // Starts with the line as written; a row with a level ends up with four forms, one without a
    // level with two.
    std::vector<std::pair<std::string, std::vector<std::string>>> forms{{row.line, row.patterns}};
    if (row.level) {
        auto patterns = row.patterns;
        patterns.insert(patterns.end(), row.prefixed_patterns.begin(), row.prefixed_patterns.end());
        forms.emplace_back(std::string("+0800 2025-03-14 10:22:33 ") + row.level + " " + row.line, patterns);
    }
    // The count is taken before the loop because the body appends to the same vector. Testing
    // against forms.size() would upper-case the new entries as well and never reach the end. The
    // patterns are passed on unchanged, since the case of a line must not alter what it matches.
    for (std::size_t i = 0, written = forms.size(); i < written; ++i)
        forms.emplace_back(text::ascii_upper(forms[i].first), forms[i].second);
    return forms;
}

// Words instead of bools let the flags share one vector of strings with the classes and keys, and
// keep a failed comparison readable.
std::string flag(bool value) { return value ? "yes" : "no"; }

// What the row says, and what the `_lower` forms answer for a lower-cased
// line, in one order: the seven tests, the three classes, the pattern keys.
std::vector<std::string> row_answers(const MatrixRow& row, const std::vector<std::string>& patterns) {
    // Fills ten fixed places, which must stay in step with the ten in lower_form_answers; swapping
    // two in one function alone would compare different questions. An absent class becomes "none"
    // in both.
    std::vector<std::string> out = {flag(row.dns), flag(row.timeout), flag(row.close1000), flag(row.quic_outbound),
                                    flag(row.blocked_quic), flag(row.http_eof), flag(row.benign),
                                    row.carrier.value_or("none"), row.socket.value_or("none"),
                                    row.pressure.value_or("none")};
    // The keys come last because their number varies; a key too many or too few then changes the
    // length of the vector without shifting the ten places before it.
    for (const auto& key : in_key_order(patterns)) out.push_back(key);
    return out;
}

// The argument must already be lower-cased, as the `_lower` forms take it; the test below does
// this with text::ascii_lower. Handing in a line as written would test something these functions
// do not promise.
std::vector<std::string> lower_form_answers(std::string_view lower) {
    std::vector<std::string> out = {
        flag(is_dns_failure_line_lower(lower)),
        flag(is_transport_timeout_line_lower(lower)),
        flag(is_normal_websocket_close_line_lower(lower)),
        flag(is_blocked_quic_outbound_line_lower(lower)),
        flag(is_blocked_quic_line_lower(lower)),
        flag(is_local_http_inbound_eof_line_lower(lower)),
        flag(is_benign_kernel_log_line_lower(lower)),
        text_of(classify_carrier_failure_line_lower(lower)).value_or("none"),
        text_of(classify_socket_error_line_lower(lower)).value_or("none"),
        text_of(classify_buffer_pressure_transport_lower(lower)).value_or("none"),
    };
    // Only the line is lower-cased. The key keeps its mixed case, because it is a name to look up
    // and not text to search for.
    for (const auto& key : pattern_keys)
        if (matches_kernel_log_pattern_lower(key, lower)) out.push_back(key);
    return out;
}

// Given the line lower-cased once, the `_lower` forms answer every row as the
// line forms do, whatever the case the line was written in.
TEST(LogEvidenceClassifierMatrix, LowerCasedFormsAnswerEveryRowInAnyCase) {
    for (const auto& row : classifier_matrix()) {
        // The upper-cased forms matter here: after lower-casing they must give the same answers as
        // the line in its usual spelling. The vector that row_forms returns lives until the loop
        // ends, so the bound references stay valid.
        for (const auto& [line, patterns] : row_forms(row))
            EXPECT_EQ(lower_form_answers(text::ascii_lower(line)), row_answers(row, patterns)) << line;
    }
}

// The screen's words, and a plain search for them (a benchmark's reference),
// find every line that any key matches.
TEST(LogEvidenceClassifierMatrix, ThePatternScreenLetsThroughEveryKeyALineMatches) {
    std::vector<std::string> lines;
    for (const auto& row : classifier_matrix()) {
        for (const auto& form : row_forms(row)) lines.push_back(form.first);
    }
    // No matrix row expects ackTimeoutCount, dnsInToProxyCount, osError11004Count,
    // tunDnsDirectLanCount, udpBufferPressureCount, otherSocketPressureCount or kernelFatalCount.
    // These lines bring in further wordings, such as "os error 11004", "open ack timeout" and
    // "FATAL". They carry no expected keys: what the full matcher says of each line is the
    // yardstick.
    for (const char* more : {"dns-in: routing to proxy", "tun: dns query via direct-lan", "getaddrinfo failed",
                             "lookup failed: os error 11004", "mux: open ack timeout", "queue full",
                             "write udp 1.2.3.4:5: no buffer space", "send failed: WSAENOBUFS",
                             "socket error 10055", "connection failed: error 10054", "TLS handshake: Deadline Exceeded",
                             "+0800 2025-03-14 10:22:33 FATAL[0000] start service: bind: address already in use",
                             "ERROR [3183291440 5ms] connection: open connection to example.com:443 using "
                             "outbound/vless[selected-proxy]: dial tcp 127.0.0.1:1: connect: connection refused"})
        lines.push_back(more);
    const std::vector<std::string_view> words = kernel_log_pattern_words();
    for (const std::string& line : lines) {
        const std::string lower = text::ascii_lower(line);
        // One screen is built per line and then asked about each key; it is given the lower-cased
        // text, while the full matcher below gets the line as written.
        const KernelLogPatternScreen screen(lower);
        for (const auto& key : pattern_keys) {
            // The check runs one way. The screen may let through a key that then does not match,
            // which costs just a wasted search, but it must not reject one that does, or that
            // match would be lost.
            if (!matches_kernel_log_pattern(key, line)) continue;
            EXPECT_TRUE(screen.may_match(key)) << key << ": " << line;
            // The word list is held to the same promise without the screen: a matching line must
            // contain at least one listed word. The search is in the lower-cased line, so a word
            // listed with a capital letter could not be found.
            EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                    [&](std::string_view word) { return lower.find(word) != std::string::npos; }))
                << key << ": no listed word in " << line;
        }
    }
    // It screens: a line without any key's words passes none, and no key but the fifteen passes.
    const KernelLogPatternScreen quiet("[3183291431 1.5s] connection: connection upload finished");
    // Guards against a screen that passes everything, which would satisfy the loop above without
    // screening at all.
    for (const auto& key : pattern_keys) EXPECT_FALSE(quiet.may_match(key)) << key;
    const KernelLogPatternScreen reset("read: connection reset by peer");
    EXPECT_TRUE(reset.may_match("connectionAbortedCount"));
    EXPECT_FALSE(reset.may_match("ackTimeoutCount"));
    // The line does hold the words for connectionAbortedCount, so this refusal comes from the key:
    // key names are compared with their case.
    EXPECT_FALSE(reset.may_match("connectionabortedcount"));
}

TEST(LogEvidenceClassifierMatrix, AsciiCaseDoesNotMatterOtherLettersDo) {
    // Equality alone would also hold if neither spelling had a class, so the next line pins the
    // value itself.
    EXPECT_EQ(classify_carrier_failure_line("WSARecv: 10054"), classify_carrier_failure_line("wsarecv: 10054"));
    EXPECT_EQ(classify_carrier_failure_line("WSARecv: 10054"), "websocket-read-timeout");
    EXPECT_TRUE(is_dns_failure_line("APP/DNS: cache hit"));
    // A line of the kernel's DNS component counts as a DNS failure whatever it
    // says, and so is never a timeout or a carrier failure.
    const char* cache_hit = "[Info] app/dns: cache hit for www.example.com -> [1.2.3.4] i/o timeout";
    EXPECT_TRUE(is_dns_failure_line(cache_hit));
    EXPECT_FALSE(is_transport_timeout_line(cache_hit));
    EXPECT_EQ(classify_carrier_failure_line(cache_hit), std::nullopt);
    for (const char* empty_case : {""}) {
        EXPECT_FALSE(is_dns_failure_line(empty_case) || is_transport_timeout_line(empty_case) ||
                     is_benign_kernel_log_line(empty_case) || has_port_443_destination(empty_case, "udp"));
        EXPECT_EQ(classify_carrier_failure_line(empty_case), std::nullopt);
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence::testing
