/*
 * Runs one download per URL in parallel and condenses the outcomes into totals, per-download
 * samples and a one-second timeline. run_download_phase starts the threads with a common start and
 * deadline, joins them, and passes the results in URL order to aggregate_downloads. That function
 * sums them first and then calls the two describing functions, which need the finished outcome
 * list and the longest elapsed time. A worker that throws or cannot be started becomes an empty
 * result and does not abort the phase.
 */
#include "services/diagnostics/self_test/download_phase.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "services/diagnostics/self_test/self_test_files.h"

namespace pyrrox::proxy_self_test {
namespace {

// JSON has no form for infinity or NaN, so such a rate is written as null.
json::Value finite_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

// The times are 128 bits wide and are narrowed to 64 for JSON. A missing time stays null, apart
// from a real 0.
json::Value ms_or_null(const std::optional<unsigned __int128>& ms) {
    return ms ? json::Value(static_cast<std::uint64_t>(*ms)) : json::Value(nullptr);
}

std::uint64_t ms_of(unsigned __int128 ms) { return static_cast<std::uint64_t>(ms); }

}  // namespace

// Used for the log line: a present "thread" prints as Some("thread"), an absent value as None. The
// text is not escaped.
std::string optional_text(const std::optional<std::string>& value) {
    return value ? "Some(\"" + *value + "\")" : std::string("None");
}

json::Value describe_download_samples(const std::vector<DownloadOutcome>& outcomes) {
    json::Value samples = json::Value::array();
    for (const DownloadOutcome& o : outcomes) {
        const std::uint64_t elapsed = ms_of(o.finished_ms);
        // Bits per millisecond divided by 1000 are megabits per second: 1,000,000 bytes in 2000 ms
        // give 4. An elapsed time of 0 is taken as 1 ms to avoid dividing by zero.
        samples.push_back({
            {"averageMbps", finite_or_null(static_cast<double>(o.total_bytes) * 8.0 /
                                           static_cast<double>(std::max<std::uint64_t>(elapsed, 1)) / 1000.0)},
            {"bytes", o.total_bytes},
            {"completionReason", o.stop_reason},
            {"elapsedMs", elapsed},
            {"errorClass", json::or_null(o.error_kind)},
            {"firstByteMs", ms_or_null(o.first_byte_ms)},
            {"lastByteMs", ms_or_null(o.last_byte_ms)},
            {"responseHeadersMs", ms_or_null(o.response_ms)},
        });
    }
    return samples;
}

json::Value summarize_download_windows(const std::vector<DownloadOutcome>& outcomes, std::uint64_t max_elapsed_ms) {
    // Rounded up, so the last window may be partial, while full_windows counts complete seconds
    // only. For 10,400 ms there are 11 windows, 10 of them full.
    const std::uint64_t window_count = (max_elapsed_ms + 999) / 1000;
    const std::uint64_t full_windows = max_elapsed_ms / 1000;
    std::vector<std::uint64_t> counters(window_count, 0);
    std::optional<std::uint64_t> first_byte;
    for (const DownloadOutcome& o : outcomes) {
        // Adds up the same second of each download, which relies on their buckets sharing one
        // start. Buckets past the last window are dropped.
        for (std::size_t i = 0; i < o.bytes_per_second.size() && i < window_count; ++i) counters[i] += o.bytes_per_second[i];
        if (o.first_byte_ms) first_byte = std::min(first_byte.value_or(ms_of(*o.first_byte_ms)), ms_of(*o.first_byte_ms));
    }
    json::Value start_ms = nullptr;
    json::Value post_average = nullptr;
    if (first_byte) {
        // Rounds the first byte up to a whole second and skips two more as startup. A first byte
        // at 1200 ms gives window 2 + 2 = 4, so the start is 4000 ms.
        const std::uint64_t start_window = (*first_byte + 999) / 1000 + 2;
        start_ms = start_window * 1000;
        // The average needs at least five full windows after the start. Starting at window 4, 10
        // full windows are enough and seconds 4 to 9 are averaged; with 8 the average stays null,
        // though the start is still reported.
        if (start_window + 5 <= full_windows) {
            std::uint64_t sum = 0;
            for (std::uint64_t i = start_window; i < full_windows; ++i) sum += counters[i];
            post_average = finite_or_null(static_cast<double>(sum) * 8.0 /
                                          static_cast<double>(full_windows - start_window) / 1000000.0);
        }
    }
    json::Value peak = nullptr;
    // The partial last window is left out because the formula assumes a whole second: 2,500,000
    // bytes give 20 Mbps. The guard also keeps max_element from returning an end iterator that
    // would then be dereferenced.
    if (full_windows > 0) {
        const std::uint64_t largest = *std::max_element(counters.begin(), counters.begin() + full_windows);
        peak = finite_or_null(static_cast<double>(largest) * 8.0 / 1000000.0);
    }
    json::Value windows = json::Value::array();
    for (std::uint64_t i = 0; i < window_count; ++i) {
        // Cannot wrap, since i * 1000 is below max_elapsed_ms for each window. In the 10,400 ms
        // example the last window lasts 400 ms, and its rate is computed over those 400 ms.
        const std::uint64_t duration = std::min<std::uint64_t>(max_elapsed_ms - i * 1000, 1000);
        windows.push_back({{"bytes", counters[i]},
                           {"durationMs", duration},
                           {"mbps", finite_or_null(static_cast<double>(counters[i]) * 8.0 /
                                                   static_cast<double>(std::max<std::uint64_t>(duration, 1)) / 1000.0)},
                           {"offsetMs", i * 1000}});
    }
    return json::Value{{"basis", kWindowBasis},
                       {"firstByteMs", json::or_null(first_byte)},
                       {"peakMbps", peak},
                       {"postStartupAverageMbps", post_average},
                       {"postStartupWindowStartMs", start_ms},
                       {"windowMs", 1000},
                       {"windows", windows}};
}

DownloadAggregate aggregate_downloads(std::vector<std::optional<DownloadOutcome>> results) {
    DownloadAggregate a;
    for (std::optional<DownloadOutcome>& result : results) {
        // An empty result sets the error class but adds nothing to download_errors or the
        // outcomes. The class kept is the last one in list order, so a later failing download
        // replaces "thread".
        if (!result) {
            a.last_error_class = "thread";
            continue;
        }
        a.download_bytes += result->total_bytes;
        a.max_elapsed_ms = std::max(a.max_elapsed_ms, ms_of(result->finished_ms));
        // Counts a download that delivered any bytes, even one that also ended with an error.
        if (result->total_bytes > 0) ++a.completed_downloads;
        if (result->error_kind) {
            ++a.download_errors;
            a.last_error_class = result->error_kind;
        }
        // Moves the outcome away, so it has to follow the reads above.
        a.outcomes.push_back(std::move(*result));
    }
    a.measurement_usable =
        a.download_bytes >= kUsableBytes && a.max_elapsed_ms >= kUsableElapsedMs && a.completed_downloads >= 1;
    // The bytes of all downloads are divided by the longest elapsed time, not by the sum of the
    // times, because they ran side by side. In a usable measurement, 10,000,000 bytes over 8000 ms
    // give 10 Mbps.
    if (a.measurement_usable) {
        const double seconds = static_cast<double>(a.max_elapsed_ms) / 1000.0;
        const double mbps = static_cast<double>(a.download_bytes) * 8.0 / std::max(seconds, 0.001) / 1000000.0;
        if (std::isfinite(mbps)) a.average_mbps = mbps;
    }
    a.download_samples = describe_download_samples(a.outcomes);
    a.sample_windows = summarize_download_windows(a.outcomes, a.max_elapsed_ms);
    return a;
}

// Blocks until each started worker has ended. url_limit is only logged here; the number of
// downloads follows from urls.
DownloadAggregate run_download_phase(std::shared_ptr<http::Client> client, const std::vector<std::string>& urls,
                                     std::chrono::milliseconds remaining, const platform::Path& log_path,
                                     unsigned url_limit) {
    const http::Clock::time_point started = http::Clock::now();
    const http::Clock::time_point deadline = started + remaining;
    std::vector<std::future<DownloadOutcome>> workers;
    std::vector<std::thread> threads;
    for (const std::string& url : urls) {
        std::packaged_task<DownloadOutcome()> task(
            [job = speed_test::SpeedTestDownloadJob{url, client, started, deadline}] {
                return speed_test::run_speed_test_download(job);
            });
        // The future must be taken before the task is moved into its thread.
        workers.push_back(task.get_future());
        try {
            threads.emplace_back(std::move(task));
        } catch (const std::system_error&) {
            // The empty thread keeps threads and workers the same length, so index i below still
            // means the same URL.
            threads.emplace_back();  // never started: its future reports a broken promise
        }
    }
    std::vector<std::optional<DownloadOutcome>> results;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        // An empty placeholder is not joinable and is skipped. Started threads must be joined
        // before the vector goes away, since destroying a joinable std::thread ends the process.
        if (threads[i].joinable()) threads[i].join();
        try {
            // Rethrows whatever the worker threw, or the broken promise of a thread that never
            // started; both become an empty result.
            results.push_back(workers[i].get());
        } catch (...) {
            results.push_back(std::nullopt);
        }
    }
    DownloadAggregate a = aggregate_downloads(std::move(results));
    append_self_test_log(log_path, "fast-download",
                         fmt::format("urlLimit={} completed={} bytes={} elapsedMs={} measurementUsable={} errorClass={}",
                                     url_limit, a.completed_downloads, a.download_bytes, a.max_elapsed_ms,
                                     a.measurement_usable, optional_text(a.last_error_class)));
    return a;
}

}  // namespace pyrrox::proxy_self_test
