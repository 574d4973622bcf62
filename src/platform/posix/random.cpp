/*
 * Draws random bytes from the kernel and can spell them as hex, two lowercase digits per byte. A
 * failure returns no partial data.
 */
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

#include "platform/files.h"

namespace pyrrox::platform {

Result<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what is filled.
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno), errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

Result<std::string> random_hex(std::size_t byte_count) {
    auto bytes = random_bytes(byte_count);
    if (!bytes) return bytes.failure();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : *bytes) {
        // The high half comes first: 0xA7 gives 'a', then '7'.
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

}  // namespace pyrrox::platform
