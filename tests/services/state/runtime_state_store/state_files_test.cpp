// The state files' form, the snapshot built for publication, the recovery of
// a state that cannot be trusted and the one way a revision is raised.
#include "services/state/runtime_state_store/state_files.h"

#include <limits>

#include "foundation/timestamp.h"
#include "state_fixture.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;
using runtime_state::RuntimeStatus;

// Serves both as a known revision and as the expected result, since recovery stays at this value
// where one more would wrap to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class StateFiles : public StateMachine {
protected:
    // The tests call the writers and the recovery directly instead of going through a load, so the
    // folder is laid down here first.
    void SetUp() override { std::filesystem::create_directories(dir()); }
};

// The layout itself is the records' (tested with them); the writers put
// exactly those bytes and one line feed on disk.
TEST_F(StateFiles, WritersPutTheFileFormOnDisk) {
    RuntimeIntentV2 intent = sample_intent(4);
    // Emptied to pin how an absent value is written: the key stays in the file with null and is
    // not left out.
    intent.active_node_id.reset();
    ASSERT_TRUE(write_runtime_intent(paths().intent, intent));
    std::string text = read_text(paths().intent);
    EXPECT_EQ(text, intent.serialize_pretty() + "\n");
    EXPECT_NE(text.find("\n  \"activeNodeId\": null,\n"), std::string::npos);

    RuntimeSnapshotV2 snapshot = RuntimeSnapshotV2::make_default();
    ASSERT_TRUE(write_runtime_snapshot(paths().snapshot, snapshot));
    EXPECT_EQ(read_text(paths().snapshot), snapshot.serialize_pretty() + "\n");
    EXPECT_TRUE(timestamp::parse_rfc3339(snapshot.updated_at));
    EXPECT_TRUE(snapshot.protection_plan.protect_dns_routes);
    EXPECT_EQ(snapshot.routing_rule_state.active_source, "none");
    EXPECT_EQ(snapshot.runtime_status, RuntimeStatus::Off);
}

TEST_F(StateFiles, RecoveryRevisionPassesEveryKnownRevisionAndSaturates) {
    struct Case {
        std::optional<std::uint64_t> intent, applied;
        std::uint64_t expected;
    };
    int folder = 0;
    // The result is the larger known revision plus one, whichever side holds it: {7, 9} and {9, 7}
    // both give 10. With neither known it is 1, and with the maximum on either side it stays at
    // the maximum.
    for (const Case& c : std::vector<Case>{{{}, {}, 1}, {7, 9, 10}, {9, 7, 10}, {{}, 4, 5}, {kMax, {}, kMax},
                                           {3, kMax, kMax}}) {
        SCOPED_TRACE(std::to_string(c.expected));
        // A folder of its own each: this process's own revisions there count too.
        const RuntimeStatePaths at = runtime_state_paths_in(dir() / std::to_string(++folder));
        std::filesystem::create_directories(at.dir);
        auto pair = recover_corrupt_runtime_state(at, "test", c.intent, c.applied);
        ASSERT_TRUE(pair) << pair.error();
        EXPECT_EQ(pair->intent.revision, c.expected);
        EXPECT_EQ(pair->snapshot.applied_intent_revision, c.expected);
        EXPECT_EQ(RuntimeIntentV2::deserialize(read_text(at.intent)).value(), pair->intent);
        EXPECT_EQ(RuntimeSnapshotV2::deserialize(read_text(at.snapshot)).value(), pair->snapshot);
    }
    // Once this process wrote revision 10 in a folder, a recovery there passes it.
    auto again = recover_corrupt_runtime_state(runtime_state_paths_in(dir() / "2"), "test", 3, std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->intent.revision, 11u);
}

TEST_F(StateFiles, RecoveredPairIsAStoppedStateMarkedCorrupt) {
    auto pair = recover_corrupt_runtime_state(paths(), "test", 2, std::nullopt);
    ASSERT_TRUE(pair);
    // A default intent apart from the revision, 2 + 1 = 3, and the time. The time is taken from
    // the result because the test cannot predict the clock.
    RuntimeIntentV2 expected_intent;
    expected_intent.revision = 3;
    expected_intent.updated_at = pair->intent.updated_at;
    EXPECT_EQ(pair->intent, expected_intent);

    RuntimeSnapshotV2 expected = RuntimeSnapshotV2::make_default();
    expected.applied_intent_revision = 3;
    expected.updated_at = pair->snapshot.updated_at;
    expected.runtime_status = RuntimeStatus::Error;
    expected.failure_reason = "state_corrupt";
    expected.state_error = "state_corrupt";
    expected.last_transition_reason = "state_corrupt";
    // The transition carries the same timestamp as the snapshot itself, so the two must be equal
    // and not merely close.
    expected.last_transition_at = pair->snapshot.updated_at;
    EXPECT_EQ(pair->snapshot, expected);
    EXPECT_TRUE(timestamp::parse_rfc3339(pair->snapshot.updated_at));
}

