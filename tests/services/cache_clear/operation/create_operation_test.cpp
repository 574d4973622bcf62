// The record of a new operation against written stores: which previous
// workers and children still count as alive, the uncommitted generation
// queued once, the purge's queue at its limit, and a retry in the same
// process after its worker guard could not be released.
#include "services/cache_clear/operation/create_operation.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/cache_clear/operation/begin_cache_clear.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/store/store_lock.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/fake_desktop_shell.h"
#include "support/held_lock.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

namespace fs = std::filesystem;
using cache_clear::ProcessOwner;
using cache_clear::RetiredTarget;
using cache_clear::Store;
using cache_clear::StoredOperation;
using cache_clear::Target;
namespace progress_testing = cache_clear_progress::testing;
namespace store_testing = cache_clear::testing;

// Most tests write a store holding an earlier operation, call create_cache_clear_operation through
// create(), and compare the returned store, and often the file, with what the row expects.
// previous_store builds that earlier record under the id below, and the new operation takes its id
// from the fixture's progress; the two ids must differ, because the id decides whether a record
// left by this very process still counts. Processes are matched by pid and creation time together.
// The last test works one level higher and runs begin_cache_clear twice in the same process.
constexpr const char* kPrevious = "11111111-2222-4333-8444-555555555555";

// Sets the pair that identifies a process and leaves the remaining fields at their defaults.
ProcessOwner owner_of(std::uint32_t pid, std::uint64_t creation_time) {
    ProcessOwner owner;
    owner.pid = pid;
    owner.creation_time = creation_time;
    return owner;
}

// The test's parent: a process that runs throughout, other than this one.
ProcessOwner live_other() {
    const auto pid = static_cast<std::uint32_t>(::getppid());
    auto birth = cache_clear::read_cache_clear_process_identity(pid);
    EXPECT_TRUE(birth && *birth);
    // The creation time 1 is only a fallback that avoids reading an empty value; the EXPECT above
    // has already failed the test by then. An ASSERT cannot be used in a function that returns a
    // value.
    return owner_of(pid, (birth && *birth) ? (*birth)->creation_time : 1);
}

// 36 characters and the terminator fill the 37 bytes. The number is padded to 12 digits, so 7
// gives 00000000-0000-4000-8000-000000000007, and each n yields a different id of the same shape.
std::string generation_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// The order of the members matters, as they are initialized from top to bottom: the machine must
// stand before env is resolved, and env, shell and time must exist before the context and the
// progress that are built from them.
struct CreateOperation : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeDesktopShell shell;
    pyrrox::testing::FakeTime time;
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    CacheClearWorkerContext context{env, fs::path("/nonexistent"), shell, std::make_shared<session_store::SessionState>(),
                                    std::make_shared<kernel_process::KernelProcessState>()};
    ProcessOwner self = *current_process_owner();
    cache_clear_progress::CacheClearProgress progress = progress_testing::new_progress(time);

    // The phase is Failed whatever worker_active says, so a row can describe a record that has
    // failed while its worker is still marked as running. The store is only built here; nothing
    // reaches the disk until write.
    Store previous_store(ProcessOwner owner, bool worker_active, std::optional<ProcessOwner> child = std::nullopt) {
        Store store = cache_clear::new_cache_clear_store(env.user_sid);
        StoredOperation op;
        op.id = kPrevious;
        op.owner = owner;
        op.child = child;
        op.phase = cache_clear::CacheClearPhase::Failed;
        op.worker_active = worker_active;
        op.started_at = op.updated_at = store_testing::time_text(9, {});
        store.operation = op;
        return store;
    }
    // Replaces the whole state file, so a row never sees what the row before it left there.
    void write(const Store& store) {
        store_testing::put_file(cache_clear::cache_clear_state_path(env.roaming_app_data), store.serialize());
    }
    fs::path generation_folder(const std::string& id) {
        return *cache_clear::resolve_cache_clear_target_path(env, Target::generation(id));
    }
    Result<Store> create() { return create_cache_clear_operation(context, progress, self, time, time); }
};

