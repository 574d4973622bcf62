// The security gate on the built resource folder: a first call, which hashes
// the kernel, and a repeated call, which the cache answers from the kernel's
// file identity. Each first call runs on a fresh copy of the folder (copied
// outside the timing), so no cached digest can answer it. The built kernel is
// the stand-in (about 16 MB); the real one is larger, and hashing grows with it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "services/kernel/security_posture/security_posture.h"
#include "support/build_paths.h"

namespace {

using namespace pyrrox;
namespace fs = std::filesystem;

// A folder with a copy of the built "binaries", removed when dropped.
struct InstallationCopy {
    InstallationCopy() {
        static std::atomic<int> counter{0};
        root = fs::temp_directory_path() /
               ("pyrrox-posture-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root);
        fs::copy(testing::build_dir() / "binaries", root / "binaries", fs::copy_options::recursive);
    }
    ~InstallationCopy() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

void require_not_blocked(const fs::path& base) {
    auto verdict = security_posture::require_security_posture(base.string(), security_posture::kPostureDeadline);
    if (!verdict) throw std::runtime_error("the built folder's posture failed: " + verdict.error());
}

// One call per repetition, each on a copy of its own.
void BM_FirstCallHashesTheKernel(benchmark::State& state) {
    InstallationCopy copy;
    for (auto _ : state) require_not_blocked(copy.root);
}

void BM_RepeatedCallUsesTheCache(benchmark::State& state) {
    InstallationCopy copy;
    require_not_blocked(copy.root);
    for (auto _ : state) require_not_blocked(copy.root);
}

// Median of 20 calls each: one call per repetition.
BENCHMARK(BM_FirstCallHashesTheKernel)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedCallUsesTheCache)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
