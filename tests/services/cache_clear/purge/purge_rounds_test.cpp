// The purge's rounds and worker on a fake clock and sleeper: the exact writes
// and publications of a purge with nothing to do, a target put off until a
// later start without a write, the back-offs and the attempts' ceiling, the
// user busy at the first target, the round's budget cutting a deletion, a
// target the store let go, a removed folder, and the worker's failures
// (background mode refused, a panic, a text with a share link), and the
// store lock held at the thread's own priority while the rest of the work
// keeps background mode.
#include "services/cache_clear/purge/purge_rounds.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

#include "platform/sim/faults.h"
#include "purge_fixtures.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/purge/purge_worker.h"
#include "services/cache_clear/store/store_lock.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"

namespace pyrrox::cache_clear_purge {
namespace {

using namespace testing;
using cache_clear::PurgeStatus;
namespace sim = platform::sim;
namespace progress = cache_clear_progress;

struct PurgeRounds : ::testing::Test {
    PurgeMachine m;
    pyrrox::testing::FakeTime time;
    pyrrox::testing::FakeDesktopShell shell;
    session_store::SessionState session;
    std::vector<platform::Path> owner_checks;
    // The live-owner check; by default nothing holds a folder.
    std::function<Result<bool>()> live = [] { return Result<bool>(false); };
    PurgeContext context{shell, session,
                         [this](const platform::Path& folder, const auto&, auto) {
                             owner_checks.push_back(folder);
                             return live();
                         },
                         &time, &time};

    void SetUp() override {
        progress::CacheClearProgress published;
        published.operation_id = cache_clear::testing::kOperationId;
        published.revision = 5;
        progress::store_published_cache_clear_progress(published);
    }
    void TearDown() override {
        progress::store_published_cache_clear_progress(std::nullopt);
        operation_gate::lock_diagnostics_operation_gate()->active_operations = 0;
    }

    std::vector<PurgeStatus> published() {
        std::vector<PurgeStatus> out;
        for (const auto& [event, payload] : shell.emitted()) {
            auto record = progress::CacheClearProgress::deserialize(payload);
            EXPECT_TRUE(record && record->purge) << payload;
            if (record && record->purge) out.push_back(*record->purge);
        }
        return out;
    }
};

PurgeStatus status(std::uint32_t round, bool worker, bool in_round, std::uint64_t remaining,
                   std::optional<std::string> error = std::nullopt) {
    PurgeStatus s;
    s.round = round;
    s.worker_active = worker;
    s.round_active = in_round;
    s.remaining_targets = remaining;
    s.last_error = std::move(error);
    return s;
}

std::int64_t wall_ms_at(const pyrrox::testing::FakeTime& time, std::chrono::seconds after_start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.wall_now().time_since_epoch() + after_start)
        .count();
}

TEST_F(PurgeRounds, NothingRetiredIsOneRoundOfTwoWritesAndThreePublications) {
    const auto before = m.store().state_revision;
    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));

    EXPECT_EQ(time.sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds{2}}));
    EXPECT_EQ(published(), (std::vector<PurgeStatus>{status(1, true, true, 0), status(1, true, false, 0),
                                                     status(1, false, false, 0)}));
    const auto after = m.store();
    EXPECT_EQ(after.state_revision, before + 2);
    EXPECT_EQ(after.last_purge, status(1, false, false, 0));
    // The published progress says nothing is deferred any more.
    EXPECT_EQ(progress::published_cache_clear_progress()->cache_deferred, false);
    EXPECT_EQ(progress::published_cache_clear_progress()->revision, 8u);
}

