// Whether a running kernel is still the one a program-policy receipt speaks
// of, and the two digests such a receipt carries: the file digest of the
// kernel and of its configuration, and the identity hash of the kernel's
// executable path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "runtime_state/program_policy.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::size_t kFileDigestChunkBytes = 65536;

// SHA-256 of an open file from its current position to its end, read in
// chunks of 64 KiB; nothing when it holds more than `limit` bytes. The read's
// own failure is passed on.
Result<std::optional<std::string>> sha256_of_open_file(platform::File& file, std::uint64_t limit = UINT64_MAX);

// SHA-256 of a file's bytes; "program_rules_evidence_read_failed" when it
// cannot be opened or read, whatever the cause.
Result<std::string> hash_file_sha256(const platform::Path& path);

// SHA-256 of an executable path in its strict canonical program form,
// lower-cased in full Unicode; the path check's own code when the path is not
// an executable's full path.
Result<std::string> hash_executable_path(std::string_view windows_path);

// Whether the receipt's `corePid` still runs as the same process: its creation
// time (as decimal text) equals `coreCreationTime` and the identity hash of its
// image equals `coreImageHash`. False when it has ended or differs; the
// process read's or the path check's failure when its identity cannot be read.
Result<bool> verify_process_identity(const runtime_state::ProgramPolicyReceipt& receipt);

}  // namespace pyrrox::kernel_process
