// A proxy connect end to end with the built stand-in kernel on the fixed local
// ports: the real capture, DNS plan, routing rules, kill-switch clean-up,
// kernel start, system proxy, checks and writes. Only the sealed node (the
// test seals none), the baseline (a whole startup recovery) and the start of
// the process's traffic sampler (whose thread would outlive the test) stand in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/runtime/runtime_connect/connect.h"
#include "services/runtime/runtime_connect/host_runtime_view.h"
#include "services/runtime/runtime_host/kernel_stop.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/transaction.h"
#include "support/build_paths.h"

namespace pyrrox::runtime_connect {
namespace {

using namespace runtime_state_store::testing_support;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

const platform::Path kBuiltKernelRoot = testing::build_dir();
constexpr std::uint64_t kKernelRevision = 6;

class ConnectWithKernel : public StateMachine {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        auto intent = sample_intent(kKernelRevision);
        intent.proxy_type = runtime_state::ProxyType::Proxy;
        intent.proxy_mode = runtime_state::ProxyMode::Global;
        write_text(paths().intent, intent.to_file_text());
        write_text(paths().snapshot, sample_snapshot(kKernelRevision - 1).to_file_text());
        auto loaded = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(loaded) << loaded.error();
        state_ = std::move(loaded).value();
        ASSERT_TRUE(runtime_state_store::begin_runtime_attempt(
            state_, runtime_state_store::RuntimeAttemptStart::Connect, runtime_publication::runtime_attempt_hooks()));

        node_.id = "node-a";
        node_.name = "Loopback VLESS";
        node_.url = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:1?type=tcp&security=none#Loopback";
        node_.valid = true;
        ops_ = real_connect_ops();
        ops_.verify_active_node = [this](const PersistedRuntimeState&) {
            return Result<runtime_state::ProxyNode>(node_);
        };
        ops_.build_runtime_view = [this](const PersistedRuntimeState& state) {
            return Result<runtime_state::RuntimeView>(
                build_host_runtime_view(state, build_host_device_info(), {node_}));
        };
        ops_.prepare_baseline = [](kernel_process::KernelProcessState&, const BaselineRequest& request) {
            PreparedBaseline prepared;
            prepared.verification.path = "normal-readback";
            prepared.intent_revision = request.state.intent_revision;
            prepared.cleanup_finished_at = "2025-03-04T05:06:08+00:00";
            return Result<PreparedBaseline>(prepared);
        };
        ops_.start_traffic_statistics = [this] { ++traffic_starts_; };
        capture_.clear();
    }
    void TearDown() override {
        EXPECT_TRUE(runtime_host::stop_kernel_process(kernel_));
        EXPECT_TRUE(system_proxy::restore_system_proxy());
    }

    PersistedRuntimeState state_;
    kernel_process::KernelProcessState kernel_;
    runtime_state::ProxyNode node_;
    ConnectOps ops_;
    AttemptEventCapture capture_;
    int traffic_starts_ = 0;
};

TEST_F(ConnectWithKernel, ProxyModeIsConnectedAtTheTargetRevisionBehindTheManagedProxy) {
    ConnectRequest request;
    request.resource_dir = kBuiltKernelRoot;
    auto connected = run_runtime_connect(kernel_, state_, request, ops_);
    ASSERT_TRUE(connected) << connected.error();

    auto written = runtime_state::RuntimeSnapshotV2::deserialize(read_text(paths().snapshot));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->applied_intent_revision, kKernelRevision);
    EXPECT_EQ(written->runtime_status, RuntimeStatus::Connected);
    EXPECT_TRUE(written->session_active);
    EXPECT_EQ(traffic_starts_, 1);
    ASSERT_TRUE(written->startup_timing.has_value());
    EXPECT_TRUE(written->startup_timing->config_check_ms.has_value());
    EXPECT_GE(written->startup_timing->total_connect_ms, written->startup_timing->ports_ready_ms);

    // The user's values gave way to the kernel's HTTP listener.
    auto proxy = system_proxy::read_system_proxy_settings();
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_TRUE(system_proxy::is_managed_proxy_active(*proxy));
    EXPECT_EQ(proxy->server, "127.0.0.1:22109");
    auto status = kernel_process::read_kernel_process_state(kernel_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->health.process_running);
    EXPECT_TRUE(status->health.ports_ready);

    // The host's stages in order, the kernel's own inside them.
    const std::vector<std::string> order = {"base-network",  "ip-strategy",  "dns-plan",
                                            "routing-rules", "kill-switch",  "sing-box-start",
                                            "ports-ready",   "system-proxy", "runtime-connected"};
    std::vector<std::string> stages;
    for (const auto& traced : capture_.trace_stages()) stages.push_back(traced.substr(0, traced.find(':')));
    auto at = stages.begin();
    for (const auto& stage : order) {
        at = std::find(at, stages.end(), stage);
        ASSERT_NE(at, stages.end()) << stage << " missing or out of order";
    }
}

}  // namespace
}  // namespace pyrrox::runtime_connect
