/*
 * Draws sixteen bytes from a source and stamps the version and variant over six of their bits,
 * which leaves 122 bits as the source gave them.
 */
#include "foundation/uuid_v4.h"

#include <algorithm>

#include "platform/random.h"

namespace pyrrox::uuid {

RandomSource system_random_source() {
    return [](std::size_t count) { return platform::random_bytes(count); };
}

Result<Uuid> random_v4(const RandomSource& source) {
    auto bytes = source(16);
    if (!bytes) return fail(bytes.code(), "random UUID: " + bytes.error(), bytes.failure().os_code);
    if (bytes->size() != 16) return fail(Errc::unavailable, "random UUID: the random source gave too few bytes");
    Uuid out;
    std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
    // The low four bits survive: 0xAB becomes 0x4B. In byte 8 the low six do, so 0xFF becomes
    // 0xBF.
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0f) | 0x40);
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3f) | 0x80);
    return out;
}

}  // namespace pyrrox::uuid
