// The report's own look for addresses, written apart from the address rule
// (address_rule.h) so that what the rule misses is seen rather than shared:
// the named addresses are searched by value in each of their spellings, and
// any other address is read from the text's runs on terms of this file's
// own. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ip_address.h"

namespace pyrrox::diagnostic_redaction {

// What `find_addresses_left` saw.
struct AddressesLeft {
    std::vector<ip::Address> named;  // each named address the text still spells, once, in the order given
    bool other = false;              // an address that is neither named nor on the keep list
};

// The spellings one address is searched in, lower-case. IPv4: dotted
// decimal with every choice of leading zeros, dotted octal, one decimal
// integer and "0x" with its hexadecimal digits (for an address of 1.0.0.0 or
// more), IPv4-mapped IPv6 in hexadecimal (compressed and expanded, with and
// without leading zeros) and "<d>.<c>.<b>.<a>.in-addr.arpa". IPv6: the
// compressed form with each run of zero groups as "::", the expanded form
// with and without leading zeros, and the nibbles of "…ip6.arpa".
std::vector<std::string> address_spellings(const ip::Address& address);

// What of addresses `text` still holds: each of `named` whose spelling
// stands anywhere in it, ASCII letter case ignored, also with "%XX" read as
// the byte it encodes; and whether any other address stands in it as it is
// written (letter case ignored): a maximal run
// of hexadecimal digits, dots and colons (a word's colon before it, the
// sentence's dots and colon after it and a ":<port>" left out) that is an
// IPv6 address, or four dotted decimal numbers of one to three digits up to
// 255 that no other digit or dotted number continues, outside the keep list.
// An IPv6 run glued to a letter or "_" before it ("std::bad_alloc") is none.
AddressesLeft find_addresses_left(std::string_view text, const std::vector<ip::Address>& named);

}  // namespace pyrrox::diagnostic_redaction
