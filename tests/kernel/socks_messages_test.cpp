#include "socks_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace pyrrox::kernel {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What a reader said, as one comparable text.
std::string said(const SocksNeedMore& more) { return "more " + std::to_string(more.size); }
std::string said(const SocksRefusal& refusal) { return "refused: " + refusal.reason; }
std::string said(const SocksGreeting& greeting) {
    return std::string(greeting.no_auth ? "no auth" : "auth only") + " in " + std::to_string(greeting.size);
}
std::string said(const SocksRequest& request) {
    return "command " + std::to_string(request.command) + " to " + request.destination.text() + " in " +
           std::to_string(request.size);
}
template <class Read>
std::string outcome(const Read& read) {
    return std::visit([](const auto& message) { return said(message); }, read);
}

TEST(SocksMessages, GreetingsReadWholeOrAskForTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "more 2"},
        {std::string("\x05", 1), "more 2"},
        {std::string("\x05\x02\x02", 3), "more 4"},
        {std::string("\x05\x02\x02\x00GET", 7), "no auth in 4"},
        {std::string("\x05\x01\x02", 3), "auth only in 3"},
        {std::string("\x05\x00", 2), "auth only in 2"},
        {std::string("\x04\x01\x00\x50", 4), "refused: unsupported socks version: 4"},
    };
    for (const auto& [sent, expected] : cases) EXPECT_EQ(outcome(read_socks_greeting(bytes(sent))), expected) << sent;
}

TEST(SocksMessages, RequestsReadTheirDestinationOnceWhole) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x05\x01\x00\x01\x7f\x00", 6), "more 10"},
        {std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x01\xbb", 10), "command 1 to 127.0.0.1:443 in 10"},
        {std::string("\x05\x01\x00\x03\x0b" "example.com\x00\x50rest", 22), "command 1 to example.com:80 in 18"},
        {std::string("\x05\x01\x00\x03\x0b" "exam", 9), "more 18"},
        {std::string("\x05\x02\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x1f\x90", 3),
         "command 2 to [::1]:8080 in 22"},
        {std::string("\x05\x01\x00\x09\x00", 5), "refused: socks5: unknown address type 9"},
    };
    for (const auto& [sent, expected] : cases) EXPECT_EQ(outcome(read_socks_request(bytes(sent))), expected);
}

}  // namespace
}  // namespace pyrrox::kernel
