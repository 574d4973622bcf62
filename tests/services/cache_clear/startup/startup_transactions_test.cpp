// The start-up's store transactions on a temporary machine: the claim at a
// revision, the failure and the settling bound to an operation's id, the copy
// of a repaired file taken before each change (and not before a lost
// revision check), the end of an interrupted sign-out by its four outcomes,
// the exclusive creation of a state file, and the small folder and deadline
// steps.
#include "services/cache_clear/startup/startup_transactions.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/startup/startup_auth_clear.h"
#include "services/cache_clear/startup/startup_folders.h"
#include "services/cache_clear/startup/state_file_creation.h"
#include "startup_fixtures.h"

namespace pyrrox::cache_clear_startup {
namespace {

using namespace std::chrono_literals;
using startup_testing::StartupMachine;
using cache_clear::CacheClearPhase;
using cache_clear::Store;
using cache_clear::StoredOperation;
using cache_clear::kGenerationsFolder;
using cache_clear::new_cache_clear_store;
using cache_clear::cache_clear_preserved_path;
namespace fs = std::filesystem;
namespace sim = platform::sim;

constexpr const char* kId = cache_clear::testing::kOperationId;
constexpr const char* kOtherId = "7d6c5b4a-3928-4716-8504-f3e2d1c0b9a8";

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StartupTransactions, EachChangesOnlyItsOwnOperationAtTheRevisionItRead) {
    struct Case {
        const char* name;
        std::function<void(Store&, StoredOperation&)> shape;
        std::function<Result<Store>(StartupMachine&)> run;
        std::string failure;  // empty: written
        std::function<void(StartupMachine&, const StoredOperation&)> check = [](auto&, auto&) {};
    };
    const auto claim_at = [](std::uint64_t revision) {
        return [revision](StartupMachine& m) { return claim_cache_clear_operation(m.env, revision, m.time(), m.time()); };
    };
    const Case cases[] = {
        {"claim at the revision read", {}, claim_at(4), "",
         [](StartupMachine&, const StoredOperation& op) {
             EXPECT_EQ(op.owner, *cache_clear_operation::current_process_owner());
             EXPECT_TRUE(op.worker_active);
             EXPECT_EQ(op.updated_at, cache_clear::testing::time_text(9, {}));
         }},
        {"claim a revision one lower", {}, claim_at(3), "cache_clear_state_concurrent_change"},
        {"claim without an operation", {}, [](StartupMachine& m) {
             m.put(new_cache_clear_store(m.env.user_sid));
             return claim_cache_clear_operation(m.env, 0, m.time(), m.time());
         }, "cache_clear_operation_missing"},
        {"fail", {}, [](StartupMachine& m) { return fail_cache_clear_operation(m.env, kId, "network_x", m.time(), m.time()); },
         "",
         [](StartupMachine& m, const StoredOperation& op) {
             EXPECT_EQ(op.phase, CacheClearPhase::Failed);
             EXPECT_EQ(op.error_code, "network_x");
             EXPECT_FALSE(op.worker_active);
             EXPECT_EQ(op.updated_at, m.now());
         }},
        {"fail a superseded operation", {},
         [](StartupMachine& m) { return fail_cache_clear_operation(m.env, kOtherId, "x", m.time(), m.time()); },
         "cache_clear_operation_superseded"},
        {"settle completed", [](Store&, StoredOperation& op) { op.error_code = "old"; },
         [](StartupMachine& m) { return settle_cache_clear_operation(m.env, kId, true, m.time(), m.time()); }, "",
         [](StartupMachine& m, const StoredOperation& op) {
             EXPECT_EQ(op.phase, CacheClearPhase::Completed);
             EXPECT_FALSE(op.error_code);
             EXPECT_FALSE(op.worker_active);
             EXPECT_EQ(op.updated_at, m.now());
         }},
        {"settle interrupted", {},
         [](StartupMachine& m) { return settle_cache_clear_operation(m.env, kId, false, m.time(), m.time()); }, "",
         [](StartupMachine&, const StoredOperation& op) {
             EXPECT_EQ(op.phase, CacheClearPhase::Failed);
             EXPECT_EQ(op.error_code, "interrupted");
         }},
        {"settle an operation failed already",
         [](Store&, StoredOperation& op) {
             op.phase = CacheClearPhase::Failed;
             op.error_code = "auth_clear_partial";
         },
         [](StartupMachine& m) { return settle_cache_clear_operation(m.env, kId, false, m.time(), m.time()); }, "",
         [](StartupMachine&, const StoredOperation& op) {
             EXPECT_EQ(op.phase, CacheClearPhase::Failed);
             EXPECT_EQ(op.error_code, "auth_clear_partial");
             EXPECT_FALSE(op.worker_active);
         }},
        {"settle a superseded operation", {},
         [](StartupMachine& m) { return settle_cache_clear_operation(m.env, kOtherId, true, m.time(), m.time()); },
         "cache_clear_operation_superseded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupMachine m;
        m.time().advance(3s);
        m.put(m.stored_operation(c.shape));
        const std::string before = m.bytes();
        auto written = c.run(m);
        if (!c.failure.empty()) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.failure);
            if (std::string(c.name) != "claim without an operation") {
                EXPECT_EQ(m.bytes(), before);
            }
            continue;
        }
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written->state_revision, 5u);
        EXPECT_EQ(m.bytes(), written->serialize());
        c.check(m, *written->operation);
    }
}

