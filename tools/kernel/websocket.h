// A WebSocket client (RFC 6455) over another stream: the upgrade request with
// the configured path and headers, masked binary frames out, frames in
// (ping answered, close read as the end).
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "streams.h"

namespace pyrrox::kernel {

class WebSocketStream : public ByteStream {
public:
    explicit WebSocketStream(std::unique_ptr<ByteStream> inner);

    // `host` is the Host header unless `headers` names one; the failure says why the upgrade was refused.
    Task<Result<void>> handshake(const std::string& host, const std::string& path, const std::vector<Header>& headers);
    Task<IoResult> read_some(asio::mutable_buffer buffer) override;
    Task<std::error_code> write_all(asio::const_buffer buffer) override;
    void close() override { inner_->close(); }

private:
    Task<std::error_code> write_frame(std::uint8_t opcode, asio::const_buffer payload);

    std::unique_ptr<ByteStream> inner_;
    BufferedReader reader_;
    std::mt19937 random_;
    std::uint64_t frame_left_ = 0;  // payload bytes of the current data frame still to read
    std::uint8_t frame_mask_[4] = {};
    bool frame_masked_ = false;
    std::uint64_t frame_offset_ = 0;
    std::vector<std::uint8_t> scratch_;
};

// sec-websocket-accept for a key: Base64 of SHA-1 over the key and the protocol's GUID.
std::string websocket_accept(const std::string& key);

}  // namespace pyrrox::kernel
