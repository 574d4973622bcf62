/*
 * Hashes the namespace's sixteen bytes followed by the name with SHA-1 and shapes the digest into
 * a UUID.
 */
#include "foundation/uuid_v5.h"

#include <openssl/sha.h>

namespace pyrrox::uuid {

Uuid name_based_v5(const Uuid& name_space, std::string_view name) {
    std::string input(reinterpret_cast<const char*>(name_space.bytes.data()), name_space.bytes.size());
    input += name;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    Uuid out;
    // The digest has 20 bytes; its last four are dropped. An empty name hashes the namespace
    // alone.
    for (std::size_t i = 0; i < 16; ++i) out.bytes[i] = digest[i];
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x50);  // version 5
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return out;
}

}  // namespace pyrrox::uuid
