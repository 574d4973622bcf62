#include "services/diagnostics/environment/kernel_hash.h"

#include "foundation/sha256.h"
#include "services/kernel/kernel_process/kernel_digest.h"
#include "services/kernel/security_posture/kernel_validation.h"

namespace pyrrox::diagnostic_environment {

Result<std::string> hash_kernel_file(platform::File& file, const platform::Path& path) {
    Sha256 digest;
    std::uint64_t total = 0;
    for (;;) {
        auto chunk = platform::read_up_to(file, security_posture::kKernelHashChunkBytes);
        if (!chunk) return chunk.failure();
        if (chunk->empty()) break;
        total += chunk->size();
        if (total > kernel_process::kKernelBinaryLimit) {
            return fail(path.string() + " is larger than " + std::to_string(kernel_process::kKernelBinaryLimit) +
                        " bytes");
        }
        digest.update(*chunk);
    }
    return digest.finish_hex();
}

}  // namespace pyrrox::diagnostic_environment
