// A temporary machine whose runtime state files a test lays down and reads
// back, and the baseline a run would copy from them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime_state/persisted_state.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_time.h"

namespace pyrrox::one_click::testing_support {

using runtime_state::IpStrategy;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;
using runtime_state::RuntimeStatus;

inline constexpr const char* kNodeUrl = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@node.example:443";

// The user's intent while Off: node "n1", rule mode, kill switch, "auto",
// settings revision 7 and a program policy target.
inline RuntimeIntentV2 off_intent(std::uint64_t revision) {
    RuntimeIntentV2 intent;
    intent.revision = revision;
    intent.desired_running = false;
    intent.active_node_id = "n1";
    intent.proxy_type = ProxyType::Proxy;
    intent.proxy_mode = ProxyMode::Rule;
    intent.kill_switch_enabled = true;
    intent.settings_revision = 7;
    intent.requested_ip_strategy = IpStrategy::Auto;
    runtime_state::ProgramPolicyTarget target;
    target.policy_ref = "policy-1";
    target.policy_hash = "hash-1";
    target.payload_hash = "payload-1";
    target.source_saved_revision = 4;
    target.operation_id = "op-1";
    intent.program_policy_target = target;
    intent.updated_at = "2025-01-01T00:00:00+00:00";
    return intent;
}

inline RuntimeSnapshotV2 snapshot_at(std::uint64_t applied, RuntimeStatus status = RuntimeStatus::Off,
                                     bool session_active = false) {
    RuntimeSnapshotV2 snapshot;
    snapshot.applied_intent_revision = applied;
    snapshot.runtime_status = status;
    snapshot.session_active = session_active;
    snapshot.updated_at = "2025-01-01T00:00:00+00:00";
    return snapshot;
}

// Sets or clears the staged-type variable for one test, before any thread starts.
class ProxyOnlyVariable {
public:
    explicit ProxyOnlyVariable(std::optional<std::string> value) {
        if (value) {
            ::setenv("PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY", value->c_str(), 1);
        } else {
            ::unsetenv("PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY");
        }
    }
    ~ProxyOnlyVariable() { ::unsetenv("PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY"); }
};

class RuntimeStateFiles : public runtime_state_store::testing_support::StateMachine {
protected:
    // The state a run starts from, as a process that has just started finds
    // it (it has known no revision before).
    void lay_down(const RuntimeIntentV2& intent, const RuntimeSnapshotV2& snapshot) {
        runtime_state_store::forget_known_intent_revisions_for_tests();
        std::filesystem::create_directories(dir());
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
    }
    std::string intent_text() const { return runtime_state_store::testing_support::read_text(paths().intent); }
    RuntimeIntentV2 intent_on_disk() const {
        auto intent = RuntimeIntentV2::deserialize(intent_text());
        EXPECT_TRUE(intent) << intent.error();
        return intent ? *intent : RuntimeIntentV2{};
    }
    runtime_state::PersistedRuntimeState loaded() {
        auto state = runtime_state_store::load_runtime_state(time_, time_);
        EXPECT_TRUE(state) << state.error();
        return state ? *state : runtime_state::PersistedRuntimeState{};
    }
    DiagnosticBaseline baseline() { return DiagnosticBaseline::of(loaded()); }

    testing::FakeTime time_;
};

}  // namespace pyrrox::one_click::testing_support
