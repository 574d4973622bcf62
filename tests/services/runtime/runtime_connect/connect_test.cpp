// The connect flow on a temporary machine: the node, baseline, capture, DNS
// plan, routing rules, view, filter clean-up and kernel stand in through the
// operations table; the coordinator lock, the system proxy (on the simulated
// registry), the intent checks, the checked writes and the trace are real. An
// intent staged by the test while the kernel starts or between the two writes
// supersedes the connect.
#include "services/runtime/runtime_connect/connect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/runtime/runtime_connect/active_node.h"
#include "services/runtime/runtime_host/error_cleanup.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/network/system_proxy/internet_settings.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_connect {
namespace {

using namespace std::chrono_literals;
using namespace runtime_state_store::testing_support;
namespace pv = system_proxy::proxy_values;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

constexpr std::uint64_t kConnectRevision = 5;

class Connect : public StateMachine {
protected:
    void SetUp() override {
        pv::set_user_values();
        user_proxy_ = system_proxy::read_system_proxy_settings().value();
        stage_intent(kConnectRevision);
        write_text(paths().snapshot, sample_snapshot(kConnectRevision - 1).to_file_text());
        reload();
        ASSERT_TRUE(runtime_state_store::begin_runtime_attempt(state_,
                                                               runtime_state_store::RuntimeAttemptStart::Connect,
                                                               runtime_publication::runtime_attempt_hooks(), time_));

        node_.id = "node-a";
        node_.name = "Node A";
        node_.url = "vless://0b5c4a52-3d1e-4f6a-9a4b-1c2d3e4f5a6b@127.0.0.1:443";
        node_.ip_strategy = runtime_state::IpStrategy::Ipv4;
        snapshot_.interface_index = 7;
        snapshot_.interface_alias = "Ethernet";
        snapshot_.local_ipv4 = "192.168.1.20";
        snapshot_.next_hop = "192.168.1.1";
        snapshot_.dns_servers = {"192.168.1.1"};
        snapshot_.captured_at = "2025-03-04T05:06:07+00:00";

        ops_ = real_connect_ops();
        ops_.clock = &time_;
        ops_.verify_active_node = [this](const PersistedRuntimeState&) -> Result<runtime_state::ProxyNode> {
            if (refusal_) return fail(*refusal_);
            return node_;
        };
        ops_.prepare_baseline = [this](kernel_process::KernelProcessState&, const BaselineRequest& request) {
            EXPECT_EQ(request.node.id, "node-a");
            PreparedBaseline prepared;
            prepared.verification.path = "normal-readback";
            prepared.verification.pre_dns_cleanup_ms = 20;
            prepared.verification.baseline_check_ms = 30;
            prepared.intent_revision = kConnectRevision;
            prepared.cleanup_finished_at = "2025-03-04T05:06:08+00:00";
            return Result<PreparedBaseline>(prepared);
        };
        ops_.capture_base_network = [this](bool check_ipv6) -> Result<runtime_state::BaseNetworkSnapshot> {
            checked_ipv6_ = check_ipv6;
            if (capture_error_) return fail(*capture_error_);
            return snapshot_;
        };
        ops_.plan_node_connect_dns = [this](PersistedRuntimeState& state, const runtime_state::ProxyNode&,
                                            const std::optional<runtime_state::BaseNetworkSnapshot>& base,
                                            runtime_state::IpStrategy, const std::optional<std::string>& cleanup_at,
                                            bool captured) -> Result<void> {
            planned_with_ = {base.has_value(), captured, cleanup_at.value_or("")};
            state.node_connect_state.pinned_endpoint_ip = "127.0.0.1";
            return success();
        };
        ops_.apply_routing_rules = [](PersistedRuntimeState& state, const std::optional<platform::Path>&) {
            state.routing_rule_state.compiled_rule_count = 3;
            return success();
        };
        ops_.build_runtime_view = [this](const PersistedRuntimeState& state) -> Result<runtime_state::RuntimeView> {
            runtime_state::RuntimeView view;
            view.proxy_type = state.proxy_type;
            view.proxy_mode = state.proxy_mode;
            view.kill_switch_enabled = state.kill_switch_enabled;
            view.active_node_id = state.active_node_id;
            view.nodes = {node_};
            view.node_connect_state = state.node_connect_state;
            return view;
        };
        ops_.suppress_network_observation = [](std::string_view) {};
        ops_.clear_wfp_policy_with_leases = [this] {
            cleared_.push_back("wfp");
            return success();
        };
        ops_.clear_kill_switch = [this] {
            cleared_.push_back("kill-switch");
            return success();
        };
        ops_.start_kernel = [this](kernel_process::KernelProcessState&,
                                   const kernel_launch::KernelStartRequest& request,
                                   const std::optional<platform::Path>&,
                                   std::uint64_t revision) -> Result<kernel_launch::KernelStartResult> {
            ++kernel_starts_;
            started_with_target_ = request.program_policy_target;
            EXPECT_EQ(revision, kConnectRevision);
            EXPECT_EQ(request.permit_revision, kConnectRevision);
            EXPECT_EQ(request.pinned_endpoint_ip, "127.0.0.1");
            time_.advance(400ms);
            if (on_kernel_start) on_kernel_start();
            kernel_launch::KernelStartResult result;
            result.startup_timing.ports_ready_ms = 250;
            result.startup_timing.ipv6_route_failure_reason = "no ipv6 default route";
            return result;
        };
        ops_.stop_kernel = [this](kernel_process::KernelProcessState&) {
            ++kernel_stops_;
            return success();
        };
        // The process's own sampler would outlive the test and its machine.
        ops_.start_traffic_statistics = [this] { ++traffic_starts_; };
        ops_.write_state = [this](const PersistedRuntimeState& state) {
            auto written = runtime_publication::write_runtime_state_checked(state, time_, time_);
            if (written && on_write) on_write();
            return written;
        };
        capture_.clear();
    }