TEST_F(PurgeRounds, AFolderGoneOrDeletedLeavesTheListWithoutAnyProcessCheckForTheGoneOne) {
    const Target original = Target::of(TargetKind::OriginalWebview);
    put(m.folder_of(original) / "data", "x");
    const auto gone = m.retired(Target::of(TargetKind::LegacyAppCache));
    m.store_with({gone, m.retired(original)});

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    EXPECT_FALSE(fs::exists(m.folder_of(original)));
    EXPECT_EQ(owner_checks, (std::vector<platform::Path>{m.folder_of(original)}));
    EXPECT_TRUE(m.store().retired_targets.empty());
    auto statuses = published();
    ASSERT_EQ(statuses.size(), 5u);  // start, two targets, end, final
    EXPECT_EQ(statuses[1].remaining_targets, 1u);
    EXPECT_EQ(statuses[2].visited, 1u);
    EXPECT_EQ(statuses[2].deleted, 2u);
    EXPECT_EQ(statuses.back(), [] {
        auto s = status(1, false, false, 0);
        s.visited = 1;
        s.deleted = 2;
        return s;
    }());
    m.expect_foreign_intact();
}

TEST_F(PurgeRounds, AFutureTargetIsSkippedWithoutAWriteInEveryRound) {
    const Target app_cache = Target::of(TargetKind::AppCache);
    put(m.folder_of(app_cache) / "data", "x");
    auto later = m.retired(app_cache);
    later.next_eligible_at_ms = wall_ms_at(time, std::chrono::hours{1});
    m.store_with({later});
    const auto before = m.store().state_revision;

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    // Three round ends and the final status; no outcome was written.
    EXPECT_EQ(m.store().state_revision, before + 4);
    EXPECT_EQ(m.store().retired_targets, (std::vector<RetiredTarget>{later}));
    EXPECT_TRUE(owner_checks.empty());
    EXPECT_EQ(published().size(), 7u);
    EXPECT_TRUE(fs::exists(m.folder_of(app_cache) / "data"));
}

TEST_F(PurgeRounds, DeferralsBackOffFifteenThenSixtySecondsAndAttemptsStopAtTheirCeiling) {
    const Target app_cache = Target::of(TargetKind::AppCache);
    put(m.folder_of(app_cache) / "data", "x");
    auto held = m.retired(app_cache);
    held.attempts = std::numeric_limits<std::uint32_t>::max() - 1;
    m.store_with({held});
    std::vector<std::int64_t> seen_next;
    live = [&]() -> Result<bool> {
        seen_next.push_back(m.store().retired_targets.at(0).next_eligible_at_ms);
        return true;
    };

    const std::int64_t t0 = wall_ms_at(time, std::chrono::seconds{0});

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    // Rounds at 2 s, 17 s and 77 s: each finds the target eligible again.
    EXPECT_EQ(seen_next, (std::vector<std::int64_t>{0, t0 + 17'000, t0 + 77'000}));
    const auto kept = m.store().retired_targets.at(0);
    EXPECT_EQ(kept.next_eligible_at_ms, t0 + 137'000);
    EXPECT_EQ(kept.attempts, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(kept.deferred_reason, "owner_alive");
    EXPECT_EQ(m.store().last_purge, status(3, false, false, 1, "owner_alive"));
    EXPECT_TRUE(fs::exists(m.folder_of(app_cache) / "data"));
}

TEST_F(PurgeRounds, TheUserBusyAtTheFirstTargetEndsEachRoundAtOnceWithoutAnAttempt) {
    const Target app_cache = Target::of(TargetKind::AppCache);
    put(m.folder_of(app_cache) / "data", "x");
    m.store_with({m.retired(app_cache)});
    operation_gate::lock_diagnostics_operation_gate()->active_operations = 1;

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    EXPECT_EQ(m.store().retired_targets.at(0).attempts, 0u);
    EXPECT_TRUE(owner_checks.empty());
    EXPECT_EQ(m.store().last_purge, status(3, false, false, 1, "user_transaction"));
}

TEST_F(PurgeRounds, TheRoundBudgetCutsADeletionAndDefersItsTarget) {
    const Target app_cache = Target::of(TargetKind::AppCache);
    for (int i = 0; i < 100; ++i) put(m.folder_of(app_cache) / ("f" + std::to_string(i)), "x");
    m.store_with({m.retired(app_cache)});
    // The process inspection leaves 10 ms of the round: one slice fits.
    live = [&]() -> Result<bool> {
        if (owner_checks.size() == 1) time.advance(std::chrono::seconds{10} - std::chrono::milliseconds{10});
        return false;
    };

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    auto statuses = published();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].last_error, "round_budget");
    EXPECT_EQ(statuses[1].deleted, 64u);
    EXPECT_EQ(statuses[2].last_error, "round_budget");
    // Round 2 finished the folder; one attempt was counted before.
    EXPECT_FALSE(fs::exists(m.folder_of(app_cache)));
    EXPECT_TRUE(m.store().retired_targets.empty());
    EXPECT_EQ(m.store().last_purge->round, 2u);
}