TEST(StartupTransactions, ARepairedFileIsKeptBeforeTheFirstChangeAndAFailedCopyStopsIt) {
    // A damaged history: the read is repaired, and its bytes must be kept
    // under their digest before anything rewrites them.
    const auto damaged = [](StartupMachine& m) {
        json::Value value = *json::parse(m.stored_operation().serialize());
        value["lastPurge"] = "x";
        return json::to_compact(value);
    };
    const std::function<Result<Store>(StartupMachine&)> changes[] = {
        [](StartupMachine& m) { return claim_cache_clear_operation(m.env, 4, m.time(), m.time()); },
        [](StartupMachine& m) { return fail_cache_clear_operation(m.env, kId, "x", m.time(), m.time()); },
        [](StartupMachine& m) { return settle_cache_clear_operation(m.env, kId, true, m.time(), m.time()); },
    };
    for (const auto& change : changes) {
        StartupMachine m;
        const std::string text = damaged(m);
        const fs::path copy = cache_clear_preserved_path(m.env.roaming_app_data, text);
        m.put_text(text);
        auto written = change(m);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(cache_clear::testing::file_bytes(copy), text);

        // The copy's name taken by a folder: the change stops, unwritten.
        fs::remove(copy);
        m.put_text(text);
        fs::create_directories(copy);
        EXPECT_EQ(change(m).error(), "cache_clear_history_preserve_failed");
        EXPECT_EQ(m.bytes(), text);
    }

    // A claim that lost the revision keeps no copy: it changes nothing at all.
    StartupMachine m;
    const std::string text = damaged(m);
    m.put_text(text);
    EXPECT_EQ(claim_cache_clear_operation(m.env, 3, m.time(), m.time()).error(), "cache_clear_state_concurrent_change");
    EXPECT_FALSE(fs::exists(cache_clear_preserved_path(m.env.roaming_app_data, text)));
}