    void stage_intent(std::uint64_t revision, ProxyType type = ProxyType::Proxy, bool kill_switch = false) {
        auto intent = sample_intent(revision);
        intent.proxy_type = type;
        intent.kill_switch_enabled = kill_switch;
        write_text(paths().intent, intent.to_file_text());
    }
    void reload() {
        auto loaded = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(loaded) << loaded.error();
        state_ = std::move(loaded).value();
    }
    Result<ConnectedRuntime> connect() { return run_runtime_connect(kernel_, state_, ConnectRequest{}, ops_); }
    runtime_state::RuntimeSnapshotV2 snapshot_on_disk() {
        return runtime_state::RuntimeSnapshotV2::deserialize(read_text(paths().snapshot)).value();
    }
    bool proxy_is_managed() {
        return system_proxy::is_managed_proxy_active(system_proxy::read_system_proxy_settings().value());
    }
    int stage_index(const std::string& stage) const {
        const auto stages = capture_.trace_stages();
        for (std::size_t i = 0; i < stages.size(); ++i) {
            if (stages[i] == stage) return static_cast<int>(i);
        }
        return -1;
    }

    struct Planned {
        bool with_snapshot = false;
        bool captured = false;
        std::string cleanup_at;
    };
    testing::FakeTime time_;
    PersistedRuntimeState state_;
    kernel_process::KernelProcessState kernel_;
    ConnectOps ops_;
    runtime_state::ProxyNode node_;
    runtime_state::BaseNetworkSnapshot snapshot_;
    system_proxy::SystemProxyState user_proxy_;
    std::optional<std::string> refusal_, capture_error_;
    std::optional<bool> checked_ipv6_;
    Planned planned_with_;
    std::vector<std::string> cleared_;
    AttemptEventCapture capture_;
    int kernel_starts_ = 0, kernel_stops_ = 0, traffic_starts_ = 0;
    std::optional<runtime_state::ProgramPolicyTarget> started_with_target_;
    std::function<void()> on_kernel_start, on_write;
};

// The kernel is started with the policy target the boundary check passed,
// even when the intent file holds another at the same revision by then.
TEST_F(Connect, TheKernelStartsWithTheCheckedPolicyTarget) {
    runtime_state::ProgramPolicyTarget checked;
    checked.policy_ref = "e9cbbb52-484e-5e76-98d4-405abe944101";
    checked.policy_hash = std::string(64, 'a');
    checked.payload_hash = std::string(64, 'b');
    checked.operation_id = "6f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90";
    state_.program_policy_target = checked;
    ops_.verify_active_node = [this](const PersistedRuntimeState& state) -> Result<runtime_state::ProxyNode> {
        // Checked, and then the file is rewritten at the same revision.
        EXPECT_EQ(state.program_policy_target, state_.program_policy_target);
        auto intent = runtime_state::RuntimeIntentV2::deserialize(read_text(paths().intent)).value();
        intent.program_policy_target = state_.program_policy_target;
        intent.program_policy_target->policy_ref = "urn:uuid:" + intent.program_policy_target->policy_ref;
        write_text(paths().intent, intent.to_file_text());
        return node_;
    };
    ASSERT_TRUE(connect());
    ASSERT_EQ(kernel_starts_, 1);
    EXPECT_EQ(started_with_target_, checked);
}

// A node list refresh between the node's check and the runtime view moved the
// node to another server: the kernel is started from the view, and the
// connect answers the node as the kernel took it.
TEST_F(Connect, AnswersTheActiveNodeAsTheKernelWasStartedWithIt) {
    runtime_state::ProxyNode moved = node_;
    moved.url = "vless://0b5c4a52-3d1e-4f6a-9a4b-1c2d3e4f5a6b@127.0.0.2:8443";
    const auto view_of = ops_.build_runtime_view;
    ops_.build_runtime_view = [&](const PersistedRuntimeState& state) -> Result<runtime_state::RuntimeView> {
        auto view = view_of(state);
        if (view) view->nodes = {moved};
        return view;
    };
    std::vector<runtime_state::ProxyNode> started_with;
    const auto start = ops_.start_kernel;
    ops_.start_kernel = [&](kernel_process::KernelProcessState& kernel, const kernel_launch::KernelStartRequest& request,
                            const std::optional<platform::Path>& dir, std::uint64_t revision) {
        started_with = request.nodes;
        return start(kernel, request, dir, revision);
    };
    auto connected = connect();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(started_with, std::vector<runtime_state::ProxyNode>{moved});
    EXPECT_EQ(connected->node, moved);
}

TEST_F(Connect, ProxyConnectsAtTheTargetRevisionWithTheManagedProxy) {
    auto connected = connect();
    ASSERT_TRUE(connected) << connected.error();

    EXPECT_TRUE(proxy_is_managed());
    EXPECT_EQ(kernel_stops_, 0);
    EXPECT_EQ(traffic_starts_, 1);
    const auto written = snapshot_on_disk();
    EXPECT_EQ(written.applied_intent_revision, kConnectRevision);
    EXPECT_EQ(written.runtime_status, RuntimeStatus::Connected);
    EXPECT_TRUE(written.session_active);
    EXPECT_EQ(written.last_transition_reason, "runtime transport ready; Kernel, ports and system proxy are ready");
    EXPECT_EQ(written.base_network, snapshot_);
    EXPECT_EQ(written.session_baseline, snapshot_);
    EXPECT_EQ(written.ipv6_egress_state.network_signature, runtime_state::compute_network_signature(snapshot_));
    EXPECT_EQ(written.routing_rule_state.compiled_rule_count, 3u);
    EXPECT_EQ(cleared_, std::vector<std::string>{"kill-switch"});
    EXPECT_EQ(checked_ipv6_, false);  // an IPv4 node in proxy mode
    EXPECT_TRUE(planned_with_.with_snapshot && planned_with_.captured);
    EXPECT_EQ(planned_with_.cleanup_at, "2025-03-04T05:06:08+00:00");

    ASSERT_TRUE(written.startup_timing.has_value());
    const auto& timing = *written.startup_timing;
    EXPECT_EQ(timing.pre_dns_cleanup_ms, 20u);
    EXPECT_EQ(timing.baseline_check_ms, 30u);  // no wait for the lock on the fake clock
    EXPECT_EQ(timing.ports_ready_ms, 250u);
    EXPECT_EQ(timing.total_connect_ms, 400u);
    EXPECT_FALSE(timing.ipv6_route_failure_reason.has_value());

    const std::vector<std::string> order = {"base-network:ok",     "ip-strategy:ok", "dns-plan:ok",
                                            "routing-rules:ok",    "kill-switch:ok", "system-proxy:ok",
                                            "runtime-connected:ok"};
    int last = -1;
    for (const auto& stage : order) {
        const int at = stage_index(stage);
        EXPECT_GT(at, last) << stage;
        last = at;
    }
}

TEST_F(Connect, AnIntentStagedWhileTheKernelStartsStopsItAndGivesTheProxyBack) {
    on_kernel_start = [this] { stage_intent(kConnectRevision + 1); };
    auto connected = connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "__runtime_intent_changed__");
    EXPECT_EQ(kernel_stops_, 1);
    EXPECT_FALSE(proxy_is_managed());
    EXPECT_EQ(system_proxy::read_system_proxy_settings().value(), user_proxy_);
    EXPECT_NE(state_.runtime_status, RuntimeStatus::Error);
    EXPECT_NE(state_.runtime_status, RuntimeStatus::Connected);
    EXPECT_EQ(snapshot_on_disk().applied_intent_revision, kConnectRevision);  // the attempt's begin, nothing later
    EXPECT_NE(snapshot_on_disk().runtime_status, RuntimeStatus::Connected);
}

