// The log stream reader's text readings, as tables.
#include "services/diagnostics/kernel_capture/log_text_classifiers.h"

#include <gtest/gtest.h>

namespace pyrrox::diagnostic_kernel_capture {
namespace log_text_classifiers_test {

// Each table row pairs a piece of log text with the class or number the reader must get from it,
// and the rows near a boundary show how strict each reading is.
TEST(LogTextClassifiers, OutletNetworkAndErrorClasses) {
    // The text before the bracket decides and the tag inside it is ignored, so "[direct]" has
    // nothing to go by. Case matters.
    const std::pair<std::string_view, std::string_view> outlets[] = {
        {"direct", "direct"}, {"block[blocked-quic]", "blocked"}, {"vless[selected-proxy]", "vpn"},
        {"hysteria2", "vpn"}, {"shadowsocks", "vpn"},           {"Direct", "unknown"},
        {"[direct]", "unknown"}, {"", "unknown"},               {"dns", "unknown"},
    };
    for (const auto& [text, outlet] : outlets) EXPECT_EQ(classify_outbound_outlet(text), outlet) << text;

    for (const auto& [text, network] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"tcp", "tcp"}, {"udp", "udp"}, {"icmp", "icmp"}, {"TCP", "unknown"}, {"", "unknown"}}) {
        EXPECT_EQ(classify_network_name(text), network) << text;
    }

    // Unlike the outlets, errors are matched in any case. The rules overlap, so their order is
    // part of the result: moving the refused rule ahead of the timeout rule would change the row
    // that holds both.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {"dial tcp 1.2.3.4:443: i/o TIMEOUT", "timeout"},
        {"context deadline exceeded", "timeout"},
        {"dial tcp 127.0.0.1:9: connect: connection refused", "connection-refused"},
        {"read: connection reset by peer", "connection-reset"},
        {"lookup x: no such host", "name-resolution"},
        {"router: connection closed: rejected", "rejected"},
        {"operation was canceled", "cancelled"},
        {"TLS Handshake failure", "tls-handshake"},
        {"tls: failed to verify certificate", "other"},
        {"timeout after connection refused", "timeout"},  // the first rule that holds
        {"connection: connection download closed: wsarecv: An existing connection was forcibly closed", "other"},
    };
    for (const auto& [message, error] : errors) EXPECT_EQ(classify_error_class(message), error) << message;
}

TEST(LogTextClassifiers, DecimalFieldsAndDurations) {
    EXPECT_EQ(parse_decimal_field("0"), 0u);
    // Ten digits are the most allowed, and this value is already beyond 32 bits.
    EXPECT_EQ(parse_decimal_field("9999999999"), 9999999999u);
    for (std::string_view bad : {"", "12345678901", "+1", "-1", "1 ", "1a"}) {
        EXPECT_EQ(parse_decimal_field(bad), std::nullopt) << bad;
    }
    // Entries are compared whole, so "b" is not found in "bb".
    EXPECT_TRUE(list_contains_text({"a", "b"}, "b"));
    EXPECT_FALSE(list_contains_text({"a", "bb"}, "b"));

    // The upper limit is seven days: 10080 x 60,000 = 604,800,000 ms, and one more is refused.
    // Seconds alone need a point and one or two digits after it, and must stay below 60. Those
    // digits count hundredths, so "1.5s" equals "1.05s".
    const std::pair<std::string_view, std::optional<std::uint64_t>> durations[] = {
        {"350ms", 350},      {"1.5s", 1050},        {"1.05s", 1050},      {"1.50s", 1500},
        {"59.99s", 59990},   {"2m3s", 123000},      {"10080m0s", 604'800'000},
        {"604800000ms", 604'800'000},               {"604800001ms", std::nullopt},
        {"10080m1s", std::nullopt},                 {"60.0s", std::nullopt}, {"5s", std::nullopt},
        {"1.100s", std::nullopt},                   {"5sec", std::nullopt},  {"2m60s", std::nullopt},
        {"ms", std::nullopt}, {"1.s", std::nullopt}, {"m3s", std::nullopt},  {"12345678901ms", std::nullopt},
    };
    for (const auto& [text, ms] : durations) EXPECT_EQ(parse_active_duration_ms(text), ms) << text;
}

}  // namespace log_text_classifiers_test
}  // namespace pyrrox::diagnostic_kernel_capture
