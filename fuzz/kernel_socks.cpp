// The stand-in kernel's SOCKS 5 readers over the bytes a client sent: the
// greeting, then the request. A message read whole takes no byte beyond its
// end, a shorter input asks for more, and the destination is the one encoded.
#include <span>
#include <variant>

#include "fuzz_check.h"
#include "socks_messages.h"

using namespace pyrrox;
using Bytes = std::span<const std::uint8_t>;

namespace {

// What a reader makes of `bytes`: more needed beyond them, or a message no
// longer than them that reads the same from its own bytes alone.
template <class Message, class Read>
const Message* check_reader(Read read, Bytes bytes,
                            std::variant<kernel::SocksNeedMore, Message, kernel::SocksRefusal>& out) {
    out = read(bytes);
    if (auto* more = std::get_if<kernel::SocksNeedMore>(&out)) {
        fuzz::require(more->size > bytes.size(), "more is asked only beyond what came");
        return nullptr;
    }
    auto* message = std::get_if<Message>(&out);
    if (!message) return nullptr;
    fuzz::require(message->size > 0 && message->size <= bytes.size(), "a message lies within what came");
    auto alone = read(bytes.first(message->size));
    fuzz::require(std::holds_alternative<Message>(alone), "a message reads from its own bytes");
    fuzz::require(std::get<Message>(alone).size == message->size, "a message reads the same from its own bytes");
    auto shorter = read(bytes.first(message->size - 1));
    auto* more = std::get_if<kernel::SocksNeedMore>(&shorter);
    fuzz::require(more && more->size <= message->size, "a message cut short asks for no more than its size");
    return message;
}

void check_destination(const kernel::SocksRequest& request, Bytes bytes) {
    const std::uint8_t type = bytes[3];
    const auto& host = request.destination.host;
    fuzz::require(request.command == bytes[1], "the command is the one sent");
    fuzz::require(request.destination.port == (bytes[request.size - 2] << 8 | bytes[request.size - 1]),
                  "the port is the one sent");
    if (type == 3) {
        fuzz::require(host.size() == bytes[4], "a domain name has the length sent");
        fuzz::require(host == std::string_view(reinterpret_cast<const char*>(bytes.data()) + 5, host.size()),
                      "a domain name is the one sent");
        return;
    }
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    fuzz::require(!error, "an address is written as an address");
    if (type == 1) {
        fuzz::require(address.is_v4(), "an IPv4 address stays IPv4");
        const auto sent = address.to_v4().to_bytes();
        fuzz::require(std::equal(sent.begin(), sent.end(), bytes.begin() + 4), "an IPv4 address is the one sent");
    } else {
        fuzz::require(type == 4 && address.is_v6(), "only the three address types read");
        const auto sent = address.to_v6().to_bytes();
        fuzz::require(std::equal(sent.begin(), sent.end(), bytes.begin() + 4), "an IPv6 address is the one sent");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    std::variant<kernel::SocksNeedMore, kernel::SocksGreeting, kernel::SocksRefusal> greeting_read;
    auto* greeting = check_reader<kernel::SocksGreeting>(kernel::read_socks_greeting, bytes, greeting_read);
    // A fuzzed greeting is often cut short: read the request from the start too.
    Bytes rest = greeting ? bytes.subspan(greeting->size) : bytes;
    std::variant<kernel::SocksNeedMore, kernel::SocksRequest, kernel::SocksRefusal> request_read;
    if (auto* request = check_reader<kernel::SocksRequest>(kernel::read_socks_request, rest, request_read)) {
        check_destination(*request, rest);
    }
    return 0;
}
