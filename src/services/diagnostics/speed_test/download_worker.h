// One worker of a download-speed measurement: it downloads one URL until the
// body ends, a byte limit is reached or the common deadline passes, and tells
// when bytes came and why it stopped. It never fails: every problem is a
// stop reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/common/http_client_pool/http_client.h"

namespace pyrrox::speed_test {

inline constexpr std::size_t kReadSize = 131072;       // bytes per read
inline constexpr std::uint64_t kByteLimit = 33554432;  // bytes per worker

struct SpeedTestDownloadJob {
    std::string url;
    std::shared_ptr<http::Client> client;
    http::Clock::time_point started;
    http::Clock::time_point deadline;
};

struct SpeedTestDownloadReport {
    std::optional<unsigned __int128> response_ms;
    std::optional<unsigned __int128> first_byte_ms;
    std::optional<unsigned __int128> last_byte_ms;
    std::string stop_reason;  // request_error, http_status, body_error, eof, byte_limit, deadline
    unsigned __int128 finished_ms = 0;
    std::optional<std::string> error_kind;
    std::vector<std::uint64_t> bytes_per_second;
    std::uint64_t total_bytes = 0;
};

SpeedTestDownloadReport run_speed_test_download(const SpeedTestDownloadJob& job);

}  // namespace pyrrox::speed_test
