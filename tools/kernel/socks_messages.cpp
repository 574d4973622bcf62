/*
 * Decodes the client's greeting and request from the front of a buffer without consuming anything.
 * Sizes count from the first byte of the message: on need-more the caller gathers that many bytes
 * and calls again from the start, and on success it drops that many.
 */
#include "socks_messages.h"

#include <algorithm>

namespace pyrrox::kernel {

std::variant<SocksNeedMore, SocksGreeting, SocksRefusal> read_socks_greeting(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return SocksNeedMore{2};
    if (bytes[0] != 5) return SocksRefusal{"unsupported socks version: " + std::to_string(bytes[0])};
    const std::size_t methods = bytes[1];
    if (bytes.size() < 2 + methods) return SocksNeedMore{2 + methods};
    SocksGreeting greeting;
    // The bytes 5, 1, 0 offer one method, 0, so no_auth is true and size is 3.
    greeting.no_auth = std::find(bytes.begin() + 2, bytes.begin() + 2 + methods, 0) != bytes.begin() + 2 + methods;
    greeting.size = 2 + methods;
    return greeting;
}

std::variant<SocksNeedMore, SocksRequest, SocksRefusal> read_socks_request(std::span<const std::uint8_t> bytes) {
    // Five bytes are needed because a domain's length stands at index 4.
    if (bytes.size() < 5) return SocksNeedMore{5};
    const std::uint8_t type = bytes[3];
    // An 11-byte domain takes 1 + 11 = 12 bytes, so the whole request is 4 + 12 + 2 = 18.
    const std::size_t address_size = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + std::size_t(bytes[4]) : 0;
    if (address_size == 0) return SocksRefusal{"socks5: unknown address type " + std::to_string(type)};
    const std::size_t size = 4 + address_size + 2;
    if (bytes.size() < size) return SocksNeedMore{size};
    const std::uint8_t* p = bytes.data() + 4;
    SocksRequest request;
    request.command = bytes[1];
    if (type == 1) {
        asio::ip::address_v4::bytes_type address;
        std::copy(p, p + 4, address.begin());
        request.destination.host = asio::ip::address_v4(address).to_string();
    } else if (type == 4) {
        asio::ip::address_v6::bytes_type address;
        std::copy(p, p + 16, address.begin());
        request.destination.host = asio::ip::address_v6(address).to_string();
    } else {
        request.destination.host.assign(reinterpret_cast<const char*>(p + 1), address_size - 1);
    }
    // The port is big-endian: bytes 1 and 187 give 256 + 187 = 443.
    request.destination.port = static_cast<std::uint16_t>(p[address_size] << 8 | p[address_size + 1]);
    request.size = size;
    return request;
}

}  // namespace pyrrox::kernel
