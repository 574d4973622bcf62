// The live capture worker's CPU over 60 s against a quiet connected stand-in
// (the live capture probe as a child, its own rusage; goal: under 1 % of one
// core). The peers (the built host through the GUI stand-in, the stand-in
// kernel) come from the tests' end-to-end fixture; the figure is the child's,
// whose work is the product's worker. No timed assertion.
//
//   cmake --build build --target live_capture_worker_bench
//   tests/support/in_network_namespace build/bench/live_capture_worker_bench
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "services/runtime/runtime_host/end_to_end_fixture.h"

extern char** environ;

namespace {

using namespace pyrrox;
using Clock = std::chrono::steady_clock;

class LiveCaptureWorkerCpu : public runtime_host::end_to_end::EndToEnd {};

TEST_F(LiveCaptureWorkerCpu, AQuietConnectedKernelForSixtySeconds) {
    start();
    std::string probe = (runtime_host::end_to_end::build_dir() / "live_capture_probe").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& [name, value] : machine_.environment()) env_text.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(runtime_state::RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    std::string verb = "run", seconds = "60";
    char* args[] = {probe.data(), verb.data(), seconds.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, args, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
    std::printf("worker over %.1f s: %.3f s of CPU, %.2f %% of one core (goal < 1 %%)\n", wall, cpu, 100 * cpu / wall);
    ASSERT_EQ(command("disconnect"), "ok");
}

}  // namespace
