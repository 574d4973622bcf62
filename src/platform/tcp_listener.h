// A listening TCP socket in non-blocking mode, for a server thread that polls
// for connections and notices its stop flag between polls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/sockets.h"
#include "platform/tcp_stream.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// One accepted connection. `peer` is nothing when the peer's address is
// neither IPv4 nor IPv6.
struct AcceptedConnection {
    TcpStream stream;
    std::optional<SocketAddress> peer;
};

class TcpListener {
public:
    TcpListener() = default;
    TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Binds to the IPv4 literal `ip` and `port` (0: the system chooses),
    // listens, and switches to non-blocking mode; on a failure of any step the
    // socket is closed and the system's failure returned.
    static Result<TcpListener> bind_ipv4(const std::string& ip, std::uint16_t port, int backlog);

    // The port the socket is bound to, read back from the socket.
    Result<std::uint16_t> local_port() const;

    // One accept without waiting: nothing when no connection is pending. The
    // accepted stream is in the mode the system gives it; callers that want
    // blocking calls say so (TcpStream::set_blocking).
    Result<std::optional<AcceptedConnection>> try_accept();

    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    explicit TcpListener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace pyrrox::platform
