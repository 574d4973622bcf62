#include "values.h"

#include <charconv>

namespace pyrrox::kernel {
namespace {

std::array<unsigned char, 16> bytes_of(const asio::ip::address& address) {
    std::array<unsigned char, 16> out{};
    if (address.is_v4()) {
        auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), out.begin());
    } else {
        out = address.to_v6().to_bytes();
    }
    return out;
}

bool same_bits(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b, int bits) {
    for (int i = 0; i < bits / 8; ++i) {
        if (a[i] != b[i]) return false;
    }
    int rest = bits % 8;
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

std::optional<std::int64_t> decimal(std::string_view text, std::int64_t max) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
    return value;
}

}  // namespace

bool Prefix::contains(const asio::ip::address& candidate) const {
    asio::ip::address probe = candidate;
    if (probe.is_v6() && probe.to_v6().is_v4_mapped() && address.is_v4()) {
        probe = asio::ip::make_address_v4(asio::ip::v4_mapped, probe.to_v6());
    }
    if (probe.is_v4() != address.is_v4()) return false;
    return same_bits(bytes_of(probe), bytes_of(address), length);
}

std::string Prefix::text() const { return address.to_string() + "/" + std::to_string(length); }

Result<asio::ip::address> parse_address(std::string_view text) {
    std::error_code ec;
    auto address = asio::ip::make_address(std::string(text), ec);
    if (ec || text.find('%') != std::string_view::npos) {
        return fail("ParseAddr(\"" + std::string(text) + "\"): unable to parse IP");
    }
    return address;
}

Result<Prefix> parse_prefix(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return fail("netip.ParsePrefix(\"" + std::string(text) + "\"): no '/'");
    auto address = parse_address(text.substr(0, slash));
    if (!address) return fail("netip.ParsePrefix(\"" + std::string(text) + "\"): " + address.error());
    auto length = decimal(text.substr(slash + 1), address->is_v4() ? 32 : 128);
    if (!length) return fail("netip.ParsePrefix(\"" + std::string(text) + "\"): bad bits after slash");
    return Prefix{*address, static_cast<int>(*length)};
}

Result<Prefix> parse_prefix_or_address(std::string_view text) {
    if (text.find('/') != std::string_view::npos) return parse_prefix(text);
    auto address = parse_address(text);
    if (!address) return address.failure();
    return Prefix{*address, address->is_v4() ? 32 : 128};
}

Result<PortRange> parse_port_range(std::string_view text) {
    auto refused = [&] { return fail("bad port range: " + std::string(text)); };
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return refused();
    std::string_view first = text.substr(0, colon), last = text.substr(colon + 1);
    if (first.empty() && last.empty()) return refused();
    PortRange range;
    if (!first.empty()) {
        auto value = decimal(first, 65535);
        if (!value) return refused();
        range.first = static_cast<std::uint16_t>(*value);
    }
    if (!last.empty()) {
        auto value = decimal(last, 65535);
        if (!value) return refused();
        range.last = static_cast<std::uint16_t>(*value);
    }
    return range;
}

Result<std::chrono::nanoseconds> parse_duration(std::string_view text) {
    auto refused = [&] { return fail("time: invalid duration \"" + std::string(text) + "\""); };
    if (text == "0") return std::chrono::nanoseconds(0);
    if (text.empty()) return refused();
    using namespace std::chrono;
    struct Unit {
        std::string_view name;
        nanoseconds size;
    };
    static const Unit units[] = {{"ns", nanoseconds(1)}, {"us", microseconds(1)}, {"µs", microseconds(1)},
                                 {"ms", milliseconds(1)}, {"s", seconds(1)},      {"m", minutes(1)},
                                 {"h", hours(1)},         {"d", hours(24)}};
    nanoseconds total(0);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t digits = at;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        auto amount = decimal(text.substr(at, digits - at), 1'000'000'000);
        if (!amount) return refused();
        std::size_t unit_end = digits;
        while (unit_end < text.size() && !(text[unit_end] >= '0' && text[unit_end] <= '9')) ++unit_end;
        std::string_view unit = text.substr(digits, unit_end - digits);
        const Unit* found = nullptr;
        for (const auto& candidate : units) {
            if (candidate.name == unit) found = &candidate;
        }
        if (found == nullptr) return refused();
        total += found->size * *amount;
        at = unit_end;
    }
    return total;
}

Result<Uuid> parse_uuid(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c != '-') hex.push_back(c);
    }
    bool shape = text.size() == 32 ||
                 (text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-');
    Uuid out{};
    if (!shape || hex.size() != 32) return fail("uuid: invalid UUID format: " + std::string(text));
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + 2 * i + 2) {
            return fail("uuid: invalid UUID format: " + std::string(text));
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    return out;
}

bool is_loopback_address(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

bool is_private_address(const asio::ip::address& address) {
    static const char* const blocks[] = {
        "0.0.0.0/8",   "10.0.0.0/8",  "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
        "192.168.0.0/16", "224.0.0.0/4", "240.0.0.0/4", "::/128",    "::1/128",        "fc00::/7",
        "fe80::/10",   "ff00::/8"};
    for (const char* block : blocks) {
        if (parse_prefix(block)->contains(address)) return true;
    }
    return false;
}

}  // namespace pyrrox::kernel
