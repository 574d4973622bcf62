/*
 * Computes the digests a receipt carries and compares a live process with them. A process matches
 * when its pid is running, its creation time is the same and the hash of its normalized image path
 * is equal, tested in that order. The kernel file's contents are not read for this check.
 */
#include "services/kernel/kernel_process/core_identity.h"

#include "foundation/program_path.h"
#include "foundation/sha256.h"
#include "foundation/unicode_case.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kernel_process {

Result<std::optional<std::string>> sha256_of_open_file(platform::File& file, std::uint64_t limit) {
    Sha256 digest;
    std::uint64_t total = 0;
    for (;;) {
        auto chunk = platform::read_up_to(file, kFileDigestChunkBytes);
        if (!chunk) return chunk.failure();
        total += chunk->size();
        // A file of exactly `limit` bytes passes: with a limit of 10, 10 bytes are hashed and 11
        // give nothing.
        if (total > limit) return std::optional<std::string>{};
        digest.update(*chunk);
        // A short chunk marks the end. A file of exactly 65536 bytes therefore takes a second,
        // empty read.
        if (chunk->size() < kFileDigestChunkBytes) return std::optional<std::string>{digest.finish_hex()};
    }
}

Result<std::string> hash_file_sha256(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return fail_code(program_rules_code::evidence_read_failed);
    auto digest = sha256_of_open_file(*file);
    if (!digest || !*digest) return fail_code(program_rules_code::evidence_read_failed);
    return std::move(**digest);
}

Result<std::string> hash_executable_path(std::string_view windows_path) {
    // As Windows hands a path over as text: what does not decode becomes U+FFFD.
    auto normalized = normalize_program_path(utf16::to_utf8(utf16::from_utf8(windows_path)), true);
    if (!normalized) return normalized.failure();
    return sha256_hex(to_lower_full(*normalized));
}

Result<bool> verify_process_identity(const runtime_state::ProgramPolicyReceipt& receipt) {
    auto running = read_running_process_identity(receipt.core_pid);
    if (!running) return running.failure();
    if (!*running) return false;
    // Windows reuses process ids, so the pid alone could name a later, unrelated process.
    if (std::to_string((*running)->creation_time) != receipt.core_creation_time) return false;
    auto image = hash_executable_path((*running)->image_path);
    if (!image) return image.failure();
    return *image == receipt.core_image_hash;
}

}  // namespace pyrrox::kernel_process
