// A connected TCP socket whose connect, send and receive each wait at most a
// given time, in the terms of Winsock's blocking calls with SO_SNDTIMEO and
// SO_RCVTIMEO. A wait that runs out, or a call that would block, fails with
// the common code `timeout`; a call the system interrupts is repeated here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/sockets.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// The code of a send or receive that failed because the connection was reset,
// aborted or shut down (WSAECONNRESET, WSAECONNABORTED, WSAESHUTDOWN): the
// peer is gone, as when a receive gives 0 bytes.
inline constexpr ErrorCode kConnectionClosed("connection_closed");

class TcpStream {
public:
    TcpStream() = default;
    TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    // Connects within `timeout` (a refusal fails with the common code `refused`).
    static Result<TcpStream> connect(const SocketAddress& address, std::chrono::milliseconds timeout);

    // SO_SNDTIMEO / SO_RCVTIMEO in milliseconds, as Windows takes them (0 would
    // mean no limit; callers pass at least 1).
    Result<void> set_send_timeout(std::uint32_t milliseconds);
    Result<void> set_receive_timeout(std::uint32_t milliseconds);

    // One send call: the number of bytes the system took.
    Result<std::size_t> send_some(std::span<const std::byte> bytes);
    // One receive call: the number of bytes read, 0 when the peer closed.
    Result<std::size_t> receive_some(std::span<std::byte> buffer);

    // Blocking mode, in which sends and receives wait up to their time-outs.
    Result<void> set_blocking();
    void set_no_delay();
    // shutdown(SD_SEND): no more sends; the peer's receive gives 0 bytes.
    Result<void> shutdown_send();
    void close();
    // An abortive close (SO_LINGER with a zero time-out, then closesocket):
    // the peer's next receive fails with the connection reset.
    void reset();

private:
    friend class TcpListener;
    explicit TcpStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace pyrrox::platform