// A retired folder turned into a link after it was retired: that target is
// refused each round and stays listed, the store still reads, and the other
// target is purged; nothing behind the link is touched.
TEST_F(PurgeRounds, ARetiredFolderThatBecameALinkIsRefusedAloneAndTheRestGoesOn) {
    const Target original = Target::of(TargetKind::OriginalWebview);
    const Target app_cache = Target::of(TargetKind::AppCache);
    const fs::path original_folder = m.folder_of(original);
    const fs::path app_cache_folder = m.folder_of(app_cache);
    put(original_folder / "data", "x");
    put(app_cache_folder / "data", "y");
    m.store_with({m.retired(app_cache), m.retired(original)});
    fs::remove_all(app_cache_folder);
    fs::create_directory_symlink(m.foreign, app_cache_folder);

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    EXPECT_FALSE(fs::exists(original_folder));
    const auto left = m.store().retired_targets;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].target, app_cache);
    EXPECT_EQ(left[0].deferred_reason, "cache_clear_reparse_target_rejected");
    EXPECT_TRUE(fs::is_symlink(app_cache_folder));
    m.expect_foreign_intact();
}

TEST_F(PurgeRounds, ATargetTheStoreLetGoIsDeferredAsSuperseded) {
    const Target app_cache = Target::of(TargetKind::AppCache);
    const Target legacy = Target::of(TargetKind::LegacyAppCache);
    put(m.folder_of(app_cache) / "data", "x");
    put(m.folder_of(legacy) / "data", "y");
    const auto first = m.retired(app_cache);
    m.store_with({first, m.retired(legacy)});
    // While the first is inspected, the store keeps only the first.
    live = [&]() -> Result<bool> {
        if (owner_checks.size() == 1) m.store_with({first});
        return true;
    };

    ASSERT_TRUE(purge_cache_clear_profiles(context, m.environment));
    auto statuses = published();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[2].last_error, "target_superseded");
    EXPECT_EQ(statuses[2].remaining_targets, 1u);
    EXPECT_EQ(owner_checks.size(), 3u);  // the first in each round, the second never
    EXPECT_TRUE(fs::exists(m.folder_of(legacy) / "data"));
}