TEST(StartupAuthClear, TheOutcomeIsRecordedByTheTableBeforeItsCodeIsReturned) {
    struct Case {
        const char* name;
        std::function<void(StartupMachine&)> arrange;
        std::string failure;  // empty: success
        CacheClearPhase phase;
        std::optional<std::string> code;
        std::vector<std::string> errors;
    };
    const auto one_credential_left = [](StartupMachine&) {
        session_store::testing::add(session_store::testing::fault("CredDeleteW", 5, "auth-state.pyrrox-desktop"));
    };
    // The deadline passes while the credentials are deleted: the sealed
    // context is left for the next attempt.
    const auto slow_deletion = [](StartupMachine& m) {
        ASSERT_TRUE(sim::add_change_hook(cache_clear::testing::call_of("CredDeleteW", sim::FaultKind::ChangeBefore),
                                         [&m] { m.time().advance(20s); }));
    };
    const Case cases[] = {
        {"clean in time", [](StartupMachine&) {}, "", CacheClearPhase::SwitchingProfile, std::nullopt, {}},
        {"clean, timed out", slow_deletion, "cache_clear_startup_auth_timeout", CacheClearPhase::Failed,
         "cache_clear_startup_auth_timeout", {"sealed_context_not_attempted"}},
        {"partial in time", one_credential_left, "cache_clear_startup_auth_partial", CacheClearPhase::Failed,
         "auth_clear_partial", {"credentials_failed"}},
        {"partial, timed out",
         [&](StartupMachine& m) {
             one_credential_left(m);
             slow_deletion(m);
         },
         "cache_clear_startup_auth_timeout", CacheClearPhase::Failed, "cache_clear_startup_auth_timeout",
         {"credentials_failed", "sealed_context_not_attempted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupMachine m;
        m.store_credentials();
        m.put(m.stored_operation([](Store&, StoredOperation& op) {
            op.phase = CacheClearPhase::ClearingLogin;
            op.auth_reset_pending = true;
        }));
        c.arrange(m);
        auto finished = finish_startup_auth_clear(m.env, kId, m.time().steady_now() + 10s, m.session, m.time(), m.time());
        ASSERT_TRUE(sim::clear_faults());
        if (c.failure.empty()) {
            EXPECT_TRUE(finished) << finished.error();
        } else {
            ASSERT_FALSE(finished);
            EXPECT_EQ(finished.error(), c.failure);
        }
        const StoredOperation op = m.operation();
        EXPECT_EQ(op.phase, c.phase);
        EXPECT_EQ(op.error_code, c.code);
        EXPECT_EQ(op.auth_errors, c.errors);
        EXPECT_EQ(op.auth_cleared, c.errors.empty());
        EXPECT_EQ(op.auth_reset_pending, !c.errors.empty());
        EXPECT_TRUE(op.auth_result);
        EXPECT_EQ(op.auth_revision, 3u);
        EXPECT_FALSE(op.worker_active);
    }
}

TEST(StartupAuthClear, APassedDeadlineOrAnExhaustedRevisionDeletesOrRecordsNothing) {
    StartupMachine m;
    m.store_credentials();
    m.put(m.stored_operation([](Store&, StoredOperation& op) { op.auth_reset_pending = true; }));
    const std::string before = m.bytes();
    EXPECT_EQ(finish_startup_auth_clear(m.env, kId, m.time().steady_now(), m.session, m.time(), m.time()).error(),
              "cache_clear_deadline_exceeded");
    EXPECT_EQ(session_store::testing::entries_present().size(), 4u);
    EXPECT_EQ(m.bytes(), before);

    m.put(m.stored_operation([](Store&, StoredOperation& op) { op.auth_revision = ~std::uint64_t{0}; }));
    const std::string exhausted = m.bytes();
    EXPECT_EQ(finish_startup_auth_clear(m.env, kId, m.time().steady_now() + 10s, m.session, m.time(), m.time()).error(),
              "cache_clear_auth_revision_exhausted");
    EXPECT_EQ(m.bytes(), exhausted);
}

TEST(StateFileCreation, OfTwoCreatorsTheSecondLosesAndTheFileIsTheWinnersByteForByte) {
    StartupMachine m;
    fs::create_directories(m.state.parent_path());
    ASSERT_TRUE(create_cache_clear_state_file(m.state, "first"));
    EXPECT_EQ(create_cache_clear_state_file(m.state, "second").error(), "cache_clear_state_concurrent_change");
    EXPECT_EQ(m.bytes(), "first");
    EXPECT_EQ(folder_names(m.state.parent_path()), std::vector<std::string>{"cache-clear-state.json"});

    // The other process creates it between the temporary file and the move.
    fs::remove(m.state);
    ASSERT_TRUE(sim::add_change_hook(cache_clear::testing::call_of("MoveFileExW", sim::FaultKind::ChangeBefore),
                                     [&] { cache_clear::testing::put_file(m.state, "winner"); }));
    EXPECT_EQ(create_cache_clear_state_file(m.state, "loser").error(), "cache_clear_state_concurrent_change");
    ASSERT_TRUE(sim::clear_faults());
    EXPECT_EQ(m.bytes(), "winner");
    EXPECT_EQ(folder_names(m.state.parent_path()), std::vector<std::string>{"cache-clear-state.json"});

    EXPECT_EQ(create_cache_clear_state_file("/", "x").error(), "cache_clear_state_directory_failed");
    // A folder that is not there: nothing to create in.
    EXPECT_EQ(create_cache_clear_state_file(m.state.parent_path() / "gone" / "state.json", "x").error(),
              "cache_clear_state_create_failed");
}

TEST(StartupFolders, OnlyAFolderOfItsOwnOpensAndTheDeadlineOncePassedStaysPassed) {
    StartupMachine m;
    const fs::path root = m.f.machine.root();
    fs::create_directories(root / "folder");
    cache_clear::testing::put_file(root / "file", "x");
    fs::create_directory_symlink(root / "folder", root / "link");
    EXPECT_TRUE(open_directory_no_follow(root / "folder"));
    EXPECT_EQ(open_directory_no_follow(root / "link").error(), "cache_clear_directory_not_owned");
    EXPECT_EQ(open_directory_no_follow(root / "file").error(), "cache_clear_directory_not_owned");
    EXPECT_EQ(open_directory_no_follow(root / "missing").error(), "cache_clear_directory_identity_failed");

    Store store = new_cache_clear_store(m.env.user_sid);
    EXPECT_EQ(*active_profile_path(m.env, store), std::nullopt);
    store.active_profile = kOtherId;
    EXPECT_EQ(**active_profile_path(m.env, store), m.generation(kOtherId));
    store.active_profile = "not-a-uuid";
    EXPECT_EQ(active_profile_path(m.env, store).error(), "cache_clear_invalid_generation");

    const auto now = m.time().steady_now();
    StartupDeadline deadline{now + 2s};
    EXPECT_EQ(*check_startup_deadline(deadline, now + 1s), now + 16s);
    EXPECT_EQ(check_startup_deadline(deadline, now + 16s).error(), "cache_clear_startup_timeout");
    EXPECT_EQ(check_startup_deadline(deadline, now).error(), "cache_clear_startup_timeout");
}

}  // namespace
}  // namespace pyrrox::cache_clear_startup
