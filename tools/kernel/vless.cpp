#include "vless.h"

namespace pyrrox::kernel {

std::string Destination::text() const {
    auto parsed = address();
    std::string shown = parsed && parsed->is_v6() ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

std::optional<asio::ip::address> Destination::address() const {
    std::error_code ec;
    auto parsed = asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return parsed;
}

std::string vless_request_head(const Uuid& uuid, const Destination& destination) {
    std::string head;
    head.push_back('\0');
    head.append(reinterpret_cast<const char*>(uuid.data()), uuid.size());
    head.push_back('\0');  // no addons
    head.push_back('\1');  // TCP
    head.push_back(static_cast<char>(destination.port >> 8));
    head.push_back(static_cast<char>(destination.port & 0xFF));
    if (auto address = destination.address()) {
        if (address->is_v4()) {
            head.push_back('\1');
            auto bytes = address->to_v4().to_bytes();
            head.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            head.push_back('\3');
            auto bytes = address->to_v6().to_bytes();
            head.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    } else {
        head.push_back('\2');
        head.push_back(static_cast<char>(destination.host.size()));
        head.append(destination.host);
    }
    return head;
}

Task<std::error_code> VlessStream::start(const Uuid& uuid, const Destination& destination) {
    std::string head = vless_request_head(uuid, destination);
    co_return co_await inner_->write_all(asio::buffer(head));
}

Task<IoResult> VlessStream::read_some(asio::mutable_buffer buffer) {
    if (!answered_) {
        if (auto error = co_await reader_.fill(2)) co_return IoResult{error, 0};
        if (reader_.data()[0] != 0) co_return IoResult{asio::error::invalid_argument, 0};
        std::size_t addons = reader_.data()[1];
        if (auto error = co_await reader_.fill(2 + addons)) co_return IoResult{error, 0};
        reader_.consume(2 + addons);
        answered_ = true;
    }
    co_return co_await reader_.read_some(buffer);
}

}  // namespace pyrrox::kernel
