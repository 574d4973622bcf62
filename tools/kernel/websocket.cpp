#include "websocket.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "system_errors.h"

namespace pyrrox::kernel {
namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of header `name` in a response head, or empty.
std::string header_value(const std::string& head, std::string_view name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        std::size_t end = head.find("\r\n", at + 2);
        std::string_view line(head.data() + at + 2, (end == std::string::npos ? head.size() : end) - at - 2);
        auto colon = line.find(':');
        if (colon != std::string_view::npos && same_name(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
        at = end;
    }
    return {};
}

}  // namespace

std::string websocket_accept(const std::string& key) {
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

WebSocketStream::WebSocketStream(std::unique_ptr<ByteStream> inner)
    : inner_(std::move(inner)), reader_(*inner_), random_(std::random_device{}()) {}

Task<Result<void>> WebSocketStream::handshake(const std::string& host, const std::string& path,
                                              const std::vector<Header>& headers) {
    unsigned char nonce[16];
    for (auto& byte : nonce) byte = static_cast<unsigned char>(random_());
    std::string key = base64(nonce, sizeof nonce);
    std::string host_header = host, agent = "Go-http-client/1.1", extra;
    for (const Header& header : headers) {
        if (same_name(header.name, "Host")) {
            host_header = header.value;
        } else if (same_name(header.name, "User-Agent")) {
            agent = header.value;
        } else {
            extra += header.name + ": " + header.value + "\r\n";
        }
    }
    std::string request = "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\nHost: " + host_header +
                          "\r\nUser-Agent: " + agent + "\r\n" + extra +
                          "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (auto error = co_await inner_->write_all(asio::buffer(request))) co_return fail(system_error_text(error));
    auto head = co_await reader_.read_until("\r\n\r\n", 16384);
    if (!head) co_return fail(head.error());
    std::string status_line = head->substr(0, head->find("\r\n"));
    bool has_code = status_line.size() >= 12 && status_line.starts_with("HTTP/") && status_line[8] == ' ' &&
                    std::all_of(status_line.begin() + 9, status_line.begin() + 12,
                                [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    if (!has_code) co_return fail("malformed HTTP response \"" + status_line + "\"");
    std::string code = status_line.substr(9, 3);
    // An answer that is not a proper upgrade counts as a wrong status, whatever its code.
    if (code != "101" || header_value(*head, "Sec-WebSocket-Accept") != websocket_accept(key)) {
        co_return fail("unexpected HTTP response status: " + code);
    }
    co_return success();
}

Task<std::error_code> WebSocketStream::write_frame(std::uint8_t opcode, asio::const_buffer payload) {
    // Data frames reuse one buffer; a pong may be written while a data frame
    // is under way, so control frames get their own.
    std::vector<std::uint8_t> control;
    std::vector<std::uint8_t>& frame = opcode == 0x2 ? scratch_ : control;
    std::size_t size = payload.size();
    frame.resize(14 + size);
    std::uint8_t* out = frame.data();
    std::size_t at = 0;
    out[at++] = static_cast<std::uint8_t>(0x80 | opcode);
    if (size < 126) {
        out[at++] = static_cast<std::uint8_t>(0x80 | size);
    } else if (size <= 0xFFFF) {
        out[at++] = 0x80 | 126;
        out[at++] = static_cast<std::uint8_t>(size >> 8);
        out[at++] = static_cast<std::uint8_t>(size);
    } else {
        out[at++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8) out[at++] = static_cast<std::uint8_t>(std::uint64_t(size) >> shift);
    }
    std::uint32_t mask_word = random_();
    std::uint8_t mask[4];
    std::memcpy(mask, &mask_word, 4);
    std::memcpy(out + at, mask, 4);
    at += 4;
    const auto* in = static_cast<const std::uint8_t*>(payload.data());
    for (std::size_t i = 0; i < size; ++i) out[at + i] = in[i] ^ mask[i & 3];
    co_return co_await inner_->write_all(asio::buffer(out, at + size));
}

Task<std::error_code> WebSocketStream::write_all(asio::const_buffer buffer) {
    constexpr std::size_t kFrame = 64 * 1024;
    while (buffer.size() > 0) {
        std::size_t size = std::min(buffer.size(), kFrame);
        if (auto error = co_await write_frame(0x2, asio::buffer(buffer.data(), size))) co_return error;
        buffer += size;
    }
    co_return std::error_code();
}

Task<IoResult> WebSocketStream::read_some(asio::mutable_buffer buffer) {
    while (frame_left_ == 0) {
        if (auto error = co_await reader_.fill(2)) co_return IoResult{error, 0};
        std::uint8_t first = reader_.data()[0], second = reader_.data()[1];
        std::size_t header = 2;
        std::uint64_t length = second & 0x7F;
        if (length == 126) header += 2;
        if (length == 127) header += 8;
        bool masked = (second & 0x80) != 0;
        if (masked) header += 4;
        if (auto error = co_await reader_.fill(header)) co_return IoResult{error, 0};
        const std::uint8_t* p = reader_.data();
        if (length >= 126) {
            std::size_t bytes = length == 126 ? 2 : 8;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
        }
        frame_masked_ = masked;
        if (masked) std::memcpy(frame_mask_, p + header - 4, 4);
        reader_.consume(header);
        frame_offset_ = 0;
        std::uint8_t opcode = first & 0x0F;
        if (opcode <= 0x2) {
            frame_left_ = length;
            continue;
        }
        // Control frames carry at most 125 bytes: read them whole.
        if (auto error = co_await reader_.fill(static_cast<std::size_t>(length))) co_return IoResult{error, 0};
        std::vector<std::uint8_t> payload(reader_.data(), reader_.data() + length);
        reader_.consume(static_cast<std::size_t>(length));
        if (opcode == 0x8) co_return IoResult{asio::error::eof, 0};
        if (opcode == 0x9) {
            if (auto error = co_await write_frame(0xA, asio::buffer(payload))) co_return IoResult{error, 0};
        }
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(frame_left_, buffer.size()));
    IoResult read = co_await reader_.read_some(asio::buffer(buffer.data(), want));
    if (read.error) co_return read;
    if (frame_masked_) {
        auto* data = static_cast<std::uint8_t*>(buffer.data());
        for (std::size_t i = 0; i < read.bytes; ++i) data[i] ^= frame_mask_[(frame_offset_ + i) & 3];
    }
    frame_offset_ += read.bytes;
    frame_left_ -= read.bytes;
    co_return read;
}

}  // namespace pyrrox::kernel
