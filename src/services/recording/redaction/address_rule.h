// The one rule for IP addresses in what a report carries: what an address is
// (every spelling of one: bare, bracketed, with a zone or a port, glued to a
// word, zero-padded, IPv4-mapped, expanded or compressed) and whether it goes.
// An address goes unless it is on the keep list (what only the client itself
// uses, below) or is one of the addresses a run or a session named (the
// node's, the machine's own); one of those goes even where the keep list
// would hold it. Pure functions; the scan is linear in the text with a
// bounded look-ahead.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/ip_address.h"

namespace pyrrox::diagnostic_redaction {

// One address a text holds: `address` as it reads, and the bytes it takes,
// from `start` to `end`: a "[" and "]" around it, a zone after IPv6 ("%" and
// an interface name or index: letters, digits, "-", "_", which no dot or
// colon carries on into a run: "::1%10.20.30.40" is two addresses) and a ":<port>"
// (1 to 5 digits) after a bracket, an IPv4 address or an IPv6 address that
// needs it to be one ("::ffff:192.168.1.23:443").
struct FoundAddress {
    std::size_t start = 0;
    std::size_t end = 0;
    ip::Address address;
};

// Every address of `text`, in order, whatever stands around it: each maximal
// run of hexadecimal digits, dots and colons is read as one IPv6 address
// (a single colon or the sentence's dots at its ends left out, a port after
// it, a first group glued to hexadecimal letters cut to four digits) and,
// failing that, every run of exactly four dotted decimal numbers of one to
// three digits (leading zeros too) up to 255 in it is an IPv4 address. A run
// that is longer than any address, "1.2.3.4.5", "12:30", "v2.0.1" and a MAC
// address are none; neither is a "::" or a hexadecimal run right after a
// letter ("std::bad_alloc"). What the finder takes from a text is cut out in
// such a way that the rest, read again, holds no address it did not hold.
std::vector<FoundAddress> find_addresses(std::string_view text);

// The keep list: the loopback addresses (127.0.0.0/8, ::1), the unspecified
// addresses, the client's own TUN ranges as its kernel configuration writes
// them (172.19.0.0/30 with the adapter's 172.19.0.1 and its DNS server
// 172.19.0.2, fdfe:dcba:9876::/126 with ::1 and ::2), and the route prefixes
// the client's own TUN setup installs or excludes when written with their
// length right after them ("128.0.0.0/1", "8000::/1", "::/1", "10.0.0.0/8",
// "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "fc00::/7",
// "fe80::/10"). `after` is the text
// right after the address.
bool is_kept_address(const ip::Address& address, std::string_view after);

// Whether two addresses are one (an IPv4-mapped IPv6 address is its IPv4
// address).
bool same_address(const ip::Address& a, const ip::Address& b);

// An address text as the rule reads it (IPv4 with leading zeros too, a zone
// or brackets left out), for the lists of named addresses; none when it is
// no address.
std::optional<ip::Address> read_address(std::string_view text);

// The addresses a run or a session named (the node's, the machine's own), as
// one set: a lookup costs the same however many were learned. An
// IPv4-mapped IPv6 address is its IPv4 address.
class KnownAddresses {
public:
    KnownAddresses() = default;
    explicit KnownAddresses(const std::vector<ip::Address>& addresses);

    bool empty() const { return v4_.empty() && v6_.empty(); }
    bool contains(const ip::Address& address) const;
    bool contains_v4(std::uint32_t address) const { return v4_.contains(address); }
    bool contains_v6(const ip::Ipv6Bytes& address) const;

    // What a spelling must begin or end with to be one of them, so that the
    // search by value reads further only where one may stand: the first
    // number of an IPv4 address, the first and the last group of an IPv6
    // address (an IPv4 address also as ::ffff:<hex>:<hex>, so its last two
    // bytes are a last group), and whether one begins or ends with a zero
    // group ("::"). Only for a set that is not empty.
    bool first_octet(unsigned octet) const { return edges_->first_octets[octet & 0xff]; }
    bool first_group(unsigned group) const { return edges_->first_groups[group]; }
    bool last_group(unsigned group) const { return edges_->last_groups[group]; }
    bool leading_zero_group() const { return edges_->first_groups[0]; }
    bool trailing_zero_group() const { return edges_->last_groups[0]; }

private:
    struct Hash {
        std::size_t operator()(const ip::Ipv6Bytes& bytes) const;
    };
    std::unordered_set<std::uint32_t> v4_;
    std::unordered_set<ip::Ipv6Bytes, Hash> v6_;  // IPv4 ones mapped too
    struct Edges {
        std::bitset<256> first_octets;
        std::bitset<65536> first_groups;
        std::bitset<65536> last_groups;
    };
    std::shared_ptr<const Edges> edges_;  // none while empty: an empty set costs nothing to make
};

// `text` with every address that goes as "[REDACTED-IP]", with its brackets,
// zone and port: each one `find_addresses` finds that is not kept, and each
// one of `named` wherever it stands and however it is spelt: searched by
// value in every candidate run (case ignored, "%3A" and "%2E" read as ":"
// and "."), in every form Windows' URL host parser and inet_aton take (one
// to four parts, each decimal, octal or hexadecimal, any leading zeros, the
// last filling the bytes left: "192.168.279", "0xc0.0xa8.0x1.0x17",
// "030052000427", "3232235799") and inet_pton's IPv6 forms (compressed on
// any zero run or expanded, padded, IPv4-mapped, with a dotted tail),
// inside a longer dotted or colon run ("2001:db8:1::0.0.0.35.443"), glued
// to a word, and as its reverse-lookup name ("…in-addr.arpa", "…ip6.arpa").
// A second pass changes nothing.
std::string redact_addresses(std::string_view text, const std::vector<ip::Address>& named = {});

// The same in place; whether anything went (the text is not moved when nothing did).
bool redact_addresses_in(std::string& text, const KnownAddresses& named = {});

// `redact_addresses_in`, and after it took something `uuid_steps` (the UUID
// forms the caller takes) and the rule again, round after round, until
// neither changes the text: a taken address can leave a UUID whole and a
// taken UUID an address free. Eight rounds at most (only a text built for it
// needs more than one). Whether an address went.
bool redact_addresses_settled(std::string& text, const std::function<std::string(std::string_view)>& uuid_steps,
                              const KnownAddresses& named = {});

// The addresses of `text` that the scan takes (`find_addresses` and the
// named ones it meets, not those the search by value adds), in order.
std::vector<FoundAddress> addresses_that_go(std::string_view text, const KnownAddresses& named = {});

// Where `named` stands by value in `text` (the search `redact_addresses`
// adds to the scan), each span with its brackets, zone and port, in order
// and apart.
std::vector<FoundAddress> named_addresses_in(std::string_view text, const KnownAddresses& named);

}  // namespace pyrrox::diagnostic_redaction
