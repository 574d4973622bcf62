/*
 * Moves bytes over TCP and TLS in coroutines that return error codes, and adds a reader with a
 * buffer on top of either. The reader's unread bytes lie between begin_ and end_: fill appends at
 * the end, while read_until and read_some take from the front. Once a reader has been used on a
 * stream, further reads must go through it, because bytes it has already fetched no longer come
 * out of the stream itself.
 */
#include "streams.h"

#include <cstring>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "system_errors.h"

namespace pyrrox::kernel {

// May deliver fewer bytes than the buffer holds.
Task<IoResult> TcpStream::read_some(asio::mutable_buffer buffer) {
    auto [error, bytes] = co_await socket_.async_read_some(buffer, use_io);
    co_return IoResult{error, bytes};
}

Task<std::error_code> TcpStream::write_all(asio::const_buffer buffer) {
    // async_write repeats partial writes until the whole buffer is sent or an error occurs, so the
    // caller must keep the bytes alive until then.
    auto [error, bytes] = co_await asio::async_write(socket_, buffer, use_io);
    co_return error;
}

void TcpStream::close() {
    // Errors are dropped, so closing a connection the peer has already ended does no harm.
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

asio::ip::tcp::endpoint TcpStream::peer() {
    if (peer_) return *peer_;
    std::error_code ignored;
    // If the socket can no longer name its peer, this is a default endpoint with port 0.
    return socket_.remote_endpoint(ignored);
}

void TcpStream::reset() {
    std::error_code ignored;
    // Linger with a timeout of zero makes close drop unsent data and send a reset. There is no
    // shutdown first, since that would begin an orderly close.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

Task<std::error_code> TlsStream::handshake(const std::string& server_name, bool insecure) {
    SSL* ssl = stream_.native_handle();
    std::error_code ec;
    // The parse serves only as a test: an error means the name is a host name, not an IP address.
    asio::ip::make_address(server_name, ec);
    bool is_address = !ec;
    if (!is_address && !server_name.empty()) SSL_set_tlsext_host_name(ssl, server_name.c_str());
    if (insecure) {
        stream_.set_verify_mode(asio::ssl::verify_none);
    } else {
        stream_.set_verify_mode(asio::ssl::verify_peer);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // OpenSSL checks addresses and host names against different certificate entries, so each
        // has its own setter. Both must run before the handshake, which does the verifying.
        if (is_address) {
            X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), 0);
        }
    }
    auto [error] = co_await stream_.async_handshake(asio::ssl::stream_base::client, use_io);
    co_return error;
}

Task<IoResult> TlsStream::read_some(asio::mutable_buffer buffer) {
    auto [error, bytes] = co_await stream_.async_read_some(buffer, use_io);
    // A peer that closes without close_notify still ends the stream.
    if (error == asio::ssl::error::stream_truncated) error = asio::error::eof;
    co_return IoResult{error, bytes};
}

Task<std::error_code> TlsStream::write_all(asio::const_buffer buffer) {
    auto [error, bytes] = co_await asio::async_write(stream_, buffer, use_io);
    co_return error;
}

std::string TlsStream::failure_text(const std::error_code& error, const std::string& server_name) {
    long verified = SSL_get_verify_result(stream_.native_handle());
    std::string prefix = "tls: failed to verify certificate: x509: ";
    switch (verified) {
        // The handshake failed for a reason other than the certificate, so the text comes from the
        // error code below.
        case X509_V_OK: break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return prefix + "certificate signed by unknown authority";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return prefix + "certificate is not valid for " + server_name;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return prefix + "certificate has expired or is not yet valid";
        default: return prefix + X509_verify_cert_error_string(verified);
    }
    return "tls: " + system_error_text(error);
}

// Closes the TCP socket underneath without a TLS close_notify exchange, so there is nothing to
// wait for.
void TlsStream::close() {
    std::error_code ignored;
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

// Places the bytes behind those already buffered, so they are read after them and before anything
// new from the stream.
void BufferedReader::preload(std::string_view bytes) {
    buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(end_), bytes.begin(), bytes.end());
    end_ += bytes.size();
}

// count is the total wanted, including what is already buffered, so a call may return without
// reading. On an error the bytes buffered so far stay available.
Task<std::error_code> BufferedReader::fill(std::size_t count) {
    while (size() < count) {
        if (begin_ > 0) {
            // Unread bytes move to the front to make room at the end. This, like the resize below,
            // invalidates pointers taken from data() earlier.
            std::memmove(buffer_.data(), buffer_.data() + begin_, size());
            end_ -= begin_;
            begin_ = 0;
        }
        // At least 4096 bytes are kept: with 10 bytes buffered and 11 wanted, a fresh read may
        // bring up to 4086.
        if (buffer_.size() < std::max<std::size_t>(count, 4096)) buffer_.resize(std::max<std::size_t>(count, 4096));
        auto read = co_await stream_.read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_));
        if (read.error) {
            last_error_ = read.error;
            co_return read.error;
        }
        end_ += read.bytes;
    }
    co_return std::error_code();
}

Task<Result<std::string>> BufferedReader::read_until(std::string_view delimiter, std::size_t limit) {
    std::size_t searched = 0;
    for (;;) {
        std::string_view seen(reinterpret_cast<const char*>(data()), size());
        // The search restarts one delimiter length before the old end, so a delimiter split across
        // two reads is still found. With 100 bytes searched and a delimiter of 4, it resumes at
        // 96.
        auto found = seen.find(delimiter, searched > delimiter.size() ? searched - delimiter.size() : 0);
        if (found != std::string_view::npos && found + delimiter.size() <= limit) {
            // The text is copied out because the view points into the buffer; the view is also
            // rebuilt on each round, as fill may move the bytes.
            std::string head(seen.substr(0, found + delimiter.size()));
            consume(head.size());
            co_return head;
        }
        if (size() >= limit) co_return fail("message too long");
        searched = size();
        // Asks for just one byte more than is there, so whatever the next read brings is searched
        // at once.
        auto error = co_await fill(size() + 1);
        if (error) co_return fail(system_error_text(error));
    }
}

Task<IoResult> BufferedReader::read_some(asio::mutable_buffer buffer) {
    // Buffered bytes are returned without touching the stream, even if they fill only part of the
    // caller's buffer. Once they are gone, reads go straight to the stream.
    if (size() > 0) {
        std::size_t count = std::min(size(), buffer.size());
        std::memcpy(buffer.data(), data(), count);
        consume(count);
        co_return IoResult{{}, count};
    }
    co_return co_await stream_.read_some(buffer);
}

}  // namespace pyrrox::kernel
