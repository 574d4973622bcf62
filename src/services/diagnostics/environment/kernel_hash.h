// The SHA-256 of the kernel executable through the one handle the version
// probe then runs, so the digest reported is of the program that ran: read
// in `kKernelHashChunkBytes` pieces, up to `kKernelBinaryLimit`.
#pragma once

#include <string>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_environment {

// 64 lower-case hexadecimal digits; the read's own failure, or "<path> is
// larger than N bytes". Reads `file` from its current position.
Result<std::string> hash_kernel_file(platform::File& file, const platform::Path& path);

}  // namespace pyrrox::diagnostic_environment
