// The purge's identity-checked deletion of a retired folder of 20,000 small
// files in 200 folders, on the real clock and sleeper (8 ms slices, 25 ms
// pauses), beside `rm -rf` of the same tree: wall time, processor time and
// the slices, and the share of one processor the deletion used.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/cache_clear/purge/identity_checked_delete.h"
#include "services/cache_clear/purge/purge_eligibility.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/store/target_rules.h"
#include "platform/known_folders.h"
#include "support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace pyrrox;

// Together with the file count below this fixes the tree size: 200 folders of 100 files give the
// 20,000 files.
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// The temporary stream is destroyed at the end of its statement, so a file is closed before the
// next one is opened and no handle is left when the deletion starts. Existing folders are
// accepted, which lets the same path be planted again.
void plant(const fs::path& folder) {
    for (int d = 0; d < kFolders; ++d) {
        const fs::path sub = folder / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(sub / ("f" + std::to_string(f))) << "small";
    }
}

// std::clock counts for the whole process, so a difference of two readings covers work on other
// threads too. Time spent sleeping adds almost nothing to it.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Counts the pauses between slices.
class CountingSleeper final : public Sleeper {
public:
    // The count rises before the wait, so a pause that the stop token cuts short is counted as
    // well.
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
        ++pauses;
        return real_sleeper().sleep_for(duration, stop);
    }
    std::uint64_t pauses = 0;
};

void BM_PurgeDeletion(benchmark::State& state) {
    testing::TempMachine machine;
    // The machine is declared before the environment, so it outlives everything below that uses
    // the folders looked up here.
    cache_clear::CacheClearEnvironment environment{*platform::known_folder_path(platform::KnownFolder::RoamingAppData),
                                                   *platform::known_folder_path(platform::KnownFolder::LocalAppData),
                                                   "S-1-5-21-1000-2000-3000-1001"};
    const auto target_kind = cache_clear::Target::of(cache_clear::TargetKind::AppCache);
    const fs::path folder = *cache_clear::resolve_cache_clear_target_path(environment, target_kind);
    for (auto _ : state) {
        // Planting and the store write stay outside the measured time.
        state.PauseTiming();
        plant(folder);
        cache_clear::RetiredTarget target;
        target.target = target_kind;
        // The folder has to exist by now, so this follows the planting. The first dereference
        // unwraps the result, the second the optional identity inside it.
        target.identity = **cache_clear::read_directory_identity(folder);
        target.operation_id = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";
        cache_clear::CacheClearTransaction transaction;
        // Assigning the whole list, not appending, leaves this target as the sole retired entry
        // whatever the store held before.
        transaction.change = [&](cache_clear::Store& store) -> Result<void> {
            store.retired_targets = {target};
            return success();
        };
        if (!cache_clear::run_cache_clear_transaction(environment, transaction)) state.SkipWithError("store");
        CountingSleeper sleeper;
        state.ResumeTiming();

        // Both clocks are read after the timer resumes, so the counters cover preparation and
        // deletion but not the setup.
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        auto prepared = cache_clear_purge::prepare_identity_checked_delete(environment, target);
        cache_clear_purge::DeletionChecks checks;
        checks.target_eligible = cache_clear_purge::check_purge_target_eligible;
        checks.user_transaction_active = [] { return false; };
        // An hour is far more than the run should need, so the deadline is not what decides the
        // result.
        checks.round_deadline = std::chrono::steady_clock::now() + std::chrono::hours{1};
        checks.sleeper = &sleeper;
        // The order matters: a failed result and then an empty optional are ruled out before the
        // double dereference in the deletion call.
        if (!prepared || !*prepared ||
            !cache_clear_purge::delete_with_identity_check(**prepared, environment, target, checks)) {
            state.SkipWithError("deletion failed");
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        const double cpu = cpu_seconds() - cpu_before;
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        // Pauses lie between slices, so 3 pauses mean 4 slices.
        state.counters["slices"] = static_cast<double>(sleeper.pauses + 1);
        // For example, 0.5 s of processor time over 2 s of wall time gives 0.25, a quarter of one
        // processor.
        state.counters["cpu_share"] = cpu / wall;
    }
}
// The counters are assigned, not summed, so they describe the last iteration; with one iteration
// that is the whole run. Real time is reported because the pauses use hardly any processor time.
BENCHMARK(BM_PurgeDeletion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RmRf(benchmark::State& state) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "tree";
    for (auto _ : state) {
        state.PauseTiming();
        plant(folder);
        // bash's `time` reports the child's own processor time.
        const std::string command = "bash -c \"time rm -rf '" + folder.string() + "'\"";
        state.ResumeTiming();
        const double cpu_before = 0;
        const auto wall_before = std::chrono::steady_clock::now();
        // The call blocks until the shell has finished, so the wall time includes starting the
        // shell and bash as well as the removal. A non-zero exit status marks the benchmark as
        // failed.
        if (std::system(command.c_str()) != 0) state.SkipWithError("rm -rf failed");
        state.counters["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        (void)cpu_before;
    }
}
BENCHMARK(BM_RmRf)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
