// The kernel's digest check inside the posture: the file's identity, the
// process-wide digest cache keyed by the kernel's canonical path and
// identity, and the check against the version manifest.
//
// Linux cannot deny other writers while the kernel is hashed (Windows' read-only
// sharing does); the check rests instead on the identity reads around the hash
// (device, inode, size, modification and change time), which see a file that
// was replaced or rewritten meanwhile and start another attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/kernel/kernel_process/kernel_digest.h"
#include "services/kernel/security_posture/security_posture.h"
#include "vocabulary/result.h"

namespace pyrrox::security_posture {

// One state of the kernel file on disk; equal when all six values are.
using KernelFileIdentity = platform::HandleIdentity;

// Bytes per read while hashing.
inline constexpr std::size_t kKernelHashChunkBytes = 128 * 1024;
// Kernel paths whose digests are kept.
inline constexpr std::size_t kKernelHashCacheLimit = 16;
// Attempts before a kernel that keeps changing fails the validation.
inline constexpr int kKernelIdentityAttempts = 3;

// The identity of an open file: "read sing-box file identity failed: ",
// "read sing-box stable file id failed: " or "read sing-box file change time
// failed: " followed by the system's error. This platform answers all three
// queries with one status read of the handle, so its failure is the first.
Result<KernelFileIdentity> read_kernel_file_identity(const platform::File& file);
// The same through a fresh open of the path (others may keep reading, writing
// and deleting it); an open failure is the system's message alone.
Result<KernelFileIdentity> read_kernel_file_identity_at(const platform::Path& path);

// The cache's key of a kernel path: the final path of the open file, "/" as
// "\", lower-cased.
Result<std::string> kernel_hash_cache_key(const platform::Path& path);

// Checks the kernel's digest against the manifest within `remaining`: appends
// at most one finding; an error fails the whole validation.
Result<void> validate_kernel_binary(const platform::Path& kernel, const kernel_process::KernelVersionManifest& manifest,
                                    std::vector<SecurityPostureFinding>& findings,
                                    std::chrono::nanoseconds remaining);

// For tests: a hook the digest's leader calls with the kernel path before it
// opens the file to hash it (it may block, or replace the file); the cache's
// keys with their last-use stamps; and emptying the cache.
void set_kernel_hash_hook(std::function<void(const platform::Path&)> hook);
struct KernelHashCacheEntryView {
    std::string key;
    std::uint64_t last_use = 0;
    bool pending = false;
};
std::vector<KernelHashCacheEntryView> kernel_hash_cache_entries();
void clear_kernel_hash_cache();

}  // namespace pyrrox::security_posture
