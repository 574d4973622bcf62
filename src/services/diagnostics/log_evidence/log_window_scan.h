// The pure half of the kernel log scan of a capture: the bytes one scan read
// and the sizes it saw, turned into the Scanned object. Linear in the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_log_evidence {

struct KernelLogWindow {
    std::uint64_t file_size_before = 0;  // by the path, before the open
    std::uint64_t open_file_size = 0;    // by the open file, after reading
    std::uint64_t file_size_after_path = 0;  // by the path, after reading
    std::uint64_t scan_start = 0;
    std::string bytes;  // what was read from `scan_start` on
};

// Every key of the Scanned object but "path" and "exists". The bytes are
// let go once decoded, so that the raw, decoded and redacted texts of the
// window are never all held at once.
json::Value scan_kernel_log_window(KernelLogWindow window);

}  // namespace pyrrox::diagnostic_log_evidence
