// Outbounds: direct (loopback only), and vless over TCP, TLS and WebSocket.
#include <cstdlib>

#include "kernel.h"
#include "system_errors.h"
#include "websocket.h"

namespace pyrrox::kernel {
namespace {

// Where a host may be dialled: loopback addresses and "localhost" only, so
// nothing leaves the machine, unless remote destinations are allowed.
constexpr const char* kRefused = "stand-in kernel: non-loopback destination refused: ";

Task<Result<asio::ip::tcp::endpoint>> resolve(Kernel& kernel, const Destination& destination) {
    std::optional<asio::ip::address> address = destination.address();
    if (!address && destination.host == "localhost") address = asio::ip::make_address("127.0.0.1");
    if (address && (is_loopback_address(*address) || kernel.allow_remote)) {
        co_return asio::ip::tcp::endpoint(*address, destination.port);
    }
    // Comes before the resolver, so without allow_remote a name other than "localhost" is refused
    // without a DNS query, even if it would resolve to loopback.
    if (!kernel.allow_remote) co_return fail(kRefused + destination.text());
    asio::ip::tcp::resolver resolver(kernel.io);
    auto [error, results] = co_await resolver.async_resolve(destination.host, std::to_string(destination.port), use_io);
    if (error || results.empty()) co_return fail("lookup " + destination.host + ": " + error.message());
    // Only the first result is used; if connecting to it fails, the others are not tried.
    co_return results.begin()->endpoint();
}

Task<Result<asio::ip::tcp::socket>> connect(Kernel& kernel, const Destination& destination) {
    auto endpoint = co_await resolve(kernel, destination);
    if (!endpoint) co_return endpoint.failure();
    asio::ip::tcp::socket socket(kernel.io);
    // The socket is not opened beforehand: async_connect opens it with the endpoint's protocol, so
    // IPv4 and IPv6 take the same path.
    auto [error] = co_await socket.async_connect(*endpoint, use_io);
    // The address dialled, as the system saw it (a name shows as its address).
    Destination dialled{endpoint->address().to_string(), endpoint->port()};
    if (error) co_return fail("dial tcp " + dialled.text() + ": connect: " + system_error_text(error));
    // Turns off Nagle's algorithm, so small relayed writes are not held back to be merged.
    socket.set_option(asio::ip::tcp::no_delay(true));
    co_return std::move(socket);
}

DialFailure failure(const Error& error) {
    // The refusal is recognised by the start of its text alone. connect therefore passes resolve's
    // error on unchanged; putting words in front of it would lose the refused mark.
    return DialFailure{error.message, error.message.starts_with(kRefused)};
}

DialFailure failure(std::string reason) { return DialFailure{std::move(reason), false}; }

}  // namespace

// Builds the connection from the inside out: TCP, then optional TLS, then optional WebSocket, then
// the VLESS session. Each layer takes ownership of the one below, so an early co_return destroys
// whatever was built so far.
Task<Result<std::unique_ptr<ByteStream>, DialFailure>> dial_outbound(Kernel& kernel, const Outbound& outbound,
                                                        const Destination& destination, const LogScope& scope) {
    std::string tag = component_tag("outbound", outbound.type, outbound.tag);
    kernel.log.write(Level::info, tag, "outbound connection to " + destination.text(), &scope);
    if (outbound.type == "direct") {
        auto socket = co_await connect(kernel, destination);
        if (!socket) co_return failure(socket.failure());
        co_return std::unique_ptr<ByteStream>(std::make_unique<TcpStream>(std::move(socket.value())));
    }
    const VlessOptions& vless = outbound.vless;
    // For vless, the loopback rule in resolve applies to this server, since it is what gets
    // dialled. The destination itself only travels inside the session.
    Destination server{vless.server, vless.server_port};
    // VLESS sends a name's length in one byte, so 255 is the longest that fits. Checking here
    // means no connection is opened for a name that cannot be sent.
    if (destination.host.size() > 255) co_return failure("destination name too long");
    auto socket = co_await connect(kernel, server);
    if (!socket) co_return failure(socket.failure());
    std::unique_ptr<ByteStream> stream;
    if (vless.tls) {
        auto tls = std::make_unique<TlsStream>(std::move(*socket), kernel.tls);
        std::string name = vless.server_name.empty() ? vless.server : vless.server_name;
        // A set error means the handshake failed. tls moves into stream only afterwards, because
        // failure_text still needs the object.
        if (auto error = co_await tls->handshake(name, vless.insecure)) co_return failure(tls->failure_text(error, name));
        stream = std::move(tls);
    } else {
        stream = std::make_unique<TcpStream>(std::move(*socket));
    }
    if (vless.websocket) {
        auto websocket = std::make_unique<WebSocketStream>(std::move(stream));
        // Runs over whatever stream holds by now, so with both options on, the upgrade request
        // travels inside TLS.
        auto upgraded = co_await websocket->handshake(server.text(), vless.ws_path, vless.ws_headers);
        if (!upgraded) co_return failure(upgraded.error());
        stream = std::move(websocket);
    }
    // The carrier is up: the line again, as the real kernel writes it once more here.
    kernel.log.write(Level::info, tag, "outbound connection to " + destination.text(), &scope);
    auto session = std::make_unique<VlessStream>(std::move(stream));
    if (auto error = co_await session->start(vless.uuid, destination)) co_return failure("vless: " + system_error_text(error));
    co_return std::unique_ptr<ByteStream>(std::move(session));
}

}  // namespace pyrrox::kernel
