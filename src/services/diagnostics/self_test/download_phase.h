// The speed-test measurement's download phase: every URL at once on a worker
// thread of its own through one shared client, then the totals, the usability
// verdict, one sample per download and the one-second windows on the shared
// start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/diagnostics/speed_test/download_worker.h"

namespace pyrrox::proxy_self_test {

// One download's record (its outcome).
using DownloadOutcome = speed_test::SpeedTestDownloadReport;

inline constexpr std::uint64_t kUsableBytes = 1048576;
inline constexpr std::uint64_t kUsableElapsedMs = 500;
inline constexpr std::string_view kWindowBasis =
    "shared_monotonic_clock; all_streams; zero_windows_included; peak_full_windows_only";

struct DownloadAggregate {
    std::vector<DownloadOutcome> outcomes;  // of the workers that ended normally, in URL order
    std::uint64_t completed_downloads = 0;
    std::uint64_t download_bytes = 0;
    std::uint64_t max_elapsed_ms = 0;
    std::uint64_t download_errors = 0;
    std::optional<std::string> last_error_class;  // "thread" for a worker that failed or never started
    bool measurement_usable = false;
    std::optional<double> average_mbps;
    json::Value download_samples;
    json::Value sample_windows;
};

// The figures of the workers' results in URL order; nothing for a worker
// that gave no outcome.
DownloadAggregate aggregate_downloads(std::vector<std::optional<DownloadOutcome>> results);

json::Value summarize_download_windows(const std::vector<DownloadOutcome>& outcomes, std::uint64_t max_elapsed_ms);
json::Value describe_download_samples(const std::vector<DownloadOutcome>& outcomes);

// One worker per URL, all started before any is joined; a worker that throws
// or cannot be started counts as "thread" and never brings the process down.
// Logs the "fast-download" line.
DownloadAggregate run_download_phase(std::shared_ptr<http::Client> client, const std::vector<std::string>& urls,
                                     std::chrono::milliseconds remaining, const platform::Path& log_path,
                                     unsigned url_limit);

// "None", or "Some(\"text\")".
std::string optional_text(const std::optional<std::string>& value);

}  // namespace pyrrox::proxy_self_test
