// The emitter against the built runtime host: the GUI stand-in seals a node and
// stages a proxy connect, the host brings the stand-in kernel up, and an
// emitter thread of this process, reading the same machine, tells the page of
// each step until the runtime is connected with both local ports ready.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_state_emitter {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHostedNodeUuid = "11111111-2222-3333-4444-555555555555";

// The running application as the emitter sees it, with the window closed by
// the test; emissions may arrive while the test reads them.
class LiveEmitterHost final : public RuntimeStateEmitterHost, public startup_recovery_run::ApplicationEventSink {
public:
    bool main_window_exists() override { return window_open.load(); }
    runtime_state::SharedState* shared_state() override { return &shared; }
    kernel_process::KernelProcessState* kernel_process_state() override { return &kernel; }
    startup_recovery_run::ApplicationEventSink& events() override { return *this; }
    Result<void> emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        if (event == kRuntimeStateUpdatedEvent) payloads.emplace_back(payload);
        return success();
    }
    std::vector<std::string> emitted() {
        std::lock_guard lock(mutex);
        return payloads;
    }

    std::atomic<bool> window_open{true};
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState kernel;
    std::mutex mutex;
    std::vector<std::string> payloads;
};

TEST(RuntimeStateEmitterWithHost, FollowsAProxyConnectToConnectedWithTheLocalPortsReady) {
    testing::TempMachine machine;
    system_proxy::proxy_values::set_user_values();
    const std::filesystem::path build = std::filesystem::path(testing::pyrrox_executable()).parent_path();
    testing::PipedProcess gui((build / "gui_standin").string(), {}, machine.elevated_environment());

    LiveEmitterHost host;
    std::thread emitter([&] { run_runtime_state_emitter(host, system_clock(), real_sleeper()); });
    auto connected = [](const nlohmann::json& payload) {
        return payload["runtimeStatus"] == "connected" && payload["proxyHealth"]["portsReady"] == true;
    };
    gui.write_line(std::string("connect proxy global vless://") + kHostedNodeUuid +
                   "@127.0.0.1:443?security=none#stand-in");
    EXPECT_EQ(gui.read_line(), "ok");
    const bool reached = testing::wait_until(
        [&] {
            auto payloads = host.emitted();
            return !payloads.empty() && connected(nlohmann::json::parse(payloads.back()));
        },
        std::chrono::seconds(90));
    // Closing the window ends the thread at its next pass.
    host.window_open = false;
    emitter.join();

    const auto payloads = host.emitted();
    ASSERT_TRUE(reached) << (payloads.empty() ? "nothing emitted" : payloads.back());
    ASSERT_GE(payloads.size(), 2u);
    // The first emission is the state before the host applied anything; the
    // last one connected. Each emission differs from the one before it in what
    // the page shows: one emission per change.
    EXPECT_FALSE(connected(nlohmann::json::parse(payloads.front())));
    std::string previous;
    for (const auto& text : payloads) {
        auto view = runtime_state::RuntimeView::deserialize(text);
        ASSERT_TRUE(view) << view.error();
        const std::string signature = runtime_state_change_signature(*view);
        EXPECT_NE(signature, previous) << text;
        previous = signature;
        // The sealed node with its share link is in the view; never on the page.
        EXPECT_EQ(text.find(kHostedNodeUuid), std::string::npos);
    }
    auto last = nlohmann::json::parse(payloads.back());
    EXPECT_EQ(last["proxyType"], "proxy");
    EXPECT_EQ(last["intentRevision"], last["appliedIntentRevision"]);
    ASSERT_EQ(last["nodes"].size(), 1u);
    EXPECT_TRUE(last["nodes"][0]["id"].get<std::string>().starts_with("standin-"));

    // The stand-in ends; the host finds its parent gone and stops the runtime.
    gui.write_line("exit");
    EXPECT_EQ(gui.finish(), 0);
    EXPECT_TRUE(testing::wait_until(
        [] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(testing::wait_until([] { return !testing::port_accepts(22108) && !testing::port_accepts(22109); }));
}

}  // namespace
}  // namespace pyrrox::runtime_state_emitter
