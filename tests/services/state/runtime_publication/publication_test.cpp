// Publishing the runtime state: the transition with its event, the node
// fingerprint, and the checked write that never overwrites a newer intent's
// snapshot.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "foundation/sha256.h"
#include "platform/sim/faults.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_publication {
namespace {

using namespace runtime_state_store::testing_support;
using runtime_state::ProxyNode;
using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;

class Publication : public StateMachine {
protected:
    void SetUp() override {
        sealed_store::clear_active_node_context_cache();
    }
    void TearDown() override {
        sealed_store::clear_active_node_context_cache();
    }

    void lay_down(std::uint64_t intent, std::uint64_t applied) {
        write_text(paths().intent, sample_intent(intent).to_file_text());
        write_text(paths().snapshot, sample_snapshot(applied).to_file_text());
    }

    testing::FakeTime time_;
    AttemptEventCapture capture_;
};

PersistedRuntimeState connected_state() {
    PersistedRuntimeState state;
    state.runtime_status = RuntimeStatus::Connected;
    state.session_active = true;
    state.started_at = "2025-03-04T05:00:00+00:00";
    state.connection_started_at = "2025-03-04T05:00:01+00:00";
    state.intent_revision = 8;
    state.applied_intent_revision = 7;
    return state;
}

TEST_F(Publication, TransitionKeepsStartTimesOnlyForAnActiveSessionOrADisconnect) {
    struct Case {
        RuntimeStatus status;
        bool session;
        bool network_change;
        bool keeps_times;
        RuntimeUiPhase phase;
    };
    const Case cases[] = {
        {RuntimeStatus::Off, false, false, false, RuntimeUiPhase::Off},
        {RuntimeStatus::Disconnecting, false, false, true, RuntimeUiPhase::Stopping},
        {RuntimeStatus::Connected, false, false, false, RuntimeUiPhase::Connecting},
        {RuntimeStatus::Connected, false, true, false, RuntimeUiPhase::Reconnecting},
        {RuntimeStatus::Degraded, true, true, true, RuntimeUiPhase::Connected},
        {RuntimeStatus::Error, false, false, false, RuntimeUiPhase::Error},
        {RuntimeStatus::Switching, false, false, false, RuntimeUiPhase::Switching},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(runtime_state::message_text(c.status)) + (c.session ? " session" : ""));
        PersistedRuntimeState state = connected_state();
        if (c.network_change) state.network_change_reason = "gateway changed";
        publish_runtime_snapshot(state, c.status, c.session, "why", time_);
        EXPECT_EQ(state.runtime_status, c.status);
        EXPECT_EQ(state.session_active, c.session);
        EXPECT_EQ(state.started_at.has_value(), c.keeps_times);
        EXPECT_EQ(state.connection_started_at.has_value(), c.keeps_times);
        EXPECT_EQ(state.last_transition_at, "2025-03-04T05:06:07+00:00");
        EXPECT_EQ(state.last_transition_reason, "why");
        EXPECT_EQ(runtime_ui_phase_of(state), c.phase);
    }
}

TEST_F(Publication, TransitionEventNamesTheStatesBeforeAndAfter) {
    PersistedRuntimeState state = connected_state();
    state.active_node_id = "node-a";
    publish_runtime_snapshot(state, RuntimeStatus::Disconnecting, false, "user stop", time_);

    ASSERT_EQ(capture_.events.size(), 1u);
    EXPECT_EQ(capture_.events[0].key, "runtime.transition");
    EXPECT_EQ(capture_.events[0].message, "Runtime state transition observed");
    // No sealed node: the fingerprint covers the id alone.
    std::string fingerprint =
        "sha256:" +
        sha256_hex(
            R"({"activeNodeId":"node-a","allows":null,"ipStrategy":null,"name":null,"serverHost":null,"url":null})");
    json::Value expected = {{"appliedIntentRevision", 7},
                            {"intentRevision", 8},
                            {"nodeFingerprint", fingerprint},
                            {"previousRuntimeStatus", "Connected"},
                            {"previousRuntimeUiPhase", "Connected"},
                            {"previousSessionActive", true},
                            {"reason", "user stop"},
                            {"runtimeStatus", "Disconnecting"},
                            {"runtimeUiPhase", "Stopping"},
                            {"sessionActive", false}};
    EXPECT_EQ(capture_.events[0].details, expected);
    EXPECT_EQ(capture_.events[0].details.dump().find("appliedIntentRevision"), 2u);  // members in byte order
}

