// The recovery of a lost state file on a temporary machine: a fresh start in a
// new generation with the user signed out; a file another process made in
// the meantime taken as it is; an id whose folder exists refused before
// anything is written.
#include "services/cache_clear/startup/missing_state_recovery.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "services/gui/local_startup/local_startup_status.h"
#include "startup_fixtures.h"

namespace pyrrox::cache_clear_startup {
namespace {

using namespace std::chrono_literals;
using cache_clear::CacheClearPhase;
using cache_clear::Store;
using cache_clear::StoredOperation;
using cache_clear::kGenerationsFolder;
using cache_clear::new_cache_clear_store;
using cache_clear::check_cache_clear_generation_id;
using cache_clear::read_cache_clear_state;
using startup_testing::StartupMachine;
namespace fs = std::filesystem;

constexpr const char* kNewId = "7d6c5b4a-3928-4716-8504-f3e2d1c0b9a8";

struct MissingState : ::testing::Test {
    StartupMachine m;
    fs::path root = m.env.local_app_data / kGenerationsFolder;

    void SetUp() override {
        (void)local_startup::reset_local_startup_status();
        session_store::testing::change_fields(m.session, [](session_store::SessionFields& s) {
            s.session = session_store::testing::account_session("k");
            s.epoch = 7;
        });
        fs::create_directories(root / cache_clear::testing::kOldGeneration / "Default");
        ASSERT_EQ(read_cache_clear_state(m.env).error(), "cache_clear_state_missing_with_profiles");
    }
    Result<Store> recover(std::function<Result<std::string>()> id = [] { return Result<std::string>(kNewId); }) {
        MissingStateRecovery recovery;
        recovery.clock = &m.time();
        recovery.sleeper = &m.time();
        recovery.new_generation_id = std::move(id);
        return recover_missing_cache_clear_state(m.session, m.time().steady_now(), recovery);
    }
    std::vector<std::string> generations() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool recovered_event() {
        for (const auto& event : local_startup::snapshot_local_startup_status().events) {
            if (event.stage == "metadata" && event.code == "missing_index_recovered") return true;
        }
        return false;
    }
};

TEST_F(MissingState, ALostFileStartsOverSignedOutInANewEmptyGeneration) {
    auto store = recover({});  // a random id
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->state_revision, 1u);
    EXPECT_FALSE(store->operation);
    EXPECT_TRUE(store->retired_targets.empty());
    ASSERT_TRUE(store->active_profile);
    EXPECT_TRUE(check_cache_clear_generation_id(*store->active_profile));
    EXPECT_EQ(m.read(), *store);
    EXPECT_TRUE(fs::is_empty(root / *store->active_profile));
    // The old generation stays, recorded nowhere.
    EXPECT_EQ(generations().size(), 2u);
    EXPECT_TRUE(fs::exists(root / cache_clear::testing::kOldGeneration / "Default"));
    const auto fields = session_store::testing::fields_of(m.session);
    EXPECT_FALSE(fields.session);
    EXPECT_EQ(fields.epoch, 8u);
    EXPECT_FALSE(fields.draining);
    EXPECT_TRUE(recovered_event());
}

TEST_F(MissingState, AFileAnotherProcessMadeMeanwhileIsTakenAsItIs) {
    Store theirs = new_cache_clear_store(m.env.user_sid);
    theirs.state_revision = 3;
    theirs.active_profile = cache_clear::testing::kOldGeneration;
    m.put(theirs);
    auto store = recover();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(*store, theirs);
    EXPECT_EQ(generations(), std::vector<std::string>{cache_clear::testing::kOldGeneration});
    const auto fields = session_store::testing::fields_of(m.session);
    EXPECT_TRUE(fields.session);
    EXPECT_EQ(fields.epoch, 7u);
    EXPECT_FALSE(fields.draining);
    EXPECT_FALSE(recovered_event());
}

TEST_F(MissingState, ANewIdWhoseFolderExistsWritesNoStateFile) {
    fs::create_directories(root / kNewId);
    EXPECT_EQ(recover().error(), "cache_clear_new_profile_failed");
    EXPECT_FALSE(fs::exists(m.state));
    EXPECT_FALSE(session_store::testing::fields_of(m.session).draining);

    // Past the recovery's 5 s, nothing more is done.
    fs::remove(root / kNewId);
    session_store::testing::change_fields(m.session, [](session_store::SessionFields& s) { s.in_flight_io = 1; });
    EXPECT_EQ(recover().error(), "cache_clear_auth_drain_timeout");
    EXPECT_FALSE(fs::exists(root / kNewId));
    EXPECT_FALSE(fs::exists(m.state));
}

}  // namespace
}  // namespace pyrrox::cache_clear_startup
