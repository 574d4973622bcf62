// The profile generation and its switch in the store, against a real state
// file on the test's simulated machine: every refused precondition leaves the
// file's bytes as they were.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/profile_generation.h"
#include "services/cache_clear/worker/profile_switch_commit.h"
#include "services/cache_clear/worker/restart_mark.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "../store/store_fixtures.h"

namespace pyrrox::cache_clear_worker {
// Its own namespace: the directive below stays out of the batch beside it.
namespace profile_switch_test {

namespace fs = std::filesystem;
using namespace cache_clear;
using cache_clear::testing::kActiveProfile;
using cache_clear::testing::kOperationId;
using cache_clear::testing::kOldGeneration;

// Drives the three store steps around a profile switch: making the generation folder reserved by
// the operation, committing the switch, and marking the restart request. The fixture builds a
// store that meets the commit's conditions, and most refusal cases break one of them before the
// file is written. The new generation carries the operation's id, which ties folder, store and
// caller together. The commit expects that folder to exist already, so creation comes before it,
// and the folder being left is handed over as a retired target.
constexpr const char* kOtherOperation = "22222222-3333-4444-8555-666666666666";

// A clock whose wall time moves on by a millisecond at each reading.
class TickingClock final : public Clock {
public:
    // Steady time comes from the real clock; only the wall time is scripted.
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override {
        // The counter is raised before use, so the first reading is 1 ms after the start and the
        // second 2 ms.
        return start_ + std::chrono::milliseconds(++readings_);
    }
    std::chrono::system_clock::time_point start_ = std::chrono::sys_days{std::chrono::year{2025} / 6 / 1};
    // Mutable because wall_now() is const but has to count its calls.
    mutable int readings_ = 0;
};

struct ProfileSwitch : ::testing::Test {
    // Declared first, so the machine exists before env is built; state and generations are in turn
    // derived from env.
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    CacheClearEnvironment env = cache_clear::testing::test_environment();
    fs::path state = cache_clear_state_path(env.roaming_app_data);
    fs::path generations = env.local_app_data / kGenerationsFolder;

    // An operation ready for the switch: signed out, in "switchingProfile",
    // from the active profile kActiveProfile.
    Store ready_store() {
        Store store = new_cache_clear_store(env.user_sid);
        // A known starting revision: one successful commit has to leave 10.
        store.state_revision = 9;
        store.active_profile = kActiveProfile;
        StoredOperation op;
        op.id = kOperationId;
        op.owner = ProcessOwner{{}, 4100, 133580000000000000ull};
        op.phase = CacheClearPhase::SwitchingProfile;
        op.worker_active = true;
        // The commit requires a finished sign-out, so this must be true, with no pending reset and
        // no error code on the operation.
        op.auth_cleared = true;
        op.started_at = cache_clear::testing::time_text(9, {});
        op.updated_at = op.started_at;
        store.operation = op;
        return store;
    }
    // Puts the text straight into the file without going through a store update, so the revision
    // stays as the test set it.
    void write(const Store& store) { cache_clear::testing::put_file(state, store.serialize()); }
    std::string bytes() { return cache_clear::testing::file_bytes(state); }

