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

namespace pyrrox::platform {
namespace {

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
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
            continue;
        }
        out.ip = text;
        addresses.push_back(std::move(out));
    }
    ::freeaddrinfo(found);
    return addresses;
}

Result<void> tcp_connect_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (address.is_ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(address.port);
        if (::inet_pton(AF_INET6, address.ip.c_str(), &a->sin6_addr) != 1) return fail("invalid socket address " + address.ip);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(address.port);
        if (::inet_pton(AF_INET, address.ip.c_str(), &a->sin_addr) != 1) return fail("invalid socket address " + address.ip);
        length = sizeof *a;
    }
    Socket s;
    s.fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return os_failure(errno);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) return os_failure(errno);
        struct pollfd p {s.fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return fail(Errc::timeout, "connection timed out", ETIMEDOUT);
        if (ready < 0) return os_failure(errno);
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return os_failure(error);
    }
    int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return success();
}

}  // namespace pyrrox::platform
