// The report's own look for addresses, written apart from the address rule
// (address_rule.h) so that what the rule misses is seen rather than shared:
// the named addresses are compared by value, every piece of the text that
// can spell one read by a parser of this file's own, and any other address
// is read from the text's runs on terms of this file's own. Pure functions.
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

// What of addresses `text` still holds: each of `named` that any piece of
// it spells, compared by value (ASCII letter case ignored, also with "%XX"
// read as the byte it encodes): from every place in a run of hexadecimal
// digits, dots, colons and "x" where a spelling can begin, to every place
// where it can end, read by this file's own parser of the grammar Windows'
// parsers take: IPv4 as the URL host parser and `inet_aton` read it (one to
// four parts, each decimal, octal after a "0" or hexadecimal after "0x", the
// last filling the bytes left), IPv6 as `inet_pton` reads it (groups of one
// to four hexadecimal digits, one "::", a dotted tail), and the
// reverse-lookup names; and whether any other address stands in it as it is
// written (letter case ignored): a maximal run of hexadecimal digits, dots
// and colons (a word's colon before it, the sentence's dots and colon after
// it and a ":<port>" left out) that is an IPv6 address, or four dotted
// decimal numbers of one to three digits up to 255 that no other digit or
// dotted number continues, outside the keep list. An IPv6 run glued to a
// letter or "_" before it ("std::bad_alloc") is none. A zone ("%" and an
// interface name or index: letters, digits, "-", "_") belongs to the IPv6
// address before it only when no dot or colon continues it into a run: an
// address standing where a zone would ("::1%10.20.30.40") is read as one.
// An address read that is named counts as named: naming never hides one.
AddressesLeft find_addresses_left(std::string_view text, const std::vector<ip::Address>& named);

}  // namespace pyrrox::diagnostic_redaction
