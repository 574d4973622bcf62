// The application scheme's answer to one request, brotli decompression
// included: the entry page (nonce, policy) and the largest script, over a
// synthetic front end of the shipped one's sizes, and the page of the table
// this build ships. Prints each table's raw and compressed totals first.
//   cmake --build build --target asset_serving_bench && build/bench/asset_serving_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "services/gui/app_context/app_context.h"
#include "services/gui/embedded_assets/asset_serving.h"
#include "services/gui/embedded_assets/packed_assets.h"

namespace pyrrox::embedded_assets {

const PackedTable& synthetic_table();

namespace {

// The policy the client serves its pages with (built on first use, after
// every static of the libraries).
const std::optional<std::string>& page_policy() {
    static const std::optional<std::string> policy =
        app_context::generate_app_context(nullptr).config.app.security.content_security_policy;
    return policy;
}

std::string largest_script(const PackedTable& table) {
    const PackedAsset* largest = nullptr;
    for (const PackedAsset& asset : table.assets) {
        if (asset.key.ends_with(".js") && (!largest || asset.raw_size > largest->raw_size)) largest = &asset;
    }
    return largest ? std::string(largest->key) : std::string();
}

void Serve(benchmark::State& state, const PackedTable* table, std::string path) {
    const PackedAssets assets(*table);
    if (path.empty()) path = largest_script(*table);
    const RandomBytes random = system_random_bytes();
    std::size_t bytes = 0;
    for (auto _ : state) {
        AssetResponse response = serve_asset_request(assets, path, page_policy(), random);
        if (response.status != 200) state.SkipWithError("not served");
        bytes = response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetLabel(path + ", " + std::to_string(bytes) + " bytes");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(Serve, synthetic_index, &synthetic_table(), "/index.html")
    ->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Serve, synthetic_largest_script, &synthetic_table(), "")
    ->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Serve, shipped_index, &frontend_table(), "/index.html")
    ->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pyrrox::embedded_assets

int main(int argc, char** argv) {
    using namespace pyrrox::embedded_assets;
    for (const auto& [name, table] : {std::pair{"synthetic", &synthetic_table()}, std::pair{"shipped", &frontend_table()}}) {
        std::printf("%s table: %zu assets, %zu bytes raw, %zu bytes compressed\n", name, table->assets.size(),
                    table->raw_total, table->compressed_total);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