TEST_F(Connect, AnIntentStagedBetweenTheWritesLeavesConnectedOnDiskButStopsTheKernel) {
    on_write = [this] {
        on_write = nullptr;
        stage_intent(kConnectRevision + 1);
    };
    auto connected = connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "__runtime_intent_changed__");
    EXPECT_EQ(kernel_stops_, 1);
    EXPECT_FALSE(proxy_is_managed());
    const auto written = snapshot_on_disk();
    EXPECT_EQ(written.runtime_status, RuntimeStatus::Connected);
    EXPECT_EQ(written.applied_intent_revision, kConnectRevision);
}

TEST_F(Connect, ARefusedIntentStartsNoKernel) {
    refusal_ = "runtime intent refused: programPolicyTarget.policyRef: not the lower-case hyphenated form";
    auto connected = connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), *refusal_);
    EXPECT_EQ(kernel_starts_, 0);
    EXPECT_TRUE(cleared_.empty());
    EXPECT_FALSE(proxy_is_managed());
}

TEST_F(Connect, AFailedProxyApplyStopsTheKernel) {
    ops_.apply_system_proxy = [](std::uint64_t) -> Result<system_proxy::SystemProxyApplyOutcome> {
        return fail("apply managed system proxy failed: access denied (os error 5)");
    };
    auto connected = connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              "system proxy apply failed: apply managed system proxy failed: access denied (os error 5)");
    EXPECT_EQ(kernel_stops_, 1);
    EXPECT_GE(stage_index("system-proxy:error"), 0);
    EXPECT_NE(state_.runtime_status, RuntimeStatus::Connected);
}

