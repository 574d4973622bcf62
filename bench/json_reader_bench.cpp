// Reading a 1 MiB runtime-snapshot-like document: the streaming record reader
// against a plain parse of the same text into a value tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "foundation/json/record.h"
#include "snapshot_like_document.h"

namespace pyrrox::json {
namespace {

using bench_document::SnapshotLike;
using bench_document::shared_document;

void StreamingRecordReader(benchmark::State& state) {
    const std::string& text = shared_document();
    for (auto _ : state) {
        auto record = deserialize_record<SnapshotLike>(text);
        if (!record) state.SkipWithError(record.failure().text().c_str());
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void PlainValueParse(benchmark::State& state) {
    const std::string& text = shared_document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(StreamingRecordReader)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainValueParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::json

BENCHMARK_MAIN();
