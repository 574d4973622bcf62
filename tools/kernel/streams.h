// Byte streams the relay copies between: plain TCP, TLS over TCP, and the
// layers stacked on them (WebSocket, VLESS). Failures come back as error
// codes; the end of a stream is asio::error::eof.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>

#include "vocabulary/result.h"

namespace pyrrox::kernel {

template <class T>
using Task = asio::awaitable<T>;
inline constexpr auto use_io = asio::experimental::as_tuple(asio::use_awaitable);

struct IoResult {
    std::error_code error;
    std::size_t bytes = 0;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual Task<IoResult> read_some(asio::mutable_buffer buffer) = 0;
    virtual Task<std::error_code> write_all(asio::const_buffer buffer) = 0;
    // Ends the stream at once; pending reads and writes complete with an error.
    virtual void close() = 0;
};

class TcpStream : public ByteStream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    // An accepted connection with the peer address accept gave (still known
    // when the peer reset before anything was read).
    TcpStream(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) : socket_(std::move(socket)), peer_(peer) {}
    Task<IoResult> read_some(asio::mutable_buffer buffer) override;
    Task<std::error_code> write_all(asio::const_buffer buffer) override;
    void close() override;
    // Closes with a reset instead of an orderly close.
    void reset();
    asio::ip::tcp::socket& socket() { return socket_; }
    // The peer as accepted, else as the socket reports it now.
    asio::ip::tcp::endpoint peer();

private:
    asio::ip::tcp::socket socket_;
    std::optional<asio::ip::tcp::endpoint> peer_;
};

class TlsStream : public ByteStream {
public:
    TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& context) : stream_(std::move(socket), context) {}
    // SNI `server_name` (none for an IP address); unless `insecure`, the peer
    // must present a chain the context trusts, issued for `server_name`.
    Task<std::error_code> handshake(const std::string& server_name, bool insecure);
    // Why the handshake failed, in the TLS client's words ("tls: failed to
    // verify certificate: x509: certificate signed by unknown authority").
    std::string failure_text(const std::error_code& error, const std::string& server_name);
    Task<IoResult> read_some(asio::mutable_buffer buffer) override;
    Task<std::error_code> write_all(asio::const_buffer buffer) override;
    void close() override;

private:
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

// A stream with a read-ahead buffer: protocol heads are read through it, and
// what it read past them comes out of read_some first.
class BufferedReader {
public:
    explicit BufferedReader(ByteStream& stream) : stream_(stream) {}

    // Bytes read from the stream before this reader existed.
    void preload(std::string_view bytes);
    // Makes at least `count` bytes available.
    Task<std::error_code> fill(std::size_t count);
    const std::uint8_t* data() const { return buffer_.data() + begin_; }
    std::size_t size() const { return end_ - begin_; }
    void consume(std::size_t count) { begin_ += count; }
    // Reads up to and including `delimiter`, at most `limit` bytes; eof or
    // message_size when the limit is reached first.
    Task<Result<std::string>> read_until(std::string_view delimiter, std::size_t limit);
    Task<IoResult> read_some(asio::mutable_buffer buffer);
    // The error of the last read from the stream that failed (none before).
    std::error_code last_error() const { return last_error_; }

private:
    ByteStream& stream_;
    std::error_code last_error_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace pyrrox::kernel
