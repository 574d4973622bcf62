// The VLESS client layer over a connected stream: the request head (version 0,
// the user's UUID, no addons, command TCP, destination) goes out at once; the
// answer's head (version 0 and its addons) is skipped before the first data.
#pragma once

#include <memory>
#include <string>

#include "config.h"
#include "streams.h"

namespace pyrrox::kernel {

struct Destination {
    std::string host;  // a domain name or an address text
    std::uint16_t port = 0;

    // "host:port", IPv6 addresses in brackets.
    std::string text() const;
    std::optional<asio::ip::address> address() const;
};

// The request head for `destination`.
std::string vless_request_head(const Uuid& uuid, const Destination& destination);

class VlessStream : public ByteStream {
public:
    explicit VlessStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)), reader_(*inner_) {}

    Task<std::error_code> start(const Uuid& uuid, const Destination& destination);
    Task<IoResult> read_some(asio::mutable_buffer buffer) override;
    Task<std::error_code> write_all(asio::const_buffer buffer) override { return inner_->write_all(buffer); }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<ByteStream> inner_;
    BufferedReader reader_;
    bool answered_ = false;
};

}  // namespace pyrrox::kernel
