// SOCKS 5: "no authentication", CONNECT relayed; every other command is
// answered "command not supported".
#include "inbounds.h"

#include <variant>

#include "socks_messages.h"
#include "system_errors.h"

namespace pyrrox::kernel {
namespace {

constexpr std::uint8_t kSucceeded = 0x00;
constexpr std::uint8_t kHostUnreachable = 0x04;
constexpr std::uint8_t kCommandNotSupported = 0x07;

// Ten bytes: version 5, the code, a reserved zero, address type 1 for IPv4, then a zero address
// and port in place of the bound ones.
std::string reply(std::uint8_t code) { return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0}; }

std::string reason(std::error_code error) { return system_error_text(error); }

// Reads until the message came whole: the message, or why the connection is refused.
template <class Message, class Parse>
Task<std::variant<Message, std::string>> read_whole(BufferedReader& reader, Parse parse, std::string_view failed_read) {
    for (;;) {
        // Each round parses the buffer from its start again and consumes nothing; more->size goes
        // to fill, which waits for more bytes. The caller consumes the message by its own size
        // once it is whole.
        auto so_far = parse(std::span<const std::uint8_t>(reader.data(), reader.size()));
        if (auto* more = std::get_if<SocksNeedMore>(&so_far)) {
            if (auto error = co_await reader.fill(more->size)) co_return std::string(failed_read) + reason(error);
            continue;
        }
        if (auto* refusal = std::get_if<SocksRefusal>(&so_far)) co_return refusal->reason;
        co_return std::get<Message>(std::move(so_far));
    }
}

}  // namespace

Task<void> serve_socks(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket,
                       std::string already_read) {
    std::string tag = component_tag("inbound", inbound.type, inbound.tag);
    auto peer = socket->peer();
    std::string source = Destination{peer.address().to_string(), peer.port()}.text();
    LogScope scope = new_log_scope();
    // Returns void so that co_return refuse(...) can log, close and leave in one statement.
    auto refuse = [&](const std::string& why) {
        kernel.log.write(Level::error, tag, "process connection from " + source + ": " + why, &scope);
        socket->close();
    };

    BufferedReader reader(*socket);
    reader.preload(already_read);
    auto greeting_read = co_await read_whole<SocksGreeting>(reader, read_socks_greeting, "read socks5 greeting: ");
    if (auto* why = std::get_if<std::string>(&greeting_read)) co_return refuse(*why);
    const SocksGreeting greeting = std::get<SocksGreeting>(greeting_read);
    // The request is parsed from the front of the same buffer, so the greeting has to be taken off
    // first. A client that sent both at once may have its request already waiting here.
    reader.consume(greeting.size);
    std::string choice{5, static_cast<char>(greeting.no_auth ? 0x00 : 0xFF)};
    if (auto error = co_await socket->write_all(asio::buffer(choice))) co_return refuse("write socks5 method: " + reason(error));
    // The 0xFF answer goes out before the socket closes, so the client can learn why.
    if (!greeting.no_auth) co_return refuse("socks5: no acceptable authentication method");

    auto request_read = co_await read_whole<SocksRequest>(reader, read_socks_request, "read socks5 request: ");
    if (auto* why = std::get_if<std::string>(&request_read)) co_return refuse(*why);
    const SocksRequest request = std::get<SocksRequest>(request_read);
    reader.consume(request.size);
    const std::uint8_t command = request.command;
    Destination destination = request.destination;

    // 1 is CONNECT. BIND (2) and UDP ASSOCIATE (3) end here with code 7; a failed write is ignored
    // because the connection closes anyway.
    if (command != 1) {
        std::string answer = reply(kCommandNotSupported);
        co_await socket->write_all(asio::buffer(answer));
        co_return refuse("socks5: command " + std::to_string(command) + " not supported by the stand-in kernel");
    }

    Metadata metadata;
    metadata.inbound_type = inbound.type;
    metadata.inbound_tag = inbound.tag;
    metadata.source_address = peer.address();
    metadata.source_port = peer.port();
    metadata.destination = destination;
    InboundAnswers answers;
    answers.connected = [](ByteStream& client) -> Task<std::error_code> {
        std::string answer = reply(kSucceeded);
        co_return co_await client.write_all(asio::buffer(answer));
    };
    // The callback gets no cause, so each failure it answers is reported as host unreachable.
    answers.failed = [](ByteStream& client) -> Task<void> {
        std::string answer = reply(kHostUnreachable);
        co_await client.write_all(asio::buffer(answer));
    };
    // Copies what came in behind the request before the reader goes out of use; a client that does
    // not wait for the reply may have sent its first data already.
    std::string leftover(reinterpret_cast<const char*>(reader.data()), reader.size());
    co_await handle_connection(kernel, std::move(socket), std::move(leftover), std::move(metadata), std::move(answers));
}

}  // namespace pyrrox::kernel
