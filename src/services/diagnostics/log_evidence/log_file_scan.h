// The kernel log scan of a capture: the end of one diagnostic log file,
// within fixed byte bounds, condensed into a log source scan object: the
// window read and what is known of the file changing meanwhile, the last lines
// and six capped sets of telling lines with their counts. Share links and
// UUID-shaped groups are replaced before any line is kept.
//
// The files lie in the user's folders, where any program of the user can put
// a link, a pipe or a device at their names: the file is opened as a regular
// file of its own, never more than 8 MiB is read and only from its end, and
// the object holds at most 2400 lines whatever the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::uint64_t kernel_log_scan_bytes_max = 8388608;
inline constexpr std::uint64_t kernel_log_tail_bytes_max = 262144;
inline constexpr std::size_t kernel_log_tail_lines_max = 1000;
inline constexpr std::size_t kernel_log_media_lines_max = 240;
inline constexpr std::size_t kernel_log_media_carrier_lines_max = 480;
inline constexpr std::size_t kernel_log_unsniffed_tcp443_lines_max = 240;
inline constexpr std::size_t kernel_log_quic_block_lines_max = 160;
inline constexpr std::size_t kernel_log_socket_pressure_lines_max = 120;
inline constexpr std::size_t kernel_log_socket_error_lines_max = 160;
inline constexpr std::size_t kernel_log_socket_error_samples_max = 3;

// The file calls of one scan, in their order; the platform's by default. A
// test puts its own in between to change the file while it is read.
struct KernelLogFileCalls {
    std::function<Result<platform::FileMetadata>(const platform::Path&)> metadata = platform::file_metadata;
    std::function<Result<platform::File>(const platform::Path&)> open = platform::open_regular_file_for_reading;
    std::function<Result<void>(platform::File&, std::uint64_t)> seek = platform::seek_to;
    std::function<Result<std::string>(platform::File&, std::uint64_t)> read = platform::read_up_to;
    std::function<Result<platform::HandleIdentity>(const platform::File&)> identity = platform::handle_identity;
};

// Missing ("path", "exists" false) when the path is empty or its metadata
// cannot be read; Failed ("path", "exists" true, "error": the failing call's
// text) when a later call fails, the file closed; else the Scanned object with
// every key. Never fails.
json::Value scan_kernel_log_file(const platform::Path& path);
json::Value scan_kernel_log_file(const platform::Path& path, const KernelLogFileCalls& calls);

// The path's text as the object writes it: its bytes read as UTF-8, invalid
// sequences as U+FFFD.
std::string kernel_log_path_text(const platform::Path& path);

}  // namespace pyrrox::diagnostic_log_evidence
