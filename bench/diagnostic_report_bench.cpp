// The redaction of one report string, the self check of a whole report and its
// scan, each beside the plain work it does at least once:
// - `redact_diagnostic_value` over 1 MiB of log-like text holding 200 secret
//   assignments and 10,000 distinct UUIDs, beside one std::string::find scan of
//   it (a rescan of the whole text per UUID would be quadratic and show here;
//   goal: within 20 times the scan, printed as the counter x_find_scan);
// - `finalize_diagnostic_report` of a 25-section report with 5 MiB of details,
//   beside one json::to_file_layout of those details (goal: within 4 times);
// - `find_sensitive_text_markers` over the rendered text, beside `grep -c` of
//   the same patterns on it written to a file (goal: within 2 times; the grep
//   figure includes starting the process).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>

#include "foundation/json/writer.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/report/self_check.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_report {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using json::Value;

std::string uuid_number(unsigned n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-4d53-ad4f-%012x", n * 2654435761u, n & 0xffff, n);
    return buffer;
}

const std::string& log_text() {
    static const std::string text = [] {
        std::string out;
        unsigned uuid = 0;
        unsigned line = 0;
        while (out.size() < (1u << 20)) {
            out += "2025-03-04T05:06:07.123+00:00 [info] outbound/vless[proxy]: connection " + std::to_string(line);
            if (line % 50 == 0 && line / 50 < 200) out += " password=hunter" + std::to_string(line) + ";";
            if (uuid < 10000) out += " id " + uuid_number(uuid++);
            out += " to example.net:443 established\n";
            ++line;
        }
        return out;
    }();
    return text;
}

void BM_FindScan(benchmark::State& state) {
    const std::string& text = log_text();
    for (auto _ : state) benchmark::DoNotOptimize(text.find("no such needle"));
    state.counters["text_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_FindScan)->Unit(benchmark::kMicrosecond);

// Also times the find scan in the same run (best of 50) and gives the
// redaction's mean time over it as the counter x_find_scan (goal: at most 20).
void BM_RedactDiagnosticValue(benchmark::State& state) {
    const std::string& text = log_text();
    using clock = std::chrono::steady_clock;
    double scan = 1e18;
    for (int i = 0; i < 50; ++i) {
        const auto start = clock::now();
        benchmark::DoNotOptimize(text.find("no such needle"));
        scan = std::min(scan, std::chrono::duration<double>(clock::now() - start).count());
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = clock::now();
        benchmark::DoNotOptimize(diagnostic_redaction::redact_diagnostic_value(text, "message", false));
        total += std::chrono::duration<double>(clock::now() - start).count();
    }
    if (state.iterations() > 0 && scan > 0)
        state.counters["x_find_scan"] = total / static_cast<double>(state.iterations()) / scan;
}
BENCHMARK(BM_RedactDiagnosticValue)->Unit(benchmark::kMicrosecond);

const DiagnosticReport& big_report() {
    static const DiagnosticReport report = [] {
        DiagnosticReport r;
        r.report_id = "r-1";
        r.generated_at = "2025-03-04T05:06:07+00:00";
        r.app_version = "1.4.2";
        r.platform = "windows";
        r.redaction_policy = "default";
        r.upload_ready_payload = Value::object();
        for (int s = 0; s < 25; ++s) {
            DiagnosticSection section;
            section.key = s == 0 ? "tcp-only-evidence" : "section-" + std::to_string(s);
            section.title = "Section " + std::to_string(s);
            for (int i = 0; i < 4; ++i) {
                Value rows = Value::array();
                for (int k = 0; k < 280; ++k) {
                    rows.push_back({{"index", k}, {"latencyMs", 20.125 + k}, {"note", std::string(80, 'n')},
                                    {"ok", k % 2 == 0}});
                }
                section.items.push_back(DiagnosticCheckResult::make(
                    i == 0 ? "m7-tcp-only-evidence-bundle" : "check-" + std::to_string(i), DiagnosticStatus::Pass,
                    "fine", Value{{"rows", std::move(rows)}}));
            }
            r.sections.push_back(std::move(section));
        }
        return r;
    }();
    return report;
}

Value all_details() {
    Value all = Value::array();
    for (const auto& section : big_report().sections) {
        for (const auto& item : section.items) all.push_back(item.details);
    }
    return all;
}

void BM_WriteDetails(benchmark::State& state) {
    const Value details = all_details();
    for (auto _ : state) benchmark::DoNotOptimize(json::to_file_layout(details));
    state.counters["details_MiB"] = static_cast<double>(json::to_file_layout(details).size()) / (1 << 20);
}
BENCHMARK(BM_WriteDetails)->Unit(benchmark::kMillisecond);

void BM_FinalizeReport(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(finalize_diagnostic_report(big_report()));
}
BENCHMARK(BM_FinalizeReport)->Unit(benchmark::kMillisecond);

const std::string& rendered() {
    static const std::string text = render_diagnostic_report_with_tcp_evidence(big_report());
    return text;
}

void BM_FindSensitiveTextMarkers(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(find_sensitive_text_markers(rendered()));
    state.counters["text_MiB"] = static_cast<double>(rendered().size()) / (1 << 20);
}
BENCHMARK(BM_FindSensitiveTextMarkers)->Unit(benchmark::kMillisecond);

void BM_GrepCount(benchmark::State& state) {
    const std::string path = "/tmp/pyrrox-diagnostic-report-bench-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << rendered();
    const std::string command = "grep -c -i -E '(vless|vmess|trojan|ssr?|hysteria2?|tuic)://|[0-9a-f-]{36}' " + path +
                                " > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    std::remove(path.c_str());
}
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::diagnostic_report

BENCHMARK_MAIN();