    // A retired entry of this operation for an existing folder.
    RetiredTarget planned(Target target, const fs::path& folder, std::string operation_id = kOperationId) {
        // The folder has to exist before its identity is read: the double dereference below takes
        // both the read and the identity for granted.
        fs::create_directories(folder);
        RetiredTarget r;
        r.target = std::move(target);
        r.identity = **read_directory_identity(folder);
        // The same owner as in ready_store(), so that the entry fits the operation that plans it.
        r.owners = {ProcessOwner{{}, 4100, 133580000000000000ull}};
        r.operation_id = std::move(operation_id);
        r.deferred_reason = "owner_alive";
        return r;
    }
    // Generations are folders named by id, so passing the operation's id gives the path of the one
    // it has reserved.
    fs::path generation_folder(const std::string& id) { return generations / id; }
};

TEST_F(ProfileSwitch, CreateMakesTheReservedGenerationAndItsRoot) {
    // The reservation is read from the store, so the state has to be on disk before the folder is
    // asked for. The test does not make the generations root itself.
    write(ready_store());
    auto created = create_reserved_profile_generation(env, kOperationId);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, generation_folder(kOperationId));
    EXPECT_TRUE(fs::is_directory(*created));
    EXPECT_TRUE(fs::is_empty(*created));
}

TEST_F(ProfileSwitch, CreateRefusesWhatIsNotReservedOrCannotBeNew) {
    struct Case {
        const char* name;
        std::function<void(Store&)> change;
        std::function<void()> before;
        const char* code;
    };
    // An empty change or before means that the step is skipped. The first three cases spoil the
    // store, the last two spoil the disk.
    const std::vector<Case> cases = {
        {"no operation", [](Store& s) { s.operation.reset(); }, {}, "cache_clear_generation_not_reserved"},
        {"another operation", [](Store& s) { s.operation->id = kOtherOperation; }, {},
         "cache_clear_generation_not_reserved"},
        {"already active", [](Store& s) { s.active_profile = kOperationId; }, {},
         "cache_clear_generation_not_reserved"},
        {"folder left by an earlier attempt", {}, [this] { fs::create_directories(generation_folder(kOperationId)); },
         "cache_clear_new_profile_failed"},
        {"the root cannot be made", {},
         [this] {
             // An ASSERT inside the lambda leaves only the lambda. If the fault could not be
             // added, the case would still go on to its checks below.
             ASSERT_TRUE(platform::sim::add_fault(
                 cache_clear::testing::fault_of("CreateDirectoryW", 5, generations.string())));
         },
         "cache_clear_new_profile_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one machine, so the folder and the fault left by an earlier one are removed
        // first; otherwise the next case could fail for the wrong reason.
        fs::remove_all(generations);
        ASSERT_TRUE(platform::sim::clear_faults());
        Store store = ready_store();
        if (c.change) c.change(store);
        write(store);
        // Runs after the state is written and just before the call, so that its folder or fault
        // meets a store that is otherwise ready.
        if (c.before) c.before();
        auto created = create_reserved_profile_generation(env, kOperationId);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), c.code);
    }
}

TEST_F(ProfileSwitch, CommitRefusesEveryUnmetConditionAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(Store&)> change;
        // False leaves out the folder of the new generation, which the commit must then report as
        // missing.
        bool make_generation;
        std::vector<RetiredTarget> planned;
        const char* code;
    };
    const fs::path old_profile = generation_folder(kActiveProfile);
    // The call always names kActiveProfile as the profile being left, so a store that has moved to
    // kOldGeneration no longer matches what the caller saw. The planned() call in the last case
    // makes the old profile's folder while this list is being built, before the loop starts.
    const std::vector<Case> cases = {
        {"no operation", [](Store& s) { s.operation.reset(); }, true, {}, "cache_clear_operation_missing"},
        {"another operation", [](Store& s) { s.operation->id = kOtherOperation; }, true, {},
         "cache_clear_profile_commit_rejected"},
        {"active profile changed", [](Store& s) { s.active_profile = kOldGeneration; }, true, {},
         "cache_clear_profile_commit_rejected"},
        {"sign-out not cleared", [](Store& s) { s.operation->auth_cleared = false; }, true, {},
         "cache_clear_profile_commit_rejected"},
        {"sign-out pending", [](Store& s) { s.operation->auth_reset_pending = true; }, true, {},
         "cache_clear_profile_commit_rejected"},
        {"wrong phase", [](Store& s) { s.operation->phase = CacheClearPhase::ClearingLogin; }, true, {},
         "cache_clear_profile_commit_rejected"},
        {"error recorded", [](Store& s) { s.operation->error_code = "timeout"; }, true, {},
         "cache_clear_profile_commit_rejected"},
        {"new generation missing", {}, false, {}, "cache_clear_new_profile_missing"},
        {"a planned target of another operation", {}, true,
         {planned(Target::generation(kActiveProfile), old_profile, kOtherOperation)},
         "cache_clear_target_owner_changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes only the new generation, so the case that expects it to be missing does not find
        // one from the case before.
        fs::remove_all(generation_folder(kOperationId));
        if (c.make_generation) fs::create_directories(generation_folder(kOperationId));
        Store store = ready_store();
        if (c.change) c.change(store);
        write(store);
        // Taken after the case's own change is written, so a difference could come only from the
        // commit.
        const std::string before = bytes();
        auto committed = commit_cache_clear_profile_switch(env, kOperationId, std::string(kActiveProfile), c.planned,
                                                           time, time);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), c.code);
        EXPECT_EQ(bytes(), before);
    }
}

