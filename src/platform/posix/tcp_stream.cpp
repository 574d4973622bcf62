#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/files.h"

namespace pyrrox::platform {
namespace {

// A blocking call's time-out (SO_*TIMEO ran out) shows as EAGAIN on Linux and
// as WSAETIMEDOUT on Windows: both are the caller's deadline.
Error io_failure(int code, const char* what) {
    if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT) {
        return fail(Errc::timeout, std::string(what) + " timed out", code);
    }
    if (code == ECONNRESET || code == ECONNABORTED || code == EPIPE || code == ESHUTDOWN || code == ENOTCONN) {
        return fail(kConnectionClosed, os_error_text(code), code);
    }
    return os_failure(code);
}

Result<void> set_timeout(int fd, int option, std::uint32_t milliseconds) {
    struct timeval limit {};
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) return os_failure(errno);
    return success();
}

}  // namespace

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void TcpStream::reset() {
    if (fd_ < 0) return;
    struct linger abortive {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

Result<void> TcpStream::shutdown_send() {
    if (::shutdown(fd_, SHUT_WR) != 0) return io_failure(errno, "shutdown");
    return success();
}

Result<TcpStream> TcpStream::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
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
    TcpStream stream(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (stream.fd_ < 0) return os_failure(errno);
    if (::connect(stream.fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) return os_failure(errno);
        struct pollfd p {stream.fd_, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 0x7fffffff)));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return fail(Errc::timeout, "connection timed out", ETIMEDOUT);
        if (ready < 0) return os_failure(errno);
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(stream.fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return os_failure(error);
    }
    // Blocking from here on, as a Winsock socket is: sends and receives wait up
    // to their SO_*TIMEO.
    if (auto blocking = stream.set_blocking(); !blocking) return blocking.failure();
    return stream;
}

Result<void> TcpStream::set_blocking() {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
    return success();
}

Result<void> TcpStream::set_send_timeout(std::uint32_t milliseconds) { return set_timeout(fd_, SO_SNDTIMEO, milliseconds); }

Result<void> TcpStream::set_receive_timeout(std::uint32_t milliseconds) {
    return set_timeout(fd_, SO_RCVTIMEO, milliseconds);
}

Result<std::size_t> TcpStream::send_some(std::span<const std::byte> bytes) {
    for (;;) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return io_failure(errno, "send");
    }
}

Result<std::size_t> TcpStream::receive_some(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return io_failure(errno, "receive");
    }
}

void TcpStream::set_no_delay() {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace pyrrox::platform
