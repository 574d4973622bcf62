// The pseudonym diagnostic documents carry for an endpoint address in place of
// the address (`addressHash`). Unsalted on purpose: sections compare it across
// documents; it hides the address from a reader, it keeps no secret.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox::diagnostic_lookups {

// The canonical text of an endpoint address: trimmed of Unicode white space;
// a whole IP literal in its standard form (dotted decimal, RFC 5952, a mapped
// address as ::ffff:a.b.c.d); any other text with its trailing dots removed
// and its ASCII letters lower-cased, nothing else changed.
std::string canonical_endpoint_text(std::string_view address);

// "sha256:" and the 64 lower-case hexadecimal digits of the SHA-256 digest of
// the canonical text.
std::string hash_endpoint_address(std::string_view address);

}  // namespace pyrrox::diagnostic_lookups