TEST_F(StateFiles, RecoveryStopsAtTheFirstFailedWrite) {
    // A non-empty folder at the intent's path makes that write fail. The old snapshot being
    // untouched shows that the intent is written first and that the snapshot is not attempted
    // after a failure.
    write_text(paths().snapshot, "old snapshot");
    std::filesystem::create_directories(paths().intent / "blocker");
    EXPECT_FALSE(recover_corrupt_runtime_state(paths(), "test", 1, 1));
    EXPECT_EQ(read_text(paths().snapshot), "old snapshot");

    std::filesystem::remove_all(paths().intent);
    std::filesystem::remove(paths().snapshot);
    // Now only the snapshot is blocked. The call fails as a whole, but the intent is already on
    // disk at revision 2, so a failed recovery can leave a new intent without its snapshot.
    std::filesystem::create_directories(paths().snapshot / "blocker");
    EXPECT_FALSE(recover_corrupt_runtime_state(paths(), "test", 1, 1));
    EXPECT_EQ(RuntimeIntentV2::deserialize(read_text(paths().intent))->revision, 2u);
}

TEST(BuildSnapshot, MarksTheIntentAppliedAndKeepsTheCorruptMarkOnlyForTheExactText) {
    runtime_state::PersistedRuntimeState state = runtime_state::PersistedRuntimeState::make_default();
    // The applied revision lags on purpose: the snapshot must report 12, the intent's revision,
    // and not the 9 held in the state.
    state.intent_revision = 12;
    state.applied_intent_revision = 9;
    state.session_active = true;
    state.runtime_status = RuntimeStatus::Degraded;
    state.network_change_reason = "gateway changed";
    state.actual_proxy_type = runtime_state::ProxyType::Proxy;
    state.protection_plan.protect_dns_routes = false;

    struct Case {
        std::optional<std::string> failure;
        std::optional<std::string> state_error;
    };
    // A trailing space or different case is enough to lose the mark, while the failure reason
    // itself is kept word for word in every row.
    for (const Case& c : std::vector<Case>{{"state_corrupt", "state_corrupt"},
                                           {"state_corrupt ", {}},
                                           {"STATE_CORRUPT", {}},
                                           {"kernel exited", {}},
                                           {{}, {}}}) {
        SCOPED_TRACE(c.failure.value_or("(none)"));
        state.failure_reason = c.failure;
        RuntimeSnapshotV2 snapshot = build_runtime_snapshot_record(state);
        EXPECT_EQ(snapshot.applied_intent_revision, 12u);
        EXPECT_EQ(snapshot.failure_reason, c.failure);
        EXPECT_EQ(snapshot.state_error, c.state_error);
        // Everything else goes round through the snapshot unchanged.
        RuntimeIntentV2 intent;
        intent.revision = 12;
        runtime_state::PersistedRuntimeState back = compose_runtime_state(intent, snapshot);
        // These two fields are put back by hand because building the snapshot changes them: 9
        // became 12, and the update time is its own. With them restored, a plain equality covers
        // the remaining fields.
        back.applied_intent_revision = state.applied_intent_revision;
        back.updated_at = state.updated_at;
        EXPECT_EQ(back, state);
    }
}

TEST(IntentRevision, RaisedByOneUntilTheLargestValue) {
    EXPECT_EQ(next_intent_revision(0).value(), 1u);
    // The largest value can still be reached; only the step beyond it is an error. Recovery
    // differs here, as it stays at the maximum and succeeds.
    EXPECT_EQ(next_intent_revision(kMax - 1).value(), kMax);
    auto overflow = next_intent_revision(kMax);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "runtime intent revision overflow");
    EXPECT_EQ(make_intent_revision_overflow_error().message, "runtime intent revision overflow");
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
