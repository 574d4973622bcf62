// A synchronous command's round trip through `handle_invoke`: the name chosen
// from the table, the arguments read by their kinds, the states obtained, the
// body run and its answer handed to the responder, on the recording shell.
// The bodies are the built ones, so each figure includes its body's own work.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/dispatcher/dispatcher.h"
#include "app/main_window.h"
#include "support/fake_desktop_shell.h"

namespace {

using namespace pyrrox;
using nlohmann::json;

// Members are initialised in declaration order, and `app` is built from the shell, the states and
// both pools, so it must stay below them. The constructor body runs after that, so the five states
// are registered once `app` exists but before the first command is sent.
struct DispatchBench {
    DispatchBench() {
        states.manage(std::make_shared<runtime_state::SharedState>(runtime_state::RuntimeView{}), "SharedState");
        states.manage(std::make_shared<session_store::SessionState>(), "SessionState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        states.manage(std::make_shared<app::MainWindowShowState>(), "MainWindowShowState");
        states.manage(std::make_shared<commands::TrafficStatsState>(), "TrafficStatsState");
    }
    testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"bench-task", 2, 2, 2, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"bench-block", 2, 2, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
};

// One DispatchBench serves every iteration of a run, so building its pools and states is not
// timed, and whatever a command changes in the states is still there for the next round trip.
// Filling in the invocation, with its copy of `payload`, happens inside the loop and is part of
// the figure.
void run_round_trips(benchmark::State& state, const char* command, const json& payload) {
    DispatchBench bench;
    std::size_t answered = 0;
    for (auto _ : state) {
        platform::Invocation invocation;
        invocation.window_label = "main";
        invocation.page_url = "pyrrox-app://localhost/index.html";
        invocation.page_origin = "pyrrox-app://localhost";
        invocation.command = command;
        invocation.payload = payload;
        // The flag is dropped and only the body's length is added up, so a refused command would
        // be timed like an accepted one.
        invocation.responder = platform::InvokeResponder([&](bool, std::string body) {
            answered += body.size();
        });
        benchmark::DoNotOptimize(app::dispatcher::handle_invoke(bench.app, invocation));
    }
    benchmark::DoNotOptimize(answered);
}

void BM_GetSettingsNoArguments(benchmark::State& state) { run_round_trips(state, "get_settings", json::object()); }
// The revision sent stays 7 in every iteration, whatever the earlier round trips answered.
void BM_CommitSettingsTwoArguments(benchmark::State& state) {
    run_round_trips(state, "commit_settings",
                    json{{"expectedRevision", 7}, {"patch", {{"proxyMode", "rule"}, {"language", "EN"}}}});
}
void BM_OpenUrlWindowFiveArguments(benchmark::State& state) {
    run_round_trips(state, "open_url_window",
                    json{{"id", "help"}, {"url", "https://example.com/help"}, {"width", 800}, {"height", 600},
                         {"title", "Help"}});
}
// Same command as BM_CommitSettingsTwoArguments, but with a negative revision and an empty patch,
// so the two figures can be compared.
void BM_InvalidArgument(benchmark::State& state) {
    run_round_trips(state, "commit_settings", json{{"expectedRevision", -1}, {"patch", json::object()}});
}
// The name is written out here, not read from the table, so a command added after it there does
// not move this benchmark along.
void BM_LastNameOfTheTable(benchmark::State& state) {
    run_round_trips(state, "open_diagnostic_report", json{{"path", "C:\\report.json"}});
}

BENCHMARK(BM_GetSettingsNoArguments);
BENCHMARK(BM_CommitSettingsTwoArguments);
BENCHMARK(BM_OpenUrlWindowFiveArguments);
BENCHMARK(BM_InvalidArgument);
BENCHMARK(BM_LastNameOfTheTable);

}  // namespace

// Expands to `main`, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
