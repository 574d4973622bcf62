/*
 * Turns a host name into numeric TCP addresses and tests whether one of them accepts a connection.
 * The results of the lookup have the form the probe takes, so a caller can try them one by one.
 */
#include "platform/sockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/tcp_stream.h"

namespace pyrrox::platform {

Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would return the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // These codes are not errno values, so only their text is passed on.
    if (rc != 0) return fail(std::string(::gai_strerror(rc)));
    std::vector<SocketAddress> addresses;
    for (auto* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        SocketAddress out;
        out.port = port;
        if (a->ai_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        } else if (a->ai_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
            out.is_ipv6 = true;
        } else {
            // Other families are skipped, so a successful lookup can still give an empty list.
            continue;
        }
        out.ip = text;
        addresses.push_back(std::move(out));
    }
    ::freeaddrinfo(found);
    return addresses;
}

Result<void> tcp_connect_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    auto stream = TcpStream::connect(address, timeout);
    // Only the outcome matters: the stream is local and ends with this call.
    if (!stream) return stream.failure();
    stream->set_no_delay();
    return success();
}

}  // namespace pyrrox::platform
