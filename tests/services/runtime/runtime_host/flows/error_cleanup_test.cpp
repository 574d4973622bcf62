// The error clean-up on temporary machines as a table (the kernel stop and,
// where a row needs it, the filter probe stand in; the system proxy restore,
// the file removal, the trace and the checked write are real), the merge of
// its outcome, and the reconnect transitions with the events they report.
#include "services/runtime/runtime_host/error_cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/system_proxy/transaction.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_host {
namespace {

namespace fs = std::filesystem;
namespace pv = system_proxy::proxy_values;
using namespace runtime_state_store::testing_support;
using kill_switch_cleanup::WfpPolicyPresence;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

class Events : public StateMachine {
protected:
    // The diagnostic event of `key`, or the trace event of stage `stage`.
    const json::Value* event(std::string_view key) const { return capture_.first(key); }
    const json::Value* trace(std::string_view stage) const { return capture_.trace_event(stage); }

    testing::FakeTime time_;
    AttemptEventCapture capture_;
};

// Public, so that the table's rows can arrange the machine through it.
class ErrorCleanup : public Events {
public:
    void SetUp() override {
        Events::SetUp();
        pv::set_user_values();
        ASSERT_TRUE(system_proxy::apply_system_proxy(5));
        write_text(paths().intent, sample_intent(5).to_file_text());
        write_text(paths().snapshot, sample_snapshot(5).to_file_text());
        write_text(dir() / "sing-box-config.json", "{}");
        auto loaded = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(loaded) << loaded.error();
        state_ = std::move(loaded).value();
        // A reconnect under way: its attempt is open and its marker set.
        ASSERT_TRUE(runtime_state_store::begin_runtime_attempt(state_,
                                                               runtime_state_store::RuntimeAttemptStart::NetworkChange,
                                                               runtime_publication::runtime_attempt_hooks(), time_));
        state_.runtime_status = RuntimeStatus::Connecting;
        state_.network_change_reason = "gateway changed";
        state_.enforcement_state.routes_applied = true;
        state_.enforcement_state.ipv6_route_applied = true;
        context_.clock = &time_;
        context_.sleeper = &time_;
        context_.stop_kernel = [this](kernel_process::KernelProcessState&) { return kernel_outcome_; };
        context_.probe_wfp = [this] { return probe_; };
        capture_.clear();
    }

    void make_restore_fail() {
        auto lease = system_proxy::read_system_proxy_lease().value().value();
        lease.schema_version = 2;
        ASSERT_TRUE(system_proxy::write_system_proxy_lease(lease));
    }

