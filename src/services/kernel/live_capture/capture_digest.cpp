#include "services/kernel/live_capture/capture_digest.h"

#include "foundation/sha256.h"

namespace pyrrox::kernel_live_capture {

std::string keyed_capture_digest(std::string_view key, std::string_view label, std::string_view value) {
    Sha256 hasher;
    hasher.update(key);
    hasher.update(std::string_view("\0", 1));
    hasher.update(label);
    hasher.update(std::string_view("\0", 1));
    hasher.update(value);
    return "sha256:" + hasher.finish_hex();
}

}  // namespace pyrrox::kernel_live_capture
