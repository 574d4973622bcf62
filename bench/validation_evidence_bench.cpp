// One collection of the validation evidence over four state files of just
// under 2 MiB each (intent read twice, snapshot, settings, saved program
// rules), beside five plain reads and parses of the same files. Runs on a
// temporary simulated machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "foundation/json/text_reader.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/sim/machine_store.h"
#include "services/recording/manual_diagnostics/validation_evidence.h"

namespace pyrrox::manual_diagnostics::evidence {
namespace {

// `record` with a member of many short texts, to just under 2 MiB.
std::string padded(const std::string& record) {
    // Drops the closing brace to add one more member, so the record must be an object with at
    // least one member and end exactly at its brace: {"revision":7} turns into
    // {"revision":7,"padding":[ first.
    std::string text = record.substr(0, record.size() - 1) + R"(,"padding":[)";
    // Carries its own trailing comma, so items can be appended without a separator.
    const std::string item = R"("edge.example.net/path/segment-0000",)";
    while (text.size() + item.size() + 4 < kMaxEvidenceFileBytes) text += item;
    // Overwrites the comma after the last item, which JSON would not accept before the bracket.
    // With the brace the text grows by just one byte, which the 4 spare bytes in the loop's test
    // cover.
    text.back() = ']';
    return text + "}";
}

// The benchmark that receives this removes root when its loop is done.
struct Files {
    std::filesystem::path root;
    std::vector<platform::Path> read_order;
};

Files lay_down() {
    Files files;
    // The process id keeps runs going on at the same time in separate folders.
    files.root = std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()));
    platform::sim::set_machine_root(files.root);
    if (!platform::sim::ensure_machine()) throw std::runtime_error("no simulated machine");
    const platform::Path client = *platform::known_folder_path(platform::KnownFolder::RoamingAppData) / "pyrrox-desktop";
    const std::pair<platform::Path, std::string> contents[] = {
        {client / "sing-box" / "runtime-intent.json",
         R"({"revision":7,"settingsRevision":3,"proxyMode":"rule","proxyType":"tun","desiredRunning":true})"},
        {client / "sing-box" / "runtime-snapshot.json",
         R"({"appliedIntentRevision":7,"sessionActive":true,"startedAt":"2025-03-04T05:06:07Z","runtimeStatus":"connected"})"},
        {client / "settings.json", R"({"revision":3,"settings":{"proxyMode":"rule","proxyType":"tun"}})"},
        {client / "program-routing" / "saved.json", R"({"snapshot":{"revision":2,"policyHash":"h1"}})"},
    };
    for (const auto& [path, record] : contents) {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(path, std::ios::binary) << padded(record);
    }
    // Entry 0, the intent, appears twice, so four files give five reads.
    files.read_order = {contents[0].first, contents[1].first, contents[2].first, contents[0].first,
                        contents[3].first};
    return files;
}

void BM_CollectEvidence(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count, so
    // each call lays down its own files and removes them, both outside the timed loop.
    const Files files = lay_down();
    for (auto _ : state) {
        auto evidence = collect_validation_evidence();
        // Stops the run when the evidence is not ready, so that no time is reported for a
        // collection that did not succeed.
        if (evidence["ready"] != true) throw std::runtime_error("not ready: " + evidence.dump());
        benchmark::DoNotOptimize(evidence);
    }
    std::filesystem::remove_all(files.root);
}

void BM_FivePlainReadsAndParses(benchmark::State& state) {
    // Uses the same files as the other benchmark, so the two figures can be compared directly.
    const Files files = lay_down();
    for (auto _ : state) {
        for (const auto& path : files.read_order) {
            auto text = platform::read_file(path);
            // The result holds either the text or an error, so it is checked before the parse
            // dereferences it.
            if (!text) throw std::runtime_error(text.error());
            auto value = json::parse(*text);
            // Marks the parsed value as used, so the compiler cannot drop the work being timed.
            benchmark::DoNotOptimize(value);
        }
    }
    std::filesystem::remove_all(files.root);
}

BENCHMARK(BM_CollectEvidence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FivePlainReadsAndParses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::manual_diagnostics::evidence

BENCHMARK_MAIN();
