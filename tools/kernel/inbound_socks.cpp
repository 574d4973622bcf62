// SOCKS 5: "no authentication", CONNECT relayed; every other command is
// answered "command not supported".
#include "inbounds.h"

namespace pyrrox::kernel {
namespace {

constexpr std::uint8_t kSucceeded = 0x00;
constexpr std::uint8_t kHostUnreachable = 0x04;
constexpr std::uint8_t kCommandNotSupported = 0x07;

std::string reply(std::uint8_t code) { return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0}; }

std::string reason(std::error_code error) { return error == asio::error::eof ? "EOF" : error.message(); }

}  // namespace

Task<void> serve_socks(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket,
                       std::string already_read) {
    std::string tag = component_tag("inbound", inbound.type, inbound.tag);
    std::error_code ignored;
    auto peer = socket->socket().remote_endpoint(ignored);
    std::string source = Destination{peer.address().to_string(), peer.port()}.text();
    LogScope scope = new_log_scope();
    auto refuse = [&](const std::string& why) {
        kernel.log.write(Level::error, tag, "process connection from " + source + ": " + why, &scope);
        socket->close();
    };

    BufferedReader reader(*socket);
    reader.preload(already_read);
    if (auto error = co_await reader.fill(2)) co_return refuse("read socks5 greeting: " + reason(error));
    if (reader.data()[0] != 5) co_return refuse("unsupported socks version: " + std::to_string(reader.data()[0]));
    std::size_t methods = reader.data()[1];
    if (auto error = co_await reader.fill(2 + methods)) co_return refuse("read socks5 greeting: " + reason(error));
    bool no_auth = false;
    for (std::size_t i = 0; i < methods; ++i) no_auth = no_auth || reader.data()[2 + i] == 0;
    reader.consume(2 + methods);
    std::string choice{5, static_cast<char>(no_auth ? 0x00 : 0xFF)};
    if (auto error = co_await socket->write_all(asio::buffer(choice))) co_return refuse("write socks5 method: " + reason(error));
    if (!no_auth) co_return refuse("socks5: no acceptable authentication method");

    if (auto error = co_await reader.fill(5)) co_return refuse("read socks5 request: " + reason(error));
    std::uint8_t command = reader.data()[1], type = reader.data()[3];
    std::size_t address_size = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + std::size_t(reader.data()[4]) : 0;
    if (address_size == 0) co_return refuse("socks5: unknown address type " + std::to_string(type));
    if (auto error = co_await reader.fill(4 + address_size + 2)) co_return refuse("read socks5 request: " + reason(error));
    const std::uint8_t* p = reader.data() + 4;
    Destination destination;
    if (type == 1) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy(p, p + 4, bytes.begin());
        destination.host = asio::ip::address_v4(bytes).to_string();
    } else if (type == 4) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy(p, p + 16, bytes.begin());
        destination.host = asio::ip::address_v6(bytes).to_string();
    } else {
        destination.host.assign(reinterpret_cast<const char*>(p + 1), address_size - 1);
    }
    destination.port = static_cast<std::uint16_t>(p[address_size] << 8 | p[address_size + 1]);
    reader.consume(4 + address_size + 2);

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
    answers.failed = [](ByteStream& client) -> Task<void> {
        std::string answer = reply(kHostUnreachable);
        co_await client.write_all(asio::buffer(answer));
    };
    std::string leftover(reinterpret_cast<const char*>(reader.data()), reader.size());
    co_await handle_connection(kernel, std::move(socket), std::move(leftover), std::move(metadata), std::move(answers));
}

}  // namespace pyrrox::kernel
