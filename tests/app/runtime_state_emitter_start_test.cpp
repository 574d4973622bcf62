// The emitter as app set-up starts it, on the recording shell: its thread's
// name, the shell as its host (the window "main", the registered states, the
// application-wide event), its end once the main window is gone, and the stop
// that the process's exit asks of every emitter thread.
#include "app/startup/runtime_state_emitter_start.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_desktop_shell.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::app::startup {
namespace {

// A running application on the recording shell: a temporary machine, the
// registered states the emitter reads and the window "main".
struct EmitterStartApp {
    testing::TempMachine machine;
    testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 2, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 2, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};

    EmitterStartApp() {
        states.manage(shared, "SharedState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        platform::WindowSpec main_window;
        main_window.label = "main";
        EXPECT_TRUE(shell.create_window(main_window));
    }
};

TEST(RuntimeStateEmitterStart, RunsOnTheShellUntilTheMainWindowIsGone) {
    EmitterStartApp running;
    auto& shell = running.shell;
    auto& shared = running.shared;
    auto& app = running.app;
    runtime_state::ProxyNode node;
    node.id = "n1";
    node.name = "Node";
    node.url = "vless://11111111-2222-3333-4444-555555555555@198.51.100.7:443";
    (*shared->lock())->nodes = {node};

    std::mutex mutex;
    std::vector<std::string> heard;
    shell.listen_event("runtime-state-updated", [&](std::string_view, std::string_view payload) {
        std::lock_guard lock(mutex);
        heard.emplace_back(payload);
    });
    std::string thread_name;
    std::thread thread;
    ASSERT_TRUE(start_runtime_state_emitter(app, [&](std::string name, std::function<void()> body) {
        thread_name = std::move(name);
        thread = std::thread(std::move(body));
        return success();
    }));
    EXPECT_EQ(thread_name, "pyrrox-runtime-state-emitter");
    const bool emitted = testing::wait_until([&] {
        std::lock_guard lock(mutex);
        return !heard.empty();
    });
    ASSERT_TRUE(shell.destroy("main"));
    thread.join();  // at its next pass, at most one interval later

    ASSERT_TRUE(emitted);
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 1u);
    auto payload = nlohmann::json::parse(heard[0]);
    EXPECT_EQ(payload["runtimeStatus"], "off");
    ASSERT_EQ(payload["nodes"].size(), 1u);
    EXPECT_EQ(payload["nodes"][0]["id"], "n1");
    EXPECT_TRUE(payload["nodes"][0]["url"].is_null());
    // The emitter merged the machine's state into the registered shared state.
    EXPECT_EQ((*shared->lock())->intent_revision, payload["intentRevision"].get<std::uint64_t>());
}

TEST(RuntimeStateEmitterStart, StoppingEndsEveryThreadWhileTheWindowIsStillThere) {
    EmitterStartApp running;
    auto& shell = running.shell;
    auto& app = running.app;
    std::mutex mutex;
    int heard = 0;
    shell.listen_event("runtime-state-updated", [&](std::string_view, std::string_view) {
        std::lock_guard lock(mutex);
        ++heard;
    });
    auto heard_any = [&] {
        std::lock_guard lock(mutex);
        return heard > 0;
    };
    // Even a failed check ends the threads before what they use goes away.
    struct StopEmittersAtEnd {
        ~StopEmittersAtEnd() { (void)stop_runtime_state_emitters(std::chrono::seconds(5)); }
    } stop_at_end;

    // Two rounds: a stop leaves later starts working. The threads are the
    // process's own detached ones, as in the running client.
    for (int round = 0; round < 2; ++round) {
        {
            std::lock_guard lock(mutex);
            heard = 0;
        }
        ASSERT_TRUE(start_runtime_state_emitter(app));
        ASSERT_TRUE(start_runtime_state_emitter(app));
        ASSERT_TRUE(testing::wait_until(heard_any)) << "round " << round;
        // Each sleeps up to two seconds between passes: the stop cuts that
        // sleep short instead of waiting it out.
        EXPECT_TRUE(stop_runtime_state_emitters(std::chrono::milliseconds(1500))) << "round " << round;
    }
    EXPECT_TRUE(shell.window_exists("main"));
    EXPECT_TRUE(stop_runtime_state_emitters(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace pyrrox::app::startup
