/*
 * Reduces an endpoint address to one canonical text and hashes that, so that different spellings
 * of an address or a name share a digest.
 */
#include "services/diagnostics/lookups/endpoint_hash.h"

#include "foundation/ip_address.h"
#include "foundation/sha256.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_lookups {

std::string canonical_endpoint_text(std::string_view address) {
    std::string_view trimmed = text::trim(address);
    if (auto literal = ip::parse_address(trimmed)) return ip::format_address(*literal);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    // Reached by names: "Host.Example.." becomes "host.example".
    return text::ascii_lower(trimmed);
}

std::string hash_endpoint_address(std::string_view address) {
    return "sha256:" + sha256_hex(canonical_endpoint_text(address));
}

}  // namespace pyrrox::diagnostic_lookups
