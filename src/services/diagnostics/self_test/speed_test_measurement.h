// The speed-test service measured through the temporary kernel's loopback
// proxy the way a browser visits it: its page, the token the page or its
// scripts carry, its API's list of download URLs, and those downloaded at
// once. Every outcome is one measurement document; nothing fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/common/http_client_pool/http_client.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::string_view kMeasurementSource = "native-speed-test-service-downloads";
inline constexpr std::string_view kSpeedTestServiceUnavailable = "speed-test service is not available in this build";
inline constexpr std::uint64_t kPageBodyCap = 2097152;
inline constexpr std::uint64_t kScriptBodyCap = 4194304;
inline constexpr std::uint64_t kApiBodyCap = 2097152;
inline constexpr std::size_t kScriptsExamined = 6;
inline constexpr std::size_t kLongestToken = 4096;
inline constexpr unsigned kDefaultUrlLimit = 3;
inline constexpr unsigned kMaxUrlLimit = 5;
inline constexpr std::size_t kBodyReadPiece = 32768;

// The service's two addresses (https; empty: not in this build) and, for
// tests, a root trusted besides the system's.
struct SpeedTestService {
    std::string page_url;  // path "/": also the base of the scripts' sources
    std::string api_url;   // path "/netflix/speedtest/v2", no query
    std::string extra_root_pem;
};

// The two addresses and the root of the diagnostics' endpoint table in force.
SpeedTestService speed_test_service_endpoints();

// One proxy for every scheme (the system's proxy settings never used), the
// whole-request time-out and the browser User-Agent. "invalid_proxy" or
// "client_build".
Result<std::shared_ptr<http::Client>> build_speed_test_client(const std::string& proxy_url,
                                                              std::chrono::milliseconds timeout,
                                                              const std::string& extra_root_pem = {});

// At most `cap` bytes in reads of at most 32 KiB; a longer body is cut
// without error. "body_read" when a read fails.
Result<std::string> read_body_capped(http::Response& response, std::uint64_t cap);

// The first quoted value after a "token" key (any letter case, quoted or not,
// then ':' or '='), not blank and at most 4096 bytes; an unquoted value is
// never taken.
std::optional<std::string> extract_quoted_token(std::string_view text);

// The src="..." then src='...' values of the text, trimmed, in order, without
// repeats.
std::vector<std::string> collect_script_sources(std::string_view text);

// Every string under a key "url" (any letter case) that is an absolute https
// URL with a host and no user name, in traversal order, without repeats.
void collect_https_urls(const json::Value& value, std::vector<std::string>& urls);

// None gives 3, 0 gives 1, larger requests stop at 5.
unsigned effective_url_limit(std::optional<unsigned> requested);

json::Value measure_speed_test_service(const SpeedTestService& service, const std::string& proxy_url,
                                       std::chrono::milliseconds budget, const platform::Path& log_path,
                                       std::optional<unsigned> requested_url_limit);

}  // namespace pyrrox::proxy_self_test
