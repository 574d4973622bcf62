// The cache-clear start-up on a temporary machine with the fake clock: one
// row per kind of operation a previous process can leave in the store, the
// waits for its worker and for the network phase, the history and purge
// states it republishes, and the folder the startup view is given. The
// network is the machine's own (nothing left of a runtime), so a sign-out's
// quiescence finds it clean.
#include "services/cache_clear/startup/cache_clear_startup.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/session_seam.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "startup_fixtures.h"
#include "support/running_copy.h"

namespace pyrrox::cache_clear_startup {
namespace {

using namespace std::chrono_literals;
using cache_clear::CacheClearEnvironment;
using cache_clear::CacheClearPhase;
using cache_clear::ProcessOwner;
using cache_clear::Store;
using cache_clear::StoredOperation;
using startup_testing::StartupMachine;
namespace fs = std::filesystem;

constexpr const char* kOp = cache_clear::testing::kOperationId;
constexpr const char* kActiveId = cache_clear::testing::kActiveProfile;

struct Continuation : ::testing::Test {
    std::unique_ptr<StartupMachine> machine;
    StartupMachine* m = nullptr;
    pyrrox::testing::TempDir program_dir;
    std::optional<EarlyStateRead> early;
    bool network_finished = true;
    bool network_allowed = true;
    Result<void> view_answer = success();
    std::vector<std::optional<fs::path>> shown;
    std::vector<std::chrono::nanoseconds> view_budgets;
    std::optional<CacheClearEnvironment> purge;
    CacheClearStartupParts parts;

    // A fresh machine, clock and answers for each run.
    void SetUp() override {
        machine.reset();
        machine = std::make_unique<StartupMachine>();
        m = machine.get();
        early.reset();
        network_finished = network_allowed = true;
        view_answer = success();
        shown.clear();
        view_budgets.clear();
        purge.reset();
        parts = CacheClearStartupParts{};
        (void)local_startup::reset_local_startup_status();
        events_before = local_startup::snapshot_local_startup_status().events.size();
        cache_clear_progress::store_published_cache_clear_progress(std::nullopt);
        m->store_credentials();
        parts.session = &m->session;
        parts.early_read = &early;
        parts.clock = &m->time();
        parts.sleeper = &m->time();
        parts.startup_status = [this] {
            local_startup::LocalStartupSnapshot status;
            status.network_finished = network_finished;
            status.network_requests_allowed = network_allowed;
            return status;
        };
        parts.quiescence.own_executable = [this] {
            return Result<std::string>(platform::windows_path_text(program_dir.path() / "pyrrox.exe"));
        };
        parts.show_startup_view = [this](const std::optional<platform::Path>& folder,
                                         std::chrono::steady_clock::time_point deadline) {
            shown.push_back(folder);
            view_budgets.push_back(deadline - m->time().steady_now());
            return view_answer;
        };
    }
    void TearDown() override { cache_clear_progress::store_published_cache_clear_progress(std::nullopt); }