TEST_F(Publication, FingerprintTakesTheSealedNodeOnlyWhenItIsTheActiveOne) {
    PersistedRuntimeState state;
    EXPECT_EQ(refresh_active_node_context(state), std::nullopt);
    publish_runtime_snapshot(state, RuntimeStatus::Off, false, "idle", time_);
    ASSERT_EQ(capture_.events.size(), 1u);
    EXPECT_TRUE(capture_.events[0].details["nodeFingerprint"].is_null());

    ProxyNode node;
    node.id = "node-a";
    node.name = "Tōkyō \"1\"";
    node.url = "vless://id@example.test:443";
    node.ip_strategy = runtime_state::IpStrategy::Auto;
    node.allows = {"tun", "proxy"};
    ASSERT_TRUE(sealed_store::persist_active_node_context(node));

    state.active_node_id = "node-a";
    EXPECT_EQ(refresh_active_node_context(state),
              "sha256:" + sha256_hex(R"({"activeNodeId":"node-a","allows":["tun","proxy"],"ipStrategy":"auto",)"
                                     R"("name":"Tōkyō \"1\"","serverHost":null,"url":"vless://id@example.test:443"})"));
    state.active_node_id = "node-b";
    EXPECT_EQ(refresh_active_node_context(state),
              "sha256:" + sha256_hex(R"({"activeNodeId":"node-b","allows":null,"ipStrategy":null,"name":null,)"
                                     R"("serverHost":null,"url":null})"));
}

TEST_F(Publication, CheckedWriteMarksTheLoadedRevisionApplied) {
    lay_down(5, 4);
    auto state = runtime_state_store::load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    publish_runtime_snapshot(*state, RuntimeStatus::Connecting, false, "start", time_);
    ASSERT_TRUE(write_runtime_state_checked(*state, time_, time_));

    auto written = RuntimeSnapshotV2::deserialize(read_text(paths().snapshot));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->applied_intent_revision, 5u);
    EXPECT_EQ(written->runtime_status, RuntimeStatus::Connecting);
    EXPECT_EQ(written->last_transition_reason, "start");
    EXPECT_EQ(written->updated_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(read_text(paths().intent), sample_intent(5).to_file_text());
}

TEST_F(Publication, IntentStagedBetweenLoadAndWriteLeavesTheSnapshotAlone) {
    lay_down(5, 5);
    auto state = runtime_state_store::load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    // The GUI stages revision 6 through the store's writer.
    ASSERT_TRUE(
        runtime_state_store::update_runtime_state([](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            RuntimeIntentV2 intent = locked.files().intent;
            intent.revision = 6;
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        }));
    const std::string before = read_text(paths().snapshot);

    publish_runtime_snapshot(*state, RuntimeStatus::Error, false, "failed", time_);
    auto written = write_runtime_state_checked(*state, time_, time_);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "__runtime_intent_changed__");
    EXPECT_TRUE(is_runtime_intent_changed(written.failure()));
    EXPECT_EQ(read_text(paths().snapshot), before);
}

TEST_F(Publication, AttemptStartPublishesThroughTheHooks) {
    lay_down(5, 4);
    auto state = runtime_state_store::load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(runtime_state_store::begin_runtime_attempt(*state, runtime_state_store::RuntimeAttemptStart::Connect,
                                                           runtime_attempt_hooks()));
    auto written = RuntimeSnapshotV2::deserialize(read_text(paths().snapshot));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->applied_intent_revision, 5u);
    EXPECT_EQ(written->runtime_status, RuntimeStatus::Connecting);
    EXPECT_FALSE(written->session_active);
}

ProxyNode sealed_node() {
    ProxyNode node;
    node.id = "node-a";
    node.name = "Edge A";
    node.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:443";
    node.valid = true;
    return node;
}

