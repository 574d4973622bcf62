/*
 * Sends one GET through the job's client and drains the body, adding the size of each read to the
 * whole second, counted from the job's start, in which it was taken. Failures before the body
 * return early; after that a loop runs until the deadline, the limit, the end or an error stops
 * it. The finish time is taken last on each path.
 */
#include "services/diagnostics/speed_test/download_worker.h"

namespace pyrrox::speed_test {
namespace {

unsigned __int128 elapsed_ms(http::Clock::time_point start) {
    auto now = http::Clock::now();
    // A start that lies in the future gives 0, as a negative count would turn into a huge unsigned
    // value.
    if (now < start) return 0;
    return static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

SpeedTestDownloadReport run_speed_test_download(const SpeedTestDownloadJob& job) {
    SpeedTestDownloadReport report;
    auto response = job.client->get(job.url);
    if (!response) {
        report.finished_ms = elapsed_ms(job.started);
        report.stop_reason = "request_error";
        report.error_kind = http::classify_http_error(response.failure());
        return report;
    }
    report.response_ms = elapsed_ms(job.started);
    if (response->status() < 200 || response->status() > 299) {
        report.finished_ms = elapsed_ms(job.started);
        report.stop_reason = "http_status";
        report.error_kind = "status";
        return report;
    }
    // Bytes are counted, never kept. The deadline is also watched while waiting
    // for data, so a server that stalls cannot hold the worker past it.
    std::string carry;  // received beyond the current read's size, counted on the next read
    // Set up front because two exits leave it untouched: the loop condition and a Deadline chunk.
    report.stop_reason = "deadline";
    while (http::Clock::now() < job.deadline) {
        // The break at the limit keeps this difference above 0, so it cannot wrap.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, kByteLimit - report.total_bytes));
        if (carry.empty()) {
            auto chunk = response->next_chunk(job.deadline);
            if (!chunk) {
                report.stop_reason = "body_error";
                report.error_kind = "body";
                break;
            }
            if (chunk->kind == http::Chunk::Kind::Deadline) break;
            if (chunk->kind == http::Chunk::Kind::End) {
                report.stop_reason = "eof";
                break;
            }
            carry = std::move(chunk->data);
        }
        // A chunk of 300000 bytes is counted in three passes of 131072, 131072 and 37856, with the
        // deadline checked before each.
        std::size_t n = std::min(want, carry.size());
        carry.erase(0, n);
        auto at = elapsed_ms(job.started);
        if (!report.first_byte_ms) report.first_byte_ms = at;
        report.last_byte_ms = at;
        auto second = static_cast<std::size_t>(at / 1000);
        // A read at 2350 ms goes to index 2; seconds without data stay 0, so the index remains the
        // second.
        if (report.bytes_per_second.size() <= second) report.bytes_per_second.resize(second + 1, 0);
        report.bytes_per_second[second] += n;
        report.total_bytes += n;
        if (report.total_bytes >= kByteLimit) {
            report.stop_reason = "byte_limit";
            break;
        }
    }
    report.finished_ms = elapsed_ms(job.started);
    return report;
}

}  // namespace pyrrox::speed_test