    Result<void> run() { return run_cache_clear_startup(parts, purge); }
    // An operation of the fixtures' id whose generation is the active profile
    // (its folder present), left by a process that has ended.
    void leave(const std::function<void(Store&, StoredOperation&)>& shape) {
        m->put(m->stored_operation([&](Store& store, StoredOperation& op) {
            store.active_profile = kOp;
            op.auth_cleared = true;
            if (shape) shape(store, op);
        }));
        fs::create_directories(m->generation(kOp));
    }
    std::size_t events_before = 0;
    // The startup events recorded since this run's SetUp.
    std::vector<std::string> events() {
        std::vector<std::string> seen;
        const auto all = local_startup::snapshot_local_startup_status().events;
        for (std::size_t i = events_before; i < all.size(); ++i) seen.push_back(all[i].stage + "/" + all[i].code);
        return seen;
    }
};

TEST_F(Continuation, EachStoredOperationEndsAsItsRowSays) {
    struct Case {
        const char* name;
        std::function<void(Store&, StoredOperation&)> shape;
        std::string failure;  // empty: success
        std::optional<CacheClearPhase> phase;  // none: the store unchanged
        std::optional<std::string> code;
        bool republished = true;
    };
    const Case cases[] = {
        {"a successful run: restart requested", [](Store&, StoredOperation&) {}, "", CacheClearPhase::Completed, std::nullopt},
        {"a sign-out to continue",
         [](Store& store, StoredOperation& op) {
             store.active_profile = kActiveId;
             op.phase = CacheClearPhase::ClearingLogin;
             op.auth_cleared = false;
             op.auth_reset_pending = true;
         },
         "", CacheClearPhase::Completed, std::nullopt},
        {"a switch to complete",
         [](Store& store, StoredOperation& op) {
             store.active_profile = kActiveId;
             op.phase = CacheClearPhase::SwitchingProfile;
         },
         "", CacheClearPhase::Completed, std::nullopt},
        {"completed but not the active profile",
         [](Store& store, StoredOperation& op) {
             store.active_profile = kActiveId;
             op.phase = CacheClearPhase::Completed;
             op.worker_active = false;
         },
         "cache_clear_committed_profile_mismatch", std::nullopt, std::nullopt, false},
        {"failed and ended",
         [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Failed;
             op.worker_active = false;
             op.error_code = "network_unknown";
         },
         "", std::nullopt, std::nullopt},
        {"completed and ended",
         [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Completed;
             op.worker_active = false;
         },
         "", std::nullopt, std::nullopt},
        {"settling with a code, signed out", [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Settling;
             op.error_code = "timeout";
         }, "", CacheClearPhase::Completed, std::nullopt},
        {"settling with a code, not signed out", [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Settling;
             op.error_code = "timeout";
             op.auth_cleared = false;
         }, "", CacheClearPhase::Failed, "interrupted"},
        {"interrupted before the sign-out",
         [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Inspecting;
             op.auth_cleared = false;
         },
         "", CacheClearPhase::Failed, "interrupted"},
        {"failed while its worker ran",
         [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Failed;
             op.error_code = "restart_not_ready";
             op.auth_cleared = false;
         },
         "", CacheClearPhase::Failed, "restart_not_ready"},
        {"superseded by a sign-in",
         [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Failed;
             op.error_code = std::string(cache_clear::kAuthSuperseded);
         },
         "", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        leave(c.shape);
        const std::string before = m->bytes();
        auto outcome = run();
        const auto published = cache_clear_progress::published_cache_clear_progress();
        if (!c.failure.empty()) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), c.failure);
            EXPECT_EQ(m->bytes(), before);
            EXPECT_FALSE(purge);
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error();
        const Store after = m->read();
        if (!c.phase) {
            EXPECT_EQ(m->bytes(), before);
        } else {
            EXPECT_EQ(after.operation->phase, *c.phase);
            EXPECT_EQ(after.operation->error_code, c.code);
            EXPECT_FALSE(after.operation->worker_active);
        }
        if (c.phase == CacheClearPhase::Completed) {
            EXPECT_EQ(after.active_profile, kOp);
        }
        ASSERT_EQ(published.has_value(), c.republished);
        if (published) {
            EXPECT_EQ(published->operation_id, kOp);
            EXPECT_EQ(published->generation, 0u);
            EXPECT_EQ(published->revision, after.state_revision);
            EXPECT_EQ(published->phase, after.operation->phase);
            EXPECT_EQ(published->error_code, after.operation->error_code);
            EXPECT_FALSE(published->worker_active);
            EXPECT_TRUE(published->can_retry);
            EXPECT_EQ(published->updated_at, after.operation->updated_at);
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], m->generation(*after.active_profile));
        EXPECT_TRUE(fs::is_directory(*shown[0]));
        EXPECT_EQ(view_budgets[0], 15s);
        EXPECT_TRUE(purge);
        EXPECT_EQ(events(), (std::vector<std::string>{"metadata/readable", "profile/ready"}));
    }
}