    PersistedRuntimeState state_;
    ErrorCleanupContext context_;
    kernel_process::KernelProcessState kernel_;
    Result<void> kernel_outcome_ = success();
    Result<WfpPolicyPresence> probe_ = WfpPolicyPresence{};
};

TEST_F(ErrorCleanup, KernelStopFailureLeavesRoutesMarkerAndFiles) {
    kernel_outcome_ = fail("route cleanup incomplete: tun: busy");
    make_restore_fail();

    auto cleaned = cleanup_runtime_after_error(kernel_, state_, "connect failed", context_);
    ASSERT_FALSE(cleaned);
    const std::string failure = cleaned.error();
    EXPECT_TRUE(
        failure.starts_with("connect failed; runtime error route cleanup failed: route cleanup incomplete: "
                            "tun: busy; system proxy restore failed: "))
        << failure;
    EXPECT_EQ(state_.runtime_status, RuntimeStatus::Error);
    EXPECT_EQ(state_.failure_reason, failure);
    EXPECT_EQ(state_.enforcement_state.failure_reason, failure);
    EXPECT_TRUE(state_.enforcement_state.routes_applied);
    EXPECT_TRUE(state_.enforcement_state.ipv6_route_applied) << "nothing else changes";
    EXPECT_EQ(state_.network_change_reason, "gateway changed");
    EXPECT_TRUE(fs::exists(dir() / "sing-box-config.json"));
    EXPECT_EQ(runtime_state::RuntimeSnapshotV2::deserialize(read_text(paths().snapshot)).value().runtime_status,
              RuntimeStatus::Error);
    ASSERT_TRUE(event("runtime.reconnect.failed"));
    EXPECT_EQ((*event("runtime.reconnect.failed"))["error"], failure);
    EXPECT_FALSE(trace("runtime-error"));
    ASSERT_TRUE(trace("attempt"));
    EXPECT_EQ((*trace("attempt"))["status"], "error");
    EXPECT_EQ(merge_cleanup_failure("connect failed", cleaned), "connect failed; fatal cleanup failed: " + failure);
}

TEST_F(ErrorCleanup, FullCleanUpOutcomes) {
    struct Case {
        const char* name;
        std::function<void(ErrorCleanup&)> arrange;
        bool wfp_enabled;
        std::optional<std::string> restore_error_start;
        std::optional<std::string> result;  // none: success
    };
    WfpPolicyPresence provider_only;
    provider_only.provider_present = true;
    provider_only.sublayer_present = true;
    WfpPolicyPresence referenced;
    referenced.referenced_filter_count = 1;
    const Case cases[] = {
        {"clean", [](ErrorCleanup&) {}, false, std::nullopt, std::nullopt},
        {"a provider and sublayer alone filter nothing", [provider_only](ErrorCleanup& t) { t.probe_ = provider_only; },
         false, std::nullopt, std::nullopt},
        {"a referenced filter does", [referenced](ErrorCleanup& t) { t.probe_ = referenced; }, true, std::nullopt,
         std::nullopt},
        {"a failed probe counts as none", [](ErrorCleanup& t) { t.probe_ = fail("engine unavailable"); }, false,
         std::nullopt, std::nullopt},
        {"a newer intent refuses the write",
         [](ErrorCleanup&) {
             ASSERT_TRUE(runtime_state_store::update_runtime_state([](runtime_state_store::LockedRuntimeState& l) {
                 runtime_state::RuntimeIntentV2 intent = l.files().intent;
                 intent.revision = 6;
                 return runtime_state_store::write_runtime_intent(l.paths().intent, intent);
             }));
         },
         false, std::nullopt, "__runtime_intent_changed__"},
        // Last: the lease it leaves unreadable would refuse the next row's apply.
        {"the restore fails and stays visible", [](ErrorCleanup& t) { t.make_restore_fail(); }, false,
         "connect failed; [runtime-host] system proxy restore during error cleanup failed: ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) SetUp();
        c.arrange(*this);

        auto cleaned = cleanup_runtime_after_error(kernel_, state_, "connect failed", context_);
        if (c.result) {
            ASSERT_FALSE(cleaned);
            EXPECT_EQ(cleaned.error(), *c.result);
        } else {
            EXPECT_TRUE(cleaned) << cleaned.error();
        }
        EXPECT_EQ(merge_cleanup_failure("connect failed", cleaned), "connect failed");
        EXPECT_EQ(state_.runtime_status, RuntimeStatus::Error);
        EXPECT_FALSE(state_.session_active);
        EXPECT_EQ(state_.failure_reason, "connect failed");
        EXPECT_FALSE(state_.network_change_reason);
        EXPECT_FALSE(state_.enforcement_state.routes_applied);
        EXPECT_FALSE(state_.enforcement_state.ipv6_route_applied);
        EXPECT_EQ(state_.enforcement_state.wfp_enabled, c.wfp_enabled);
        EXPECT_FALSE(fs::exists(dir() / "sing-box-config.json"));
        const json::Value* error_event = trace("runtime-error");
        ASSERT_TRUE(error_event);
        EXPECT_EQ((*error_event)["message"], "connect failed");
        EXPECT_EQ((*error_event)["details"]["wfpEnabled"], c.wfp_enabled);
        if (c.restore_error_start) {
            EXPECT_TRUE(state_.enforcement_state.failure_reason->starts_with(*c.restore_error_start))
                << *state_.enforcement_state.failure_reason;
            const std::string restore_error =
                state_.enforcement_state.failure_reason->substr(c.restore_error_start->size());
            EXPECT_EQ((*error_event)["details"]["systemProxyRestoreError"], restore_error);
        } else {
            EXPECT_EQ(state_.enforcement_state.failure_reason, "connect failed");
            EXPECT_TRUE((*error_event)["details"]["systemProxyRestoreError"].is_null());
            EXPECT_FALSE(system_proxy::system_proxy_lease_exists().value()) << "the user's proxy is back";
        }
        ASSERT_TRUE(event("runtime.reconnect.failed"));
        EXPECT_EQ((*event("runtime.reconnect.failed"))["error"], "connect failed");
        ASSERT_TRUE(trace("attempt"));
        EXPECT_EQ((*trace("attempt"))["status"], "error");
        capture_.clear();
    }
}

TEST(MergeCleanupFailure, OnlyARealCleanUpFailureIsAdded) {
    EXPECT_EQ(merge_cleanup_failure("E", success()), "E");
    EXPECT_EQ(merge_cleanup_failure("E", runtime_publication::runtime_intent_changed()), "E");
    EXPECT_EQ(merge_cleanup_failure("E", fail("__runtime_intent_changed__ and more")),
              "E; fatal cleanup failed: __runtime_intent_changed__ and more");
    EXPECT_EQ(merge_cleanup_failure("E", fail("disk full")), "E; fatal cleanup failed: disk full");
}

class Reconnect : public Events {};

PersistedRuntimeState session(RuntimeStatus status, bool active) {
    PersistedRuntimeState state;
    state.runtime_status = status;
    state.session_active = active;
    state.started_at = "2025-03-04T05:00:00+00:00";
    state.connection_started_at = "2025-03-04T05:00:01+00:00";
    state.failure_reason = "listener lost";
    state.enforcement_state.failure_reason = "listener lost";
    state.intent_revision = 8;
    state.applied_intent_revision = 8;
    return state;
}

TEST_F(Reconnect, ConnectedSessionIsKeptThroughTheReconnect) {
    PersistedRuntimeState state = session(RuntimeStatus::Connected, true);
    begin_background_reconnect(state, "gateway changed", time_);
    EXPECT_EQ(state.runtime_status, RuntimeStatus::Connected);
    EXPECT_TRUE(state.session_active);
    EXPECT_EQ(runtime_publication::runtime_ui_phase_of(state), runtime_state::RuntimeUiPhase::Connected);
    EXPECT_EQ(state.started_at, "2025-03-04T05:00:00+00:00");
    EXPECT_EQ(state.network_change_reason, "gateway changed");
    EXPECT_FALSE(state.failure_reason);
    EXPECT_FALSE(state.enforcement_state.failure_reason);
    EXPECT_EQ(state.last_transition_reason, "background reconnect started: gateway changed");
    const json::Value* started = event("runtime.reconnect.started");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["sessionPreservedDuringRecovery"], true);
    EXPECT_EQ((*started)["uiTransitionSurfaced"], false);
    EXPECT_EQ((*started)["runtimeUiPhase"], "connected");
    EXPECT_EQ((*started)["previousRuntimeStatus"], "connected");

    // The connect flow's own statuses pass with the session active.
    state.runtime_status = RuntimeStatus::Connecting;
    time_.advance(std::chrono::seconds(30));
    mark_runtime_connected(state, true, std::nullopt, "runtime transport ready", time_);
    EXPECT_EQ(state.runtime_status, RuntimeStatus::Connected);
    EXPECT_EQ(state.started_at, "2025-03-04T05:00:00+00:00");
    EXPECT_EQ(state.connection_started_at, "2025-03-04T05:00:01+00:00");
    EXPECT_FALSE(state.network_change_reason);
    EXPECT_TRUE(state.enforcement_state.routes_applied);
    EXPECT_EQ(state.actual_proxy_type, state.proxy_type);
    const json::Value* completed = event("runtime.reconnect.completed");
    ASSERT_TRUE(completed);
    EXPECT_EQ((*completed)["reason"], "gateway changed");
    EXPECT_EQ((*completed)["sessionTimestampsPreserved"], true);
}

TEST_F(Reconnect, DegradedWithoutSessionSurfacesTheReconnectAndRestampsOnce) {
    PersistedRuntimeState state = session(RuntimeStatus::Degraded, false);
    begin_background_reconnect(state, "gateway changed", time_);
    EXPECT_EQ(state.runtime_status, RuntimeStatus::Connecting);
    EXPECT_FALSE(state.session_active);
    EXPECT_EQ(runtime_publication::runtime_ui_phase_of(state), runtime_state::RuntimeUiPhase::Reconnecting);
    EXPECT_FALSE(state.started_at);
    EXPECT_FALSE(state.connection_started_at);
    EXPECT_EQ(state.last_transition_reason, "base network changed; reconnecting (gateway changed)");
    ASSERT_TRUE(event("runtime.reconnect.started"));
    EXPECT_EQ((*event("runtime.reconnect.started"))["uiTransitionSurfaced"], true);
    EXPECT_EQ((*event("runtime.reconnect.started"))["runtimeUiPhase"], "reconnecting");

    time_.advance(std::chrono::seconds(30));
    mark_runtime_connected(state, false, "no IPv6 route", "runtime transport ready", time_);
    ASSERT_TRUE(state.started_at);
    EXPECT_EQ(state.started_at, state.connection_started_at);
    EXPECT_EQ(state.started_at, "2025-03-04T05:06:37+00:00");
    EXPECT_EQ(state.enforcement_state.ipv6_route_failure_reason, "no IPv6 route");
    EXPECT_EQ((*event("runtime.reconnect.completed"))["sessionTimestampsPreserved"], false);
}

TEST_F(Reconnect, ConnectingWithSessionButNoMarkerIsRestamped) {
    PersistedRuntimeState state = session(RuntimeStatus::Connecting, true);
    mark_runtime_connected(state, true, std::nullopt, "runtime transport ready", time_);
    EXPECT_EQ(state.started_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(state.connection_started_at, "2025-03-04T05:06:07+00:00");
    EXPECT_FALSE(event("runtime.reconnect.completed"));
}

}  // namespace
}  // namespace pyrrox::runtime_host