TEST_F(PurgeRounds, WorkerFailuresAreRecordedAndPublished) {
    const auto app_cache = m.retired(Target::of(TargetKind::AppCache));
    m.store_with({app_cache});
    struct Case {
        std::string name;
        std::function<void(PurgeRounds&)> arrange;
        std::string stored;
        std::size_t sleeps;
    };
    const std::vector<Case> cases = {
        {"background mode refused",
         [](PurgeRounds&) {
             ASSERT_TRUE(sim::add_fault(cache_clear::testing::fault_of("SetThreadPriority", 5, "begin")));
         },
         "background_priority_unavailable", 0},
        {"a fault of the rounds' own logic",
         [](PurgeRounds& t) {
             put(t.m.folder_of(Target::of(TargetKind::AppCache)) / "data", "x");
             t.live = []() -> Result<bool> { throw std::logic_error("unexpected"); };
         },
         "purge_worker_panicked", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = time.sleeps().size();
        c.arrange(*this);
        run_cache_clear_purge_worker(context, m.environment);
        EXPECT_EQ(time.sleeps().size() - before, c.sleeps);
        EXPECT_EQ(m.store().last_purge, status(0, false, false, 1, c.stored));
        EXPECT_EQ(published().back(), status(0, false, false, 1, c.stored));
        ASSERT_TRUE(sim::clear_faults());
    }
}

// The cache-clear worker and the start-up wait at most 2 s for the store lock;
// a holder starved at background priority on a busy machine would outlast
// that wait, so every transaction of the purge holds the lock at the
// thread's own priority, while the owner check (and the deletion after it)
// keeps background mode.
TEST_F(PurgeRounds, TheStoreLockIsHeldOutsideBackgroundModeAndTheWorkInsideIt) {
    const Target app_cache = Target::of(TargetKind::AppCache);
    put(m.folder_of(app_cache) / "data", "x");
    m.store_with({m.retired(app_cache)});
    const auto before = m.store().state_revision;
    const auto thread_nice = [] {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        EXPECT_EQ(errno, 0);
        return nice;
    };
    const int own_nice = thread_nice();
    ASSERT_LT(own_nice, 19) << "the test thread already runs at the background priority";

    std::vector<int> nice_holding_lock;
    sim::FaultSpec locked;
    locked.call = "LockFile";
    locked.kind = sim::FaultKind::ChangeBefore;
    locked.key = cache_clear::cache_clear_lock_path(m.environment.roaming_app_data).string();
    ASSERT_TRUE(sim::add_change_hook(locked, [&] { nice_holding_lock.push_back(thread_nice()); }));
    std::vector<int> nice_at_owner_check;
    live = [&] {
        nice_at_owner_check.push_back(thread_nice());
        return Result<bool>(false);
    };

    run_cache_clear_purge_worker(context, m.environment);
    ASSERT_TRUE(sim::clear_faults());
    EXPECT_FALSE(fs::exists(m.folder_of(app_cache)));
    // The outcome, the round's end and the final status.
    EXPECT_EQ(m.store().state_revision, before + 3);
    EXPECT_TRUE(m.store().retired_targets.empty());
    EXPECT_EQ(nice_holding_lock, std::vector<int>(3, own_nice));
    EXPECT_EQ(nice_at_owner_check, std::vector<int>{19});
    EXPECT_EQ(thread_nice(), own_nice);
}

// Background mode given up for the round's end and then refused: the purge
// ends there, recorded as a purge that could not begin it.
TEST_F(PurgeRounds, BackgroundModeRefusedAfterATransactionEndsThePurge) {
    const auto before = m.store().state_revision;
    ASSERT_TRUE(sim::add_fault(cache_clear::testing::fault_of("SetThreadPriority", 5, "begin").nth(2)));
    run_cache_clear_purge_worker(context, m.environment);
    ASSERT_TRUE(sim::clear_faults());
    // The round's end, then the failure record; no final status.
    EXPECT_EQ(m.store().state_revision, before + 2);
    EXPECT_EQ(m.store().last_purge, status(0, false, false, 0, "background_priority_unavailable"));
    EXPECT_EQ(published().back(), status(0, false, false, 0, "background_priority_unavailable"));
}

TEST_F(PurgeRounds, AFailureTextIsStoredAndPublishedWithItsShareLinkRedacted) {
    record_purge_failure(context, m.environment,
                         "write failed for vless://0d3c1f52-6a0e-4b8e-9d7e-5c1b2a3f4e5d@node.example:443?type=tcp#n");
    const auto expected = status(0, false, false, 0, "write failed for [REDACTED-PROXY-URL]");
    EXPECT_EQ(m.store().last_purge, expected);
    EXPECT_EQ(published(), (std::vector<PurgeStatus>{expected}));
}

}  // namespace
}  // namespace pyrrox::cache_clear_purge