TEST_F(ProfileSwitch, CommitActivatesTheGenerationAndRetiresEachFolderOnce) {
    // Made by hand here, which tests the commit without relying on the creation step.
    fs::create_directories(generation_folder(kOperationId));
    const RetiredTarget old_profile = planned(Target::generation(kActiveProfile), generation_folder(kActiveProfile));
    const RetiredTarget app_cache = planned(Target::of(TargetKind::AppCache), env.local_app_data / kAppCacheFolder);
    Store store = ready_store();
    // An earlier, interrupted attempt retired the application cache already.
    store.retired_targets = {app_cache};
    write(store);

    // The plan names the application cache again although the store already holds that entry, as a
    // repeated attempt would.
    auto committed = commit_cache_clear_profile_switch(env, kOperationId, std::string(kActiveProfile),
                                                       {old_profile, app_cache}, time, time);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(committed->active_profile, std::optional<std::string>(kOperationId));
    // Existing entries keep their place and new ones follow: a stored cache entry plus a plan of
    // old profile and cache gives cache, then old profile, with no second cache entry.
    EXPECT_EQ(committed->retired_targets, (std::vector<RetiredTarget>{app_cache, old_profile}));
    EXPECT_EQ(committed->state_revision, 10u);
    EXPECT_EQ(committed->operation->updated_at, timestamp::format_rfc3339_utc(time.wall_now()));
    // The returned store must be the one on disk, not a version that differs from what was saved.
    EXPECT_EQ(read_cache_clear_state(env)->store, *committed);
}

TEST_F(ProfileSwitch, CommitBeyondThirtyTwoRetiredTargetsIsRefusedByTheInvariants) {
    fs::create_directories(generation_folder(kOperationId));
    Store store = ready_store();
    for (int i = 0; i < 32; ++i) {
        RetiredTarget r = cache_clear::testing::retired(Target::of(TargetKind::AppCache), kOperationId, 0);
        // Separate file ids, 1000 to 1031, make these 32 different folders although their target
        // kind is the same, so they cannot be merged as duplicates.
        r.identity.file_id = 1000 + i;
        store.retired_targets.push_back(r);
    }
    write(store);
    const std::string before = bytes();
    // The folder, the phase and the sign-out are all in order, so the 33rd entry is the one thing
    // left to refuse.
    auto committed = commit_cache_clear_profile_switch(
        env, kOperationId, std::string(kActiveProfile),
        {planned(Target::generation(kActiveProfile), generation_folder(kActiveProfile))}, time, time);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "cache_clear_queue_full");
    // The refusal comes before the write: neither the new active profile nor the extra entry may
    // reach the file.
    EXPECT_EQ(bytes(), before);
}

TEST_F(ProfileSwitch, RestartMarkReadsTheClockTwiceAndIsBoundToItsOperation) {
    write(ready_store());
    // With a clock that stands still the two times would be equal, and the test could not tell one
    // reading from two.
    TickingClock clock;
    auto marked = mark_cache_clear_restart_requested(env, kOperationId, clock, time);
    ASSERT_TRUE(marked) << marked.error();
    const StoredOperation& op = *marked->operation;
    EXPECT_EQ(op.phase, CacheClearPhase::RestartRequested);
    ASSERT_TRUE(op.restart_requested_at);
    auto requested = timestamp::parse_rfc3339(*op.restart_requested_at);
    auto updated = timestamp::parse_rfc3339(op.updated_at);
    ASSERT_TRUE(requested && updated);
    // The request time comes from an earlier reading than the update time. Using one reading for
    // both would make them equal and fail here.
    EXPECT_LT(*requested, *updated);

    // Taken after the successful mark, so the refused call must also leave that first mark
    // untouched.
    const std::string before = bytes();
    auto other = mark_cache_clear_restart_requested(env, kOtherOperation, clock, time);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "cache_clear_operation_superseded");
    EXPECT_EQ(bytes(), before);
}

}  // namespace profile_switch_test
}  // namespace pyrrox::cache_clear_worker