TEST_F(CreateOperation, APreviousWorkerOrChildCountsOnlyWhileItStillRunsWithItsCreationTime) {
    const ProcessOwner other = live_other();
    // Plays a process that has ended. The test relies on no running process having this pid
    // together with creation time 7.
    const ProcessOwner gone = owner_of(4000000, 7);
    struct Row {
        const char* name;
        Store store;
        bool refused;
    };
    // An owner counts only if worker_active is set and pid and creation time both match a running
    // process, so a creation time off by one means the pid was reused. A child counts by itself,
    // even when worker_active is false and the owner is gone. In the last row the owner is this
    // running process, but the record's id is not the current operation's, so it does not block.
    const std::vector<Row> rows = {
        {"no previous operation", cache_clear::new_cache_clear_store(env.user_sid), false},
        {"its worker alive", previous_store(other, true), true},
        {"its worker gone", previous_store(gone, true), false},
        {"the same pid born at another time", previous_store(owner_of(other.pid, other.creation_time + 1), true), false},
        {"a live owner whose worker ended", previous_store(other, false), false},
        {"its child alive", previous_store(gone, false, other), true},
        {"its child gone", previous_store(gone, true, gone), false},
        {"left by this process's ended worker", previous_store(self, true), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write(row.store);
        // Taken before the call so that a refusal can be shown to leave the file unchanged to the
        // byte.
        const std::string before =
            store_testing::file_bytes(cache_clear::cache_clear_state_path(env.roaming_app_data));
        auto created = create();
        if (row.refused) {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), "cache_clear_previous_worker_alive");
            EXPECT_EQ(store_testing::file_bytes(cache_clear::cache_clear_state_path(env.roaming_app_data)), before);
            continue;
        }
        ASSERT_TRUE(created) << created.error();
        const StoredOperation& op = *created->operation;
        EXPECT_EQ(op.id, progress.operation_id);
        EXPECT_EQ(op.owner, self);
        EXPECT_EQ(op.phase, cache_clear::CacheClearPhase::Preparing);
        EXPECT_TRUE(op.worker_active);
        // The earlier record's child must not carry over; the row "its child gone" had one.
        EXPECT_FALSE(op.child);
        EXPECT_EQ(op.started_at, progress.started_at);
        EXPECT_TRUE(op.planned_targets.empty());
        // The returned store is not just a plan: the same operation is already in the file.
        EXPECT_EQ(*cache_clear::read_cache_clear_state(env).value().store.operation, op);
    }
}

// Starts from a call that answers true and changes one condition at a time: first the progress no
// longer has an active worker, then the record's id is not the progress's. Either one alone makes
// this process's own record count as dead.
TEST_F(CreateOperation, ThisProcesssOwnRecordCountsWhileItIsTheCurrentOperationAtWork) {
    EXPECT_TRUE(*previous_owner_alive(self, self, progress.operation_id, progress));
    auto ended = progress;
    ended.worker_active = false;
    EXPECT_FALSE(*previous_owner_alive(self, self, progress.operation_id, ended));
    EXPECT_FALSE(*previous_owner_alive(self, self, kPrevious, progress));
}

TEST_F(CreateOperation, AGenerationNeverSwitchedToIsQueuedOnceForThePurge) {
    const ProcessOwner gone = owner_of(4000000, 7);
    struct Row {
        const char* name;
        bool folder;
        std::optional<std::string> active;
        bool already_queued;
        std::size_t queued_after;
    };
    // What decides is whether the folder exists and whether it is the active profile. A folder of
    // another operation than the active one is queued, a missing one has nothing to purge, and the
    // active one is in use and must stay out of the queue.
    const std::vector<Row> rows = {
        {"made and not switched to", true, std::nullopt, false, 1},
        {"made, another generation active", true, store_testing::kActiveProfile, false, 1},
        {"already queued", true, std::nullopt, true, 1},
        {"never made", false, std::nullopt, false, 0},
        {"switched to", true, kPrevious, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one machine, so the folder of the row before has to go first. remove_all
        // accepts a path that does not exist.
        fs::remove_all(generation_folder(kPrevious));
        if (row.folder) fs::create_directories(generation_folder(kPrevious));
        // The worker is marked as ended, so creation is not refused before it gets to the queue.
        Store store = previous_store(gone, false);
        store.active_profile = row.active;
        if (row.already_queued) {
            RetiredTarget queued;
            queued.target = Target::generation(kPrevious);
            // Reading the identity needs the folder on disk, so a row with already_queued must
            // also set folder.
            queued.identity = *cache_clear::read_directory_identity(generation_folder(kPrevious)).value();
            queued.owners = {gone};
            queued.operation_id = kPrevious;
            queued.deferred_reason = "uncommitted_generation";
            store.retired_targets.push_back(queued);
        }
        write(store);
        auto created = create();
        ASSERT_TRUE(created) << created.error();
        // Counted instead of searched for, since a generation queued twice would otherwise go
        // unnoticed.
        std::size_t queued = 0;
        for (const auto& retired : created->retired_targets) {
            if (retired.target != Target::generation(kPrevious)) continue;
            ++queued;
            // The entry is tied to the directory found on disk, not just to its path. A queued
            // entry from before carries the same values, so these checks hold for either origin.
            EXPECT_EQ(retired.identity, *cache_clear::read_directory_identity(generation_folder(kPrevious)).value());
            EXPECT_EQ(retired.owners, std::vector<ProcessOwner>{gone});
            EXPECT_EQ(retired.operation_id, kPrevious);
            EXPECT_EQ(retired.attempts, 0u);
            EXPECT_EQ(retired.next_eligible_at_ms, 0);
            EXPECT_EQ(retired.deferred_reason, std::optional<std::string>("uncommitted_generation"));
        }
        EXPECT_EQ(queued, row.queued_after);
    }
}

// The uncommitted generation is counted before the limit is checked: 29 entries pass, but 29 and
// that generation make 30 and are refused just like 30 stored ones.
TEST_F(CreateOperation, TwentyNineRetiredTargetsLeaveRoomAndThirtyDoNot) {
    const ProcessOwner gone = owner_of(4000000, 7);
    struct Row {
        const char* name;
        int retired;
        bool uncommitted;
        bool full;
    };
    const std::vector<Row> rows = {
        {"29", 29, false, false},
        {"30", 30, false, true},
        {"29 and the uncommitted generation", 29, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(generation_folder(kPrevious));
        if (row.uncommitted) fs::create_directories(generation_folder(kPrevious));
        Store store = previous_store(gone, false);
        for (int n = 0; n < row.retired; ++n) {
            RetiredTarget retired;
            retired.target = Target::generation(generation_id(n));
            // Made-up identities, different for each n; the folders behind these entries are never
            // created.
            retired.identity = cache_clear::DirectoryIdentity{{}, 1, static_cast<std::uint64_t>(n + 1)};
            retired.operation_id = generation_id(n);
            store.retired_targets.push_back(retired);
        }
        write(store);
        auto created = create();
        if (row.full) {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), "cache_clear_queue_full");
            // The refused operation has not replaced the earlier one in the file.
            EXPECT_EQ(cache_clear::read_cache_clear_state(env).value().store.operation->id, kPrevious);
        } else {
            ASSERT_TRUE(created) << created.error();
            // All 29 entries are carried over and none is added, because the earlier generation
            // has no folder in this row.
            EXPECT_EQ(created->retired_targets.size(), 29u);
        }
    }
}

