// The login stage's sign-out in its order, on a fake clock: a clean sign-out,
// a sealed node whose presence cannot be told, two failures at once, and a
// deadline that passes right after the credentials, each as the progress and
// the store record it.
#include "services/cache_clear/worker/sign_out_stage.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cache_clear::StoredOperation;
using session_store::SessionFields;

// The fake clock, moved past the stage's deadline the first time it is read
// once `when` holds: a deadline that passes between two steps.
struct ClockPassingDeadline final : Clock {
    explicit ClockPassingDeadline(pyrrox::testing::FakeTime& time) : time(time) {}
    std::chrono::steady_clock::time_point steady_now() const override {
        if (when && !passed && when()) {
            passed = true;
            time.advance(30s);
        }
        return time.steady_now();
    }
    std::chrono::system_clock::time_point wall_now() const override { return time.wall_now(); }
    pyrrox::testing::FakeTime& time;
    std::function<bool()> when;
    mutable bool passed = false;
};

runtime_state::ProxyNode sealed_node() {
    runtime_state::ProxyNode n;
    n.id = "n1";
    n.name = "First";
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:443";
    n.valid = true;
    return n;
}

struct SignOutStage : ::testing::Test {
    session_store::testing::SessionFixture f;
    ClockPassingDeadline clock{f.time};
    cache_clear_progress::testing::Published published;
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle;
    session_store::SessionState session;
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    cache_clear::Snapshot network;
    fs::path sealed = *sealed_store::sealed_record_path();

    void SetUp() override {
        clock.when = nullptr;
        clock.passed = false;
        auto progress = cache_clear_progress::testing::new_progress(f.time);
        progress.phase = cache_clear::CacheClearPhase::ClearingLogin;
        handle = std::make_shared<cache_clear_progress::CacheClearOperationHandle>(
            progress, f.time.steady_now() + 10s, published.publisher(), clock, f.time);
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        StoredOperation op;
        op.id = cache_clear_progress::testing::kOperationId;
        op.owner = cache_clear::ProcessOwner{{}, 2048, 133580000000000001ull};
        op.phase = cache_clear::CacheClearPhase::ClearingLogin;
        op.worker_active = true;
        op.started_at = op.updated_at = cache_clear::testing::time_text(9, {});
        store.operation = op;
        cache_clear::testing::put_file(cache_clear::cache_clear_state_path(env.roaming_app_data), store.serialize());
        session_store::testing::change_fields(session, [](SessionFields& s) { s.draining = true; });
        for (const auto& [service, entry] : kSignOutCredentials) session_store::testing::put_entry(service, entry, "{}");
        ASSERT_TRUE(sealed_store::persist_active_node_context(sealed_node()));
        network.revision = network.applied_revision = 3;
    }
    void TearDown() override { sealed_store::clear_active_node_context_cache(); }

    cache_clear_progress::CacheClearOutcome run() {
        return run_cache_clear_sign_out(*handle, env, session, network);
    }
    StoredOperation stored() { return *cache_clear::read_cache_clear_state(env).value().store.operation; }
    cache_clear_progress::CacheClearProgress progress() {
        return cache_clear_progress::snapshot_cache_clear_progress(*handle);
    }
};

TEST_F(SignOutStage, ACleanSignOutCompletesTheStage) {
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.failure().code << ": " << outcome.failure().detail;
    EXPECT_TRUE(progress().auth_reset_started);
    EXPECT_TRUE(progress().auth_cleared);
    std::vector<bool> cleared_flags;
    for (const auto& copy : published.copies()) cleared_flags.push_back(copy.auth_cleared);
    EXPECT_EQ(cleared_flags, (std::vector<bool>{false, true, true}));
    const StoredOperation op = stored();
    EXPECT_TRUE(op.auth_cleared);
    EXPECT_FALSE(op.auth_reset_pending);
    EXPECT_TRUE(op.auth_errors.empty());
    EXPECT_EQ(op.auth_revision, 2u);
    EXPECT_EQ(op.network, network);
    EXPECT_TRUE(session_store::testing::entries_present().empty());
    EXPECT_FALSE(fs::exists(sealed));
    EXPECT_FALSE(fs::exists(f.tombstone()));
    EXPECT_EQ(session_store::testing::fields_of(session).epoch, 2u);
}

TEST_F(SignOutStage, WhatCouldNotBeClearedIsRecordedAndEndsThePartialOrTimedOutStage) {
    struct Case {
        const char* name;
        std::function<void(SignOutStage&)> arrange;
        std::string code;
        std::string detail;
        std::vector<std::string> errors;
        bool sealed_left;
    } cases[] = {
        {"sealed node unreadable",
         [](SignOutStage& t) { session_store::testing::add(session_store::testing::fault("GetFileAttributesExW", 5, t.sealed.string())); },
         "auth_clear_partial", "sealed_context_failed", {"sealed_context_failed"}, true},
        {"both failed",
         [](SignOutStage& t) {
             session_store::testing::add(session_store::testing::fault("CredDeleteW", 5, "auth-state.pyrrox-desktop"));
             session_store::testing::add(session_store::testing::fault("GetFileAttributesExW", 5, t.sealed.string()));
         },
         "auth_clear_partial", "credentials_failed,sealed_context_failed",
         {"credentials_failed", "sealed_context_failed"}, true},
        {"deadline right after the credentials",
         [](SignOutStage& t) { t.clock.when = [] { return session_store::testing::entries_present().empty(); }; },
         "timeout", "cache clear stage deadline exceeded", {"sealed_context_not_attempted"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        auto outcome = run();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.failure().code, c.code);
        EXPECT_EQ(outcome.failure().detail, c.detail);
        ASSERT_TRUE(platform::sim::clear_faults());
        const StoredOperation op = stored();
        EXPECT_EQ(op.auth_errors, c.errors);
        EXPECT_TRUE(op.auth_result.has_value());
        EXPECT_FALSE(op.auth_cleared);
        EXPECT_TRUE(op.auth_reset_pending);
        EXPECT_EQ(op.auth_revision, 2u);
        EXPECT_FALSE(progress().auth_cleared);
        EXPECT_EQ(fs::exists(sealed), c.sealed_left);
    }
}

TEST_F(SignOutStage, WithoutTheDrainNothingIsSignedOutOrRecorded) {
    session_store::testing::change_fields(session, [](SessionFields& s) { s.draining = false; });
    const std::string before =
        cache_clear::testing::file_bytes(cache_clear::cache_clear_state_path(env.roaming_app_data));
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().code, "auth_fence_failed");
    EXPECT_EQ(outcome.failure().detail, "cache_clear_auth_not_drained");
    EXPECT_EQ(cache_clear::testing::file_bytes(cache_clear::cache_clear_state_path(env.roaming_app_data)), before);
    EXPECT_EQ(session_store::testing::entries_present().size(), 4u);
    EXPECT_TRUE(published.copies().empty());
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
