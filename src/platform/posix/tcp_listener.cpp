#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace pyrrox::platform {

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<TcpListener> TcpListener::bind_ipv4(const std::string& ip, std::uint16_t port, int backlog) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) return fail("invalid socket address " + ip);
    TcpListener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd_ < 0) return os_failure(errno);
    if (::bind(listener.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd_, backlog) != 0) {
        return os_failure(errno);
    }
    int flags = ::fcntl(listener.fd_, F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd_, F_SETFL, flags | O_NONBLOCK) != 0) return os_failure(errno);
    return listener;
}

Result<std::uint16_t> TcpListener::local_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return os_failure(errno);
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return fail("the socket has no IP address");
}

Result<std::optional<AcceptedConnection>> TcpListener::try_accept() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd;
    do {
        length = sizeof address;
        fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<AcceptedConnection>{};
        return os_failure(errno);
    }
    AcceptedConnection accepted{TcpStream(fd), std::nullopt};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        accepted.peer = SocketAddress{text, ntohs(a->sin_port), false};
    } else if (address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        accepted.peer = SocketAddress{text, ntohs(a->sin6_port), true};
    }
    return std::optional<AcceptedConnection>{std::move(accepted)};
}

}  // namespace pyrrox::platform
