// The cache-clear state file at its size limit (262,144 bytes: 32 retired
// targets with many owners each, long sign-out errors), read three ways: the
// strict text read every read goes through, the value parse and
// Store::from_value of the history repair, and a bare parse into a value.
//   cmake --build build --target cache_clear_state_bench && build/bench/cache_clear_state_bench
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/json/text_reader.h"
#include "services/cache_clear/store/state_records.h"

namespace {

using namespace pyrrox;
using namespace pyrrox::cache_clear;

constexpr std::size_t kLimit = 262'144;
constexpr const char* kOperationId = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";

// The buffer holds the 36 characters of a UUID and the terminating zero. Padding to twelve digits
// turns 31 into 00000000-0000-4000-8000-000000000031, so every id has the same length.
std::string numbered_uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// limit_text calls this again for each size it tries. The fields set here come from constants and
// loop indexes, so one more error changes nothing else in them.
Store store_with(std::size_t owners_per_target, std::size_t errors) {
    Store store = new_cache_clear_store("S-1-5-21-1000-2000-3000-1001");
    store.state_revision = 41;
    StoredOperation op;
    op.id = kOperationId;
    op.owner = ProcessOwner{{}, 2048, 133580000000000001ull};
    op.started_at = "2024-05-01T09:07:09+00:00";
    op.updated_at = "2024-05-01T10:07:09.250+00:00";
    for (std::size_t i = 0; i < errors; ++i) {
        op.auth_errors.push_back("credential \"auth-state\" could not be removed: access denied (" + std::to_string(i) + ")");
    }
    // Copied in after the error loop, because errors added to op later would not reach the store.
    store.operation = op;
    for (int t = 0; t < 32; ++t) {
        RetiredTarget retired;
        retired.target = Target::generation(numbered_uuid(t));
        retired.identity = DirectoryIdentity{{}, 3405691582u, 0x0001000000000042ull + static_cast<unsigned>(t)};
        for (std::size_t o = 0; o < owners_per_target; ++o) {
            retired.owners.push_back(ProcessOwner{{}, static_cast<std::uint32_t>(4000 + o), 133580000000000000ull + o});
        }
        retired.operation_id = kOperationId;
        retired.attempts = 3;
        // The same instant as started_at above, in milliseconds since the Unix epoch.
        retired.next_eligible_at_ms = 1714554429000;
        retired.deferred_reason = "owner_alive";
        store.retired_targets.push_back(std::move(retired));
    }
    return store;
}

// The largest such store within the limit, its last error padded to the limit exactly.
const std::string& limit_text() {
    static const std::string text = [] {
        Store store = store_with(60, 0);
        // Tries one error more than the store has and stops when that would pass kLimit. Each try
        // serialises a whole store, and the static keeps this to once per process.
        while (store_with(60, store.operation->auth_errors.size() + 1).serialize().size() <= kLimit) {
            // The empty entry only raises the count that the next line reads; the rebuild replaces
            // it with a full error text.
            store.operation->auth_errors.push_back({});
            store = store_with(60, store.operation->auth_errors.size());
        }
        std::string written = store.serialize();
        // An x needs no escaping, so each adds one byte: 262,000 bytes written would get 144 of
        // them. back() needs an error to pad, so 60 owners per target must leave room for one.
        store.operation->auth_errors.back().append(kLimit - written.size(), 'x');
        return store.serialize();
    }();
    return text;
}

void BM_StrictRead(benchmark::State& state) {
    // Fetched before the loop so that building the text is not timed.
    const std::string& text = limit_text();
    for (auto _ : state) {
        auto store = Store::deserialize(text);
        if (!store) state.SkipWithError("the store does not read");
        benchmark::DoNotOptimize(store);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

// The gap to BM_BareParse is roughly the cost of turning a parsed value into a Store.
void BM_ValueParseAndFromValue(benchmark::State& state) {
    const std::string& text = limit_text();
    for (auto _ : state) {
        auto value = json::parse(text);
        auto store = Store::from_value(*value);
        if (!store) state.SkipWithError("the store does not read");
        benchmark::DoNotOptimize(store);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BareParse(benchmark::State& state) {
    const std::string& text = limit_text();
    for (auto _ : state) {
        auto value = json::parse(text);
        if (!value) state.SkipWithError("the text does not parse");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_StrictRead);
BENCHMARK(BM_ValueParseAndFromValue);
BENCHMARK(BM_BareParse);

}  // namespace

BENCHMARK_MAIN();
