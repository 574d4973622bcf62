// The live capture's costs in this process:
//   (a) the log chunk handler on 1 MiB chunks of 128 router lines and of
//       16 KiB lines (its time per chunk, the capture lock held for the
//       lines), beside `json::parse` of the same lines (goal: within 3 times);
//   (b) `summarize_kernel_live_evidence` over 512 rows at the 1 MiB budget,
//       beside one deep copy of the rows' values (goal: within 4 times).
// The worker's CPU against a quiet connected stand-in is
// live_capture_worker_bench. No timed assertion: a set-up that does not work
// ends the program with what it saw.
//
//   cmake --build build --target live_capture_bench && build/bench/live_capture_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "foundation/json/text_reader.h"
#include "services/diagnostics/kernel_capture/log_chunk_handler.h"
#include "services/diagnostics/live_capture/evidence_summary.h"
#include "services/diagnostics/live_capture/observation_forms.h"
#include "services/diagnostics/live_capture/observation_store.h"


namespace {

using namespace pyrrox;
using Json = ::pyrrox::json::Value;
using Clock = std::chrono::steady_clock;

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "live_capture_bench: %s\n", what);
    std::exit(1);
}

// Each reading of the monotonic clock one second later: every chunk opens a
// rate window of its own, so the budget turns nothing away.
class SteppingClock final : public pyrrox::Clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return start_ + std::chrono::seconds(++steps_); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_{};
    mutable long steps_ = 0;
};

std::shared_ptr<kernel_live_capture::LiveCapture> fresh_capture() {
    kernel_live_capture::CaptureKey key;
    key.fill(1);
    auto capture = kernel_live_capture::make_live_capture("r", "c", key, "2025-03-04T05:06:07Z");
    capture->state.segment_count = 1;
    return capture;
}

// `count` lines of about `bytes` each: router lines of one connection apiece.
std::vector<std::string> router_lines(int count, std::size_t bytes) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string message = "router: match[3] inbound=tun-in rule_set=program-proxy => route(program-proxy) ";
        const std::string head = R"({"type":"debug","payload":"[)" + std::to_string(1000000 + i) + " 12ms] ";
        message.append(bytes - head.size() - message.size() - 3, 'x');
        lines.push_back(head + message + "\"}");
    }
    return lines;
}

double median_us(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class F>
double time_us(F work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void chunk_figures(const char* name, const std::vector<std::string>& lines) {
    std::string chunk;
    for (const auto& line : lines) chunk += line + "\n";
    SteppingClock clock;
    std::vector<double> handler, parse;
    for (int run = 0; run < 30; ++run) {
        auto capture = fresh_capture();
        diagnostic_kernel_capture::LogStreamCursor cursor;
        bool handled = false;
        handler.push_back(time_us([&] { handled = diagnostic_kernel_capture::handle_log_chunk(*capture, cursor, chunk, clock); }));
        require(handled && capture->state.logs_dropped_events == 0, "the handler turned lines away");
        std::size_t parsed = 0;
        parse.push_back(time_us([&] {
            for (const auto& line : lines) parsed += json::parse(line) ? 1 : 0;
        }));
        require(parsed == lines.size(), "a line did not parse");
    }
    std::printf("chunk of %s (%zu bytes): handler %.0f us, json::parse of its lines %.0f us, ratio %.2f (goal <= 3)\n",
                name, chunk.size(), median_us(handler), median_us(parse), median_us(handler) / median_us(parse));
}

void chunk_handler_beside_parse() {
    chunk_figures("128 router lines", router_lines(128, 8191));
    chunk_figures("16 KiB lines", router_lines(64, 16383));
}

void summary_beside_a_copy_of_the_rows() {
    auto capture = fresh_capture();
    auto& state = capture->state;
    // Rows of about 1,970 bytes: 512 of them just under the budget.
    const auto plain = diagnostic_live_capture::observation_compact_text(
        diagnostic_live_capture::new_observation_row("official-logs", 1, "sha256:000", "2025-03-04T05:06:07Z"));
    for (int i = 0; i < 512; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "sha256:%03d", i);
        auto row = diagnostic_live_capture::new_observation_row("official-logs", 1, key, "2025-03-04T05:06:07Z");
        row.destination_host = std::string(1950 - plain.size(), 'h');
        row.known_chains = {"selected-proxy"};
        diagnostic_live_capture::retain_observation_row(state, row);
    }
    require(state.rows.size() == 512, "not every row was retained");
    std::printf("rows: %zu, retained bytes %llu of 1048576\n", state.rows.size(),
                static_cast<unsigned long long>(state.retained_bytes));
    Json values = Json::array();
    diagnostic_live_capture::observation_rows_to_values(state.rows.begin(), state.rows.end(), values);
    std::vector<double> summary, copy;
    for (int run = 0; run < 30; ++run) {
        Json made;
        summary.push_back(time_us([&] { made = diagnostic_live_capture::summarize_kernel_live_evidence(state); }));
        require(made["flows"].size() == 512, "the summary lost rows");
        Json copied;
        copy.push_back(time_us([&] { copied = values; }));
        require(copied.size() == 512, "the copy lost rows");
    }
    std::printf("summary over 512 rows %.0f us, one deep copy of their values %.0f us, ratio %.2f (goal <= 4)\n",
                median_us(summary), median_us(copy), median_us(summary) / median_us(copy));
}

}  // namespace

int main() {
    pyrrox::bench::BenchMachine machine;
    chunk_handler_beside_parse();
    summary_beside_a_copy_of_the_rows();
    return 0;
}