// The worker guard cannot be released while another holder keeps the store
// lock past its 2 s: the stored operation keeps `workerActive` with this
// process as its owner. A later clear in the same process must still start.
TEST_F(CreateOperation, ARetryAfterAnUnreleasedWorkerGuardStartsANewOperation) {
    CacheClearApp app{shell, context.session, context.kernel};
    std::unique_ptr<pyrrox::testing::HeldLock> holder;
    progress_testing::Published published;
    // Once the inspection begins, another holder takes the lock and keeps it.
    auto hold_at_inspection = [&](const cache_clear_progress::CacheClearProgress& copy) {
        // The holder doubles as a flag: once it is set, later progress copies do not try to take
        // the lock again.
        if (holder || copy.phase != cache_clear::CacheClearPhase::Inspecting) return;
        holder = std::make_unique<pyrrox::testing::HeldLock>([this] {
            auto lock = cache_clear::open_cache_clear_store_lock(env);
            EXPECT_TRUE(lock) << lock.error();
            return lock;
        });
    };
    // Built by hand because the publisher has to do two things: record the copy, then take the
    // lock at the right phase. The deadline is 5 s on the fake steady clock.
    auto first = std::make_shared<cache_clear_progress::CacheClearOperationHandle>(
        progress, time.steady_now() + std::chrono::seconds(5),
        [&](const cache_clear_progress::CacheClearProgress& copy) {
            published.publisher()(copy);
            hold_at_inspection(copy);
        },
        time, time);
    begin_cache_clear(app, first);
    // Without a holder the lock was never contended and the rest would prove nothing.
    ASSERT_TRUE(holder);
    // Must come before the retry, which needs the store lock itself.
    holder->release();
    const StoredOperation left = *cache_clear::read_cache_clear_state(env).value().store.operation;
    // These three checks confirm the starting point: an active record whose pid and creation time
    // match this running process. Judged by the process alone, it would look like a worker still
    // alive.
    ASSERT_EQ(left.id, progress.operation_id);
    ASSERT_TRUE(left.worker_active);
    ASSERT_EQ(left.owner, self);

    auto retry = progress_testing::new_progress(time);
    // A new id is what tells the leftover record from the current operation; with the first id it
    // would count as alive.
    retry.operation_id = "22222222-3333-4444-8555-666666666666";
    retry.generation = 2;
    auto second = progress_testing::make_handle(time, published, retry);
    begin_cache_clear(app, second);
    const auto ended = cache_clear_progress::snapshot_cache_clear_progress(*second);
    // The second run may still end with another error. What matters is that making its record did
    // not fail, which the stored id below confirms.
    EXPECT_NE(ended.error_code, std::optional<std::string>("metadata_failed")) << ended.detail.value_or("");
    const StoredOperation now = *cache_clear::read_cache_clear_state(env).value().store.operation;
    EXPECT_EQ(now.id, retry.operation_id);
    // With the lock free, this run could release its worker guard.
    EXPECT_FALSE(now.worker_active);
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
