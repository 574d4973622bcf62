// HTTP proxy: CONNECT tunnels, absolute-URI requests forwarded without their
// hop-by-hop and Proxy-* headers, and 400 for a request that names no host
// (the readiness probe's "OPTIONS * HTTP/1.1").
#include <cctype>

#include "inbounds.h"
#include "system_errors.h"

namespace pyrrox::kernel {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool hop_by_hop(std::string_view line) {
    // Names with a colon match one header exactly, so "te:" leaves Team: alone, while "proxy-"
    // takes in Proxy-Connection, Proxy-Authorization and the rest. Transfer-Encoding is not listed
    // and so stays in the forwarded head.
    for (std::string_view name : {"connection:", "keep-alive:", "proxy-", "te:", "trailer:", "upgrade:"}) {
        if (starts_with_ignoring_case(line, name)) return true;
    }
    return false;
}

struct RequestLine {
    std::string method;
    std::string target;
    std::string version;
};

std::optional<RequestLine> parse_request_line(std::string_view line) {
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    RequestLine out{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                    std::string(line.substr(second + 1))};
    if (!out.version.starts_with("HTTP/")) return std::nullopt;
    return out;
}

// The head of `head` for the origin server: origin-form target, no hop-by-hop or Proxy-* headers.
std::string forwarded_head(const std::string& head, const RequestLine& request, const std::string& path) {
    std::string out = request.method + " " + path + " " + request.version + "\r\n";
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        std::string_view line(head.data() + at, end - at);
        if (line.empty()) break;
        if (!hop_by_hop(line)) out.append(line).append("\r\n");
        at = end + 2;
    }
    // Asks the server to close after this response, because later requests on the same connection
    // would not pass through this rewriting.
    return out + "Connection: close\r\n\r\n";
}

// Why the request head could not be read: "EOF", or the socket's error with
// both ends, as "read tcp <local>-><peer>: read: <reason>".
std::string read_failure(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer,
                         const std::error_code& error, const std::string& otherwise) {
    if (!error || error == asio::error::eof) return otherwise;
    return "read tcp " + Destination{local.address().to_string(), local.port()}.text() + "->" +
           Destination{peer.address().to_string(), peer.port()}.text() + ": read: " + system_error_text(error);
}

}  // namespace

// The loop runs again only after a 400 answer; the first request with a usable destination moves
// the socket into handle_connection and ends this coroutine. kernel and inbound are held by
// reference across the waits, so they must outlive it.
Task<void> serve_http(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket,
                      std::string already_read) {
    std::string tag = component_tag("inbound", inbound.type, inbound.tag);
    std::error_code ignored;
    // Both ends are read now, because a reset or closed socket may no longer name them when the
    // failure is logged.
    auto peer = socket->peer();
    auto local = socket->socket().local_endpoint(ignored);
    std::string source = Destination{peer.address().to_string(), peer.port()}.text();
    LogScope scope = new_log_scope();

    BufferedReader reader(*socket);
    reader.preload(already_read);
    for (;;) {
        auto head = co_await reader.read_until("\r\n\r\n", 64 * 1024);
        if (!head) {
            kernel.log.write(Level::error, tag,
                             "process connection from " + source + ": read http request: " +
                                 read_failure(local, peer, reader.last_error(), head.error()),
                             &scope);
            socket->close();
            co_return;
        }
        auto request = parse_request_line(std::string_view(*head).substr(0, head->find("\r\n")));
        std::optional<Destination> destination;
        std::string path;
        if (request && request->method == "CONNECT") {
            destination = parse_host_port(request->target, 443);
        } else if (request && starts_with_ignoring_case(request->target, "http://")) {
            std::string_view rest = std::string_view(request->target).substr(7);
            auto slash = rest.find('/');
            destination = parse_host_port(rest.substr(0, slash), 80);
            path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        }
        // Reached with a malformed request line, a target such as *, or a host and port that do
        // not parse. The connection stays open for the next request.
        if (!destination) {
            std::string version = request ? request->version : "HTTP/1.1";
            std::string answer = version + " 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            if (co_await socket->write_all(asio::buffer(answer))) co_return;
            continue;
        }

        Metadata metadata;
        metadata.inbound_type = inbound.type;
        metadata.inbound_tag = inbound.tag;
        metadata.source_address = peer.address();
        metadata.source_port = peer.port();
        metadata.destination = *destination;
        InboundAnswers answers;
        // request is set here, since destination is only filled after it parsed. A CONNECT client
        // waits for the 200 line; for a forwarded request the server's own response is the answer,
        // so connected stays unset and the rewritten head goes up instead.
        if (request->method == "CONNECT") {
            answers.connected = [](ByteStream& client) -> Task<std::error_code> {
                static const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
                co_return co_await client.write_all(asio::buffer(established));
            };
        } else {
            answers.first_upload = forwarded_head(*head, *request, path);
        }
        answers.failed = [](ByteStream& client) -> Task<void> {
            static const std::string unavailable = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            co_await client.write_all(asio::buffer(unavailable));
        };
        // The client may have sent body or tunnel bytes along with the head. They are already off
        // the socket, so they are handed over with it or they would be lost.
        std::string leftover(reinterpret_cast<const char*>(reader.data()), reader.size());
        co_await handle_connection(kernel, std::move(socket), std::move(leftover), std::move(metadata),
                                   std::move(answers));
        co_return;
    }
}

Task<void> serve_mixed(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket) {
    char first = 0;
    IoResult read = co_await socket->read_some(asio::buffer(&first, 1));
    if (read.error || read.bytes == 0) {
        socket->close();
        co_return;
    }
    // 5 is the SOCKS version byte, which no HTTP method starts with. The byte read is handed on so
    // that the protocol's parser sees the message from its beginning.
    if (first == 5) {
        co_await serve_socks(kernel, inbound, std::move(socket), std::string(1, first));
    } else {
        co_await serve_http(kernel, inbound, std::move(socket), std::string(1, first));
    }
}

}  // namespace pyrrox::kernel