TEST_F(Continuation, AContinuedSignOutIsFinishedAndItsFailuresAreRecordedNotReturned) {
    leave([](Store& store, StoredOperation& op) {
        store.active_profile = kActiveId;
        op.phase = CacheClearPhase::ClearingLogin;
        op.auth_cleared = false;
        op.auth_reset_pending = true;
    });
    // The network phase ends late: the continuation waits for it, 50 ms apart.
    network_finished = false;
    m->time().on_sleep = [this](std::chrono::nanoseconds) {
        if (m->time().sleeps().size() == 3) network_finished = true;
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(m->time().sleeps(), (std::vector<std::chrono::nanoseconds>{50ms, 50ms, 50ms}));
    EXPECT_TRUE(session_store::testing::entries_present().empty());
    const StoredOperation done = m->operation();
    EXPECT_EQ(done.phase, CacheClearPhase::Completed);
    EXPECT_TRUE(done.auth_cleared);
    EXPECT_EQ(done.owner, *cache_clear_operation::current_process_owner());
    EXPECT_FALSE(session_store::testing::fields_of(m->session).draining);

    // A credential that will not go: the operation ends failed with the
    // start-up's code and the start goes on.
    TearDown();
    SetUp();
    leave([](Store& store, StoredOperation& op) {
        store.active_profile = kActiveId;
        op.phase = CacheClearPhase::ClearingLogin;
        op.auth_cleared = false;
        op.auth_reset_pending = true;
    });
    session_store::testing::add(session_store::testing::fault("CredDeleteW", 5, "auth-state.pyrrox-desktop"));
    ASSERT_TRUE(run());
    ASSERT_TRUE(platform::sim::clear_faults());
    const StoredOperation failed = m->operation();
    EXPECT_EQ(failed.phase, CacheClearPhase::Failed);
    EXPECT_EQ(failed.error_code, "cache_clear_startup_auth_partial");
    EXPECT_EQ(failed.auth_errors, std::vector<std::string>{"credentials_failed"});
    EXPECT_EQ(m->read().active_profile, kActiveId);
    EXPECT_EQ(shown.back(), m->generation(kActiveId));
    EXPECT_EQ(cache_clear_progress::published_cache_clear_progress()->error_code, "cache_clear_startup_auth_partial");

    // A network phase that ended not allowed stops the start, the operation as it was.
    TearDown();
    SetUp();
    leave([](Store&, StoredOperation& op) {
        op.phase = CacheClearPhase::ClearingLogin;
        op.auth_cleared = false;
        op.auth_reset_pending = true;
    });
    const std::string before = m->bytes();
    network_allowed = false;
    EXPECT_EQ(run().error(), "cache_clear_startup_network_not_clean");
    EXPECT_EQ(m->bytes(), before);
    EXPECT_EQ(session_store::testing::entries_present().size(), 4u);
}

TEST_F(Continuation, OnlyAPreviousWorkerThatStillRunsIsWaitedFor) {
    const auto self = *cache_clear_operation::current_process_owner();
    const ProcessOwner reused{{}, self.pid, self.creation_time + 1};
    for (const ProcessOwner& owner : {self, reused}) {
        TearDown();
        SetUp();
        leave([&](Store&, StoredOperation& op) { op.owner = owner; });
        ASSERT_TRUE(run());
        EXPECT_TRUE(m->time().sleeps().empty());
        EXPECT_EQ(m->operation().phase, CacheClearPhase::Completed);
    }

    // A worker or a child that still runs: 250 ms apart for 120 s, then the start fails.
    pyrrox::testing::RunningCopy worker(program_dir.path() / "worker");
    auto birth = cache_clear::read_cache_clear_process_identity(worker.pid());
    ASSERT_TRUE(birth && *birth);
    const ProcessOwner running{{}, worker.pid(), (*birth)->creation_time};
    const std::function<void(Store&, StoredOperation&)> shapes[] = {
        [&](Store&, StoredOperation& op) { op.owner = running; },
        [&](Store&, StoredOperation& op) {
            op.worker_active = false;
            op.child = running;
        },
    };
    for (const auto& shape : shapes) {
        TearDown();
        SetUp();
        leave(shape);
        const std::string before = m->bytes();
        EXPECT_EQ(run().error(), "cache_clear_previous_worker_timeout");
        EXPECT_EQ(m->time().sleeps().size(), 480u);
        EXPECT_EQ(m->time().sleeps().front(), 250ms);
        EXPECT_EQ(m->bytes(), before);
        EXPECT_TRUE(shown.empty());
    }
}

TEST_F(Continuation, TheHistoryAndTheLastPurgeAreRepublishedAsTheyEnded) {
    // A file whose purge history was damaged: read as cut, no purge request.
    leave({});
    json::Value damaged = *json::parse(m->bytes());
    damaged["lastPurge"] = "x";
    m->put_text(json::to_compact(damaged));
    ASSERT_TRUE(run());
    EXPECT_FALSE(purge);
    EXPECT_TRUE(cache_clear_progress::published_cache_clear_progress()->cache_deferred);
    EXPECT_EQ(events(), (std::vector<std::string>{"metadata/readable", "metadata/startup_history_limited",
                                                  "profile/ready"}));

    // A purge that was still working when its process ended.
    TearDown();
    SetUp();
    leave([](Store& store, StoredOperation&) {
        cache_clear::PurgeStatus status;
        status.round = 2;
        status.worker_active = true;
        status.round_active = true;
        status.remaining_targets = 0;
        store.last_purge = status;
    });
    ASSERT_TRUE(run());
    const auto published = *cache_clear_progress::published_cache_clear_progress();
    ASSERT_TRUE(published.purge);
    EXPECT_EQ(published.purge->last_error, "previous_process_exited");
    EXPECT_FALSE(published.purge->worker_active);
    EXPECT_FALSE(published.purge->round_active);
    EXPECT_EQ(published.purge->round, 2u);
    EXPECT_FALSE(published.cache_deferred);
    EXPECT_TRUE(purge);
}

TEST_F(Continuation, TheActiveProfileFolderIsThereForTheMainWindow) {
    // Deleted from outside: made again, empty.
    leave([](Store&, StoredOperation& op) {
        op.phase = CacheClearPhase::Completed;
        op.worker_active = false;
    });
    cache_clear::testing::put_file(m->generation(kOp) / "Default" / "Cookies", "x");
    fs::remove_all(m->generation(kOp));
    ASSERT_TRUE(run());
    EXPECT_TRUE(fs::is_directory(m->generation(kOp)));
    EXPECT_TRUE(fs::is_empty(m->generation(kOp)));
    EXPECT_EQ(shown.back(), m->generation(kOp));

    // An uncommitted generation that already holds files: nothing is written.
    TearDown();
    SetUp();
    leave([](Store& store, StoredOperation& op) {
        store.active_profile = kActiveId;
        op.phase = CacheClearPhase::SwitchingProfile;
    });
    cache_clear::testing::put_file(m->generation(kOp) / "planted", "x");
    const std::string before = m->bytes();
    EXPECT_EQ(run().error(), "cache_clear_uncommitted_profile_not_empty");
    EXPECT_EQ(m->bytes(), before);

    // No store and no generations: nothing written, no folder for the view.
    TearDown();
    SetUp();
    ASSERT_TRUE(run());
    EXPECT_FALSE(fs::exists(m->state));
    EXPECT_EQ(shown, std::vector<std::optional<fs::path>>{std::nullopt});
    EXPECT_TRUE(purge);

    // Generations but no store: rebuilt, and the view runs on the new one.
    TearDown();
    SetUp();
    fs::create_directories(m->generation(cache_clear::testing::kOldGeneration));
    parts.new_generation_id = [] { return Result<std::string>(std::string(kActiveId)); };
    ASSERT_TRUE(run());
    EXPECT_EQ(m->read().active_profile, kActiveId);
    EXPECT_EQ(shown.back(), m->generation(kActiveId));
    EXPECT_EQ(events(), (std::vector<std::string>{"metadata/missing_index_recovered", "metadata/readable",
                                                  "profile/ready"}));
}

// A retired generation's folder turned into a link: the start-up reads the
// state, hands the active profile to the view and asks for the purge, which
// refuses that target when it comes to it.
TEST_F(Continuation, ARetiredFolderThatIsNowALinkLeavesTheStateUsable) {
    const std::string old_generation = cache_clear::testing::kOldGeneration;
    leave([&](Store& store, StoredOperation& op) {
        op.phase = CacheClearPhase::Completed;
        op.worker_active = false;
        store.retired_targets = {
            cache_clear::testing::retired(cache_clear::Target::generation(old_generation), kOp, 0)};
    });
    const fs::path outside = m->env.local_app_data.parent_path() / "outside";
    cache_clear::testing::put_file(outside / "keep.txt", "outside bytes");
    fs::create_directory_symlink(outside, m->generation(old_generation));

    auto ran = run();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(m->read().retired_targets.size(), 1u);
    EXPECT_EQ(shown.back(), m->generation(kOp));
    EXPECT_TRUE(purge);
    EXPECT_EQ(cache_clear::resolve_cache_clear_target_path(m->env, cache_clear::Target::generation(old_generation))
                  .error(),
              "cache_clear_reparse_target_rejected");
    EXPECT_EQ(cache_clear::testing::file_bytes(outside / "keep.txt"), "outside bytes");
}

TEST_F(Continuation, TheProbesReadingServesTheFirstRunOnlyAndAFailedViewLeavesNoPurgeRequest) {
    leave({});
    // A probe that ended without an answer: the first run gives it its 5 s.
    {
        auto [sender, receiver] = one_answer_channel<EarlyStateAnswer>();
        early.emplace();
        early->channel.emplace(std::move(receiver));
    }
    EXPECT_EQ(run().error(), "cache_clear_startup_read_timeout");
    EXPECT_EQ(m->time().elapsed(), 5s);
    EXPECT_FALSE(early);

    // An answer that came late on the channel is the first reading.
    {
        auto [sender, receiver] = one_answer_channel<EarlyStateAnswer>();
        early.emplace();
        early->channel.emplace(std::move(receiver));
        sender.send(EarlyStateAnswer(fail_code(ErrorCode("cache_clear_state_busy"))));
    }
    EXPECT_EQ(run().error(), "cache_clear_state_busy");
    EXPECT_FALSE(early);

    // A retry reads the store itself; a view that fails leaves no purge request.
    view_answer = fail_code(ErrorCode("cache_clear_deadline_exceeded"));
    EXPECT_EQ(run().error(), "cache_clear_deadline_exceeded");
    EXPECT_EQ(m->operation().phase, CacheClearPhase::Completed);
    EXPECT_FALSE(purge);
}

}  // namespace
}  // namespace pyrrox::cache_clear_startup