TEST_F(Connect, ACaptureFailureIsLimitedForProxyAndFatalForTun) {
    capture_error_ = "base network snapshot failed via native api; diagnostics=";
    ASSERT_TRUE(connect());
    EXPECT_GE(stage_index("base-network:limited"), 0);
    EXPECT_FALSE(state_.base_network.has_value());
    EXPECT_FALSE(state_.session_baseline.has_value());
    EXPECT_FALSE(state_.ipv6_egress_state.network_signature.has_value());
    EXPECT_FALSE(planned_with_.with_snapshot || planned_with_.captured);

    stage_intent(kConnectRevision + 1, ProxyType::Tun);
    reload();
    state_.proxy_mode = runtime_state::ProxyMode::Global;
    capture_.clear();
    auto connected = connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), *capture_error_);
    EXPECT_EQ(checked_ipv6_, true);  // TUN in global mode asks for IPv6
    EXPECT_EQ(stage_index("base-network:limited"), -1);
}

TEST_F(Connect, TunSkipsTheSystemProxyAndTheKillSwitchClearsThroughTheFilterLease) {
    stage_intent(kConnectRevision, ProxyType::Tun, true);
    reload();
    auto connected = connect();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_GE(stage_index("system-proxy:skipped"), 0);
    EXPECT_FALSE(proxy_is_managed());
    EXPECT_EQ(cleared_, std::vector<std::string>{"wfp"});
    EXPECT_EQ(snapshot_on_disk().last_transition_reason,
              "runtime transport ready; Kernel, ports, TUN and routes are ready");
}