TEST_F(Publication, ClearTombstoneStopsEverythingAtTheNextRevision) {
    lay_down(8, 8);
    write_text(paths().legacy, "{}");
    ASSERT_TRUE(sealed_store::persist_active_node_context(sealed_node()));

    auto revision = persist_runtime_clear_tombstone(8, time_, time_);
    ASSERT_TRUE(revision) << revision.error();
    EXPECT_EQ(*revision, 9u);
    auto intent = RuntimeIntentV2::deserialize(read_text(paths().intent)).value();
    EXPECT_EQ(intent.revision, 9u);
    EXPECT_FALSE(intent.desired_running);
    EXPECT_FALSE(intent.active_node_id);
    EXPECT_EQ(intent.proxy_type, runtime_state::ProxyType::Tun);
    EXPECT_EQ(intent.proxy_mode, runtime_state::ProxyMode::Global);
    EXPECT_EQ(intent.settings_revision, 0u);
    EXPECT_EQ(intent.requested_ip_strategy, runtime_state::IpStrategy::Ipv4);
    EXPECT_EQ(intent.updated_at, "2025-03-04T05:06:07+00:00");
    // Nothing of the old snapshot is kept.
    RuntimeSnapshotV2 expected = RuntimeSnapshotV2::make_default();
    expected.applied_intent_revision = 9;
    expected.updated_at = intent.updated_at;
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(paths().snapshot)).value(), expected);
    EXPECT_FALSE(std::filesystem::exists(paths().legacy));
    EXPECT_FALSE(std::filesystem::exists(sealed_store::sealed_record_path().value()));
    auto context = sealed_store::load_active_node_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_FALSE(*context);
}

TEST_F(Publication, ClearTombstoneRefusesAnotherRevisionAndHoldsAtTheTop) {
    for (std::uint64_t expected : {7u, 9u}) {
        lay_down(8, 8);
        auto refused = persist_runtime_clear_tombstone(expected, time_, time_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "runtime_intent_revision_stale: expected=" + std::to_string(expected) + " actual=8");
        EXPECT_EQ(read_text(paths().intent), sample_intent(8).to_file_text());
        EXPECT_EQ(read_text(paths().snapshot), sample_snapshot(8).to_file_text());
    }
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    lay_down(top, top);
    auto held = persist_runtime_clear_tombstone(top, time_, time_);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(*held, top);
    EXPECT_EQ(RuntimeIntentV2::deserialize(read_text(paths().intent)).value().revision, top);
}

TEST_F(Publication, ClearTombstoneSealsTheContextAgainWhenAWriteFails) {
    lay_down(8, 8);
    ASSERT_TRUE(sealed_store::persist_active_node_context(sealed_node()));
    // The snapshot's replacement fails: the intent is already written then.
    platform::sim::FaultSpec refused;
    refused.call = "MoveFileExW";
    refused.status = 5;
    refused.key = paths().snapshot.string();
    ASSERT_TRUE(platform::sim::add_fault(refused));

    auto failed = persist_runtime_clear_tombstone(8, time_, time_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_text(paths().snapshot), sample_snapshot(8).to_file_text());
    sealed_store::clear_active_node_context_cache();
    auto context = sealed_store::load_active_node_context();
    ASSERT_TRUE(context) << context.error();
    ASSERT_TRUE(*context);
    EXPECT_EQ((*context)->name, "Edge A");
}

TEST_F(Publication, ClearTombstoneFailsWhenTheLegacyFileStays) {
    lay_down(8, 8);
    // A folder in the legacy file's place cannot be removed as a file.
    std::filesystem::create_directories(paths().legacy / "held");
    auto failed = persist_runtime_clear_tombstone(8, time_, time_);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("remove runtime state failed (")) << failed.error();
    // Both new files stay written.
    EXPECT_EQ(RuntimeIntentV2::deserialize(read_text(paths().intent)).value().revision, 9u);
}

TEST(SealedContextRemoval, AMissingRecordIsSuccess) {
    testing::TempMachine machine;
    EXPECT_TRUE(sealed_store::remove_active_node_context());
    ASSERT_TRUE(sealed_store::persist_active_node_context(sealed_node()));
    ASSERT_TRUE(sealed_store::remove_active_node_context());
    EXPECT_FALSE(std::filesystem::exists(sealed_store::sealed_record_path().value()));
    EXPECT_FALSE(*sealed_store::load_active_node_context());
    sealed_store::clear_active_node_context_cache();
}

TEST(StaleRevision, OnlyATextThatBeginsWithTheMarkIsACancellation) {
    EXPECT_EQ(map_stale_revision(fail("runtime_intent_revision_stale: expected=1 actual=2")).message,
              "__runtime_intent_changed__");
    EXPECT_EQ(map_stale_revision(fail("runtime_intent_revision_stale:program policy changed")).message,
              "__runtime_intent_changed__");
    Error inner = map_stale_revision(fail("start failed: runtime_intent_revision_stale"));
    EXPECT_EQ(inner.message, "start failed: runtime_intent_revision_stale");
    EXPECT_FALSE(is_runtime_intent_changed(inner));
}

}  // namespace
}  // namespace pyrrox::runtime_publication
