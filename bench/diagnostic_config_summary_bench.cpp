// The kernel configuration summary of a 16 MiB sing-box-config.json (5000
// route rules with long domain lists, 70 rule sets), read from its file,
// beside one json::parse of the same text. The summary reads, parses,
// normalises the rules once and runs the 27 rule checks as scans of them;
// the goal is under three times the parse alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_ratio.h"
#include "foundation/json/text_reader.h"
#include "services/diagnostics/config_summary/kernel_config_summary.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using json::Value;

constexpr int kRules = 5000;
constexpr int kRuleSets = 70;

Value rule(int i, int domains) {
    Value suffixes = Value::array();
    for (int d = 0; d < domains; ++d) suffixes.push_back("host-" + std::to_string(i) + "-" + std::to_string(d) + ".example.test");
    const char* outbounds[] = {"direct", "selected-proxy", "direct-lan", "blocked"};
    return {{"action", "route"}, {"inbound", Value::array({"tun-in", "socks-in", "http-in"})},
            {"domain_suffix", std::move(suffixes)}, {"outbound", outbounds[i % 4]}, {"port", Value::array({443, 8443})}};
}

// The configuration text, as large as fits in the reader's cap.
std::string configuration_text() {
    for (int domains = 120; domains > 0; --domains) {
        Value config = {{"experimental", {{"clash_api", {{"default_mode", "program_on"}}}}},
                        {"inbounds", Value::array({{{"type", "tun"}, {"tag", "tun-in"}}})},
                        {"outbounds", Value::array({{{"type", "vless"}, {"tag", "selected-proxy"}, {"server", "node.example"}}})}};
        Value rules = Value::array(), sets = Value::array();
        for (int i = 0; i < kRules; ++i) rules.push_back(rule(i, domains));
        for (int i = 0; i < kRuleSets; ++i) {
            sets.push_back({{"type", "local"}, {"tag", "set-" + std::to_string(i)}, {"format", "binary"},
                            {"path", "sing-box-rule-set/set-" + std::to_string(i) + ".srs"}});
        }
        config["route"] = {{"rules", std::move(rules)}, {"rule_set", std::move(sets)}, {"find_process", true}};
        std::string text = config.dump();
        if (text.size() <= kKernelConfigSummaryReadLimit) return text;
    }
    return "{}";
}

struct Fixture {
    std::string text = configuration_text();
    std::filesystem::path path = std::filesystem::temp_directory_path() / "pyrrox-config-summary-bench.json";
    Fixture() { std::ofstream(path, std::ios::binary) << text; }
    ~Fixture() { std::filesystem::remove(path); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SummarizeKernelConfigFile(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        Value summary = summarize_kernel_config_file(f.path);
        if (summary["status"] != "ok") state.SkipWithError("the configuration was not summarised");
        benchmark::DoNotOptimize(summary);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_SummarizeKernelConfigFile)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ParseOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto parsed = json::parse(f.text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace pyrrox::diagnostic_config_summary

int main(int argc, char** argv) {
    return pyrrox::bench::run_with_ratios(
        argc, argv, {{"summary / one parse", "BM_SummarizeKernelConfigFile", "BM_ParseOnly", 3}});
}