TEST_F(Connect, AFailingStageEndsTheFlowWithItsText) {
    ops_.apply_routing_rules = [](PersistedRuntimeState&, const std::optional<platform::Path>&) -> Result<void> {
        return fail("routing rules download failed");
    };
    auto connected = connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "routing rules download failed");
    EXPECT_EQ(kernel_starts_, 0);
    EXPECT_EQ(stage_index("routing-rules:ok"), -1);
}

// The intent and the sealed node are the user's files: each shape the GUI never
// writes is refused by the real node verification, no kernel starts, and the
// main loop's error clean-up then leaves the snapshot in error with the text.
TEST_F(Connect, RefusedIntentsAndNodesStartNoKernelAndEndInError) {
    struct Case {
        std::string name;
        std::string policy_ref;  // empty: no program policy target
        std::string node_id = "node-a";
        std::string node_name = "Node A";
        std::string refused_field;
    };
    const std::string uuid = "0b5c4a52-3d1e-4f6a-9a4b-1c2d3e4f5a6b";
    const std::vector<Case> cases = {
        {"braced policy", "{" + uuid + "}", "node-a", "Node A", "programPolicyTarget.policyRef"},
        {"urn policy", "urn:uuid:" + uuid, "node-a", "Node A", "programPolicyTarget.policyRef"},
        {"policy climbing out", "..\\..\\" + uuid.substr(6), "node-a", "Node A", "programPolicyTarget.policyRef"},
        {"300-byte node id", "", std::string(300, 'n'), "Node A", "activeNodeId"},
        {"control character in the name", "", "node-a", "Node\x01A", "node.name"},
    };
    ops_.verify_active_node = [](const PersistedRuntimeState& state) { return verify_active_node(state); };
    std::uint64_t revision = kConnectRevision;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++revision;
        auto intent = sample_intent(revision);
        intent.active_node_id = c.node_id;
        if (!c.policy_ref.empty()) {
            runtime_state::ProgramPolicyTarget target;
            target.policy_ref = c.policy_ref;
            target.policy_hash = std::string(64, 'a');
            target.payload_hash = std::string(64, 'b');
            target.operation_id = "op-1";
            intent.program_policy_target = target;
        }
        write_text(paths().intent, intent.to_file_text());
        runtime_state::ProxyNode sealed = node_;
        sealed.id = c.node_id;
        sealed.name = c.node_name;
        sealed_store::clear_active_node_context_cache();
        ASSERT_TRUE(sealed_store::persist_active_node_context(sealed));
        reload();
        kernel_starts_ = 0;

        auto connected = connect();
        ASSERT_FALSE(connected);
        EXPECT_TRUE(connected.error().starts_with("runtime intent refused: " + c.refused_field + ": "))
            << connected.error();
        EXPECT_EQ(kernel_starts_, 0);

        runtime_host::ErrorCleanupContext cleanup;
        cleanup.clock = &time_;
        cleanup.sleeper = &time_;
        cleanup.stop_kernel = [](kernel_process::KernelProcessState&) { return success(); };
        cleanup.probe_wfp = [] {
            return Result<kill_switch_cleanup::WfpPolicyPresence>(kill_switch_cleanup::WfpPolicyPresence{});
        };
        ASSERT_TRUE(runtime_host::cleanup_runtime_after_error(kernel_, state_, connected.error(), cleanup));
        const auto written = snapshot_on_disk();
        EXPECT_EQ(written.runtime_status, RuntimeStatus::Error);
        EXPECT_EQ(written.failure_reason, connected.error());
    }
    sealed_store::clear_active_node_context_cache();
}

// The production flow's identity for "validation.runtime.ready" is the
// validation evidence of the moment: on a machine without state files, its
// not-observable shape, never a failure.
TEST(ConnectOps, TheRuntimeIdentityIsTheValidationEvidence) {
    testing::TempMachine machine;
    auto identity = real_connect_ops().collect_validation_evidence();
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->dump(), R"({"available":false,"ready":false,"reason":"snapshot-unavailable"})");
}

}  // namespace
}  // namespace pyrrox::runtime_connect
