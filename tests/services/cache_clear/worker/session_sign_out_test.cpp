// The sign-out on the session state and the simulated credential store: the
// in-memory session dropped behind the tombstone only while drained, and the
// four entries deleted behind the tombstone, every one tried, the tombstone
// kept while one is left.
#include "services/cache_clear/worker/session_sign_out.h"

#include <filesystem>
#include <limits>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/worker/auth_errors.h"
#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox::cache_clear_worker {
namespace {

using session_store::SessionFields;
using session_store::SessionState;
using session_store::testing::account_session;
using session_store::testing::add;
using session_store::testing::change_fields;
using session_store::testing::entries_present;
using session_store::testing::fault;
using session_store::testing::fields_of;
using session_store::testing::poison;
using session_store::testing::put_entry;

constexpr std::uint64_t kEpochMax = std::numeric_limits<std::uint64_t>::max();

struct SignOut : ::testing::Test {
    session_store::testing::SessionFixture f;
    SessionState state;

    void SetUp() override {
        change_fields(state, [](SessionFields& s) {
            s.session = account_session("k");
            s.epoch = 7;
        });
    }
    void store_all_entries() {
        for (const auto& [service, entry] : kSignOutCredentials) put_entry(service, entry, "{}");
    }
    // What the deletion reported per entry, in order.
    static std::vector<bool> cleared(const cache_clear::MaintenanceAuthResult& result) {
        std::vector<bool> flags;
        for (const auto& outcome : result.credentials) flags.push_back(outcome.cleared);
        return flags;
    }
};

TEST_F(SignOut, ClearingTheSessionNeedsTheDrainAndLeavesTheTombstone) {
    auto undrained = clear_session_for_cache_clear(state, f.time);
    ASSERT_FALSE(undrained);
    EXPECT_EQ(undrained.error(), "cache_clear_auth_not_drained");
    change_fields(state, [](SessionFields& s) {
        s.draining = true;
        s.in_flight_io = 1;
    });
    EXPECT_EQ(clear_session_for_cache_clear(state, f.time).error(), "cache_clear_auth_not_drained");
    change_fields(state, [](SessionFields& s) {
        s.in_flight_io = 0;
        s.epoch = kEpochMax;
    });
    EXPECT_EQ(clear_session_for_cache_clear(state, f.time).error(), "session operation epoch exhausted");
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
    EXPECT_TRUE(fields_of(state).session.has_value());

    change_fields(state, [](SessionFields& s) { s.epoch = 7; });
    ASSERT_TRUE(clear_session_for_cache_clear(state, f.time));
    const SessionFields after = fields_of(state);
    EXPECT_EQ(after.epoch, 8u);
    EXPECT_FALSE(after.session.has_value());
    EXPECT_TRUE(after.loaded);
    EXPECT_TRUE(after.draining);
    const auto tombstone = nlohmann::json::parse(session_store::testing::file_bytes(f.tombstone()));
    EXPECT_EQ(tombstone["operation"], "cacheClear");
    EXPECT_EQ(tombstone["schemaVersion"], 1);
}

TEST_F(SignOut, ATombstoneThatCannotBeWrittenLeavesTheSessionInMemory) {
    change_fields(state, [](SessionFields& s) { s.draining = true; });
    add(fault("MoveFileExW", 5, f.tombstone().string()));
    EXPECT_FALSE(clear_session_for_cache_clear(state, f.time));
    EXPECT_EQ(fields_of(state).epoch, 7u);
    EXPECT_TRUE(fields_of(state).session.has_value());

    // The credential deletion stops there too, before any entry.
    store_all_entries();
    auto result = delete_session_credentials_for_cache_clear(state, f.time);
    EXPECT_EQ(result.error_code, "auth_tombstone_or_state_failed");
    EXPECT_FALSE(result.tombstone_written);
    EXPECT_TRUE(result.credentials.empty());
    EXPECT_EQ(entries_present().size(), 4u);
    EXPECT_EQ(fields_of(state).epoch, 8u);
}

TEST_F(SignOut, NoStoredEntriesAreFourClearedOutcomesAndNoTombstone) {
    auto result = delete_session_credentials_for_cache_clear(state, f.time);
    EXPECT_FALSE(result.error_code.has_value());
    EXPECT_TRUE(result.tombstone_written);
    EXPECT_TRUE(result.tombstone_removed);
    ASSERT_EQ(result.credentials.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(result.credentials[i].service, kSignOutCredentials[i].first);
        EXPECT_EQ(result.credentials[i].key, kSignOutCredentials[i].second);
        EXPECT_TRUE(result.credentials[i].cleared);
    }
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
    EXPECT_EQ(fields_of(state).epoch, 8u);
    EXPECT_FALSE(fields_of(state).session.has_value());
    EXPECT_TRUE(cache_clear_auth_errors(result, SealedContextStep::Removed).empty());
}

TEST_F(SignOut, TheFourEntriesAreGoneFromTheMachineAndOthersStay) {
    store_all_entries();
    put_entry("other-app", "native-session-v1", "{}");
    auto result = delete_session_credentials_for_cache_clear(state, f.time);
    EXPECT_FALSE(result.error_code.has_value()) << *result.error_code;
    auto listed = pyrrox::testing::run_process(pyrrox::testing::pyrrox_sim_executable(), {"cred", "list"},
                                               f.machine.environment());
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> targets;
    for (const auto& credential : nlohmann::json::parse(listed.out)) targets.push_back(credential["targetName"]);
    EXPECT_EQ(targets, std::vector<std::string>{"native-session-v1.other-app"});
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
}

TEST_F(SignOut, AFailedEntryDoesNotStopTheOthersAndKeepsTheTombstone) {
    store_all_entries();
    add(fault("CredDeleteW", 5, "native-session-v1.zarodeduv-desktop"));
    auto result = delete_session_credentials_for_cache_clear(state, f.time);
    EXPECT_EQ(result.error_code, "credential_delete_failed");
    EXPECT_EQ(cleared(result), (std::vector<bool>{true, false, true, true}));
    EXPECT_TRUE(result.tombstone_written);
    EXPECT_FALSE(result.tombstone_removed);
    EXPECT_TRUE(std::filesystem::exists(f.tombstone()));
    EXPECT_EQ(entries_present(), std::vector<std::string>{"native-session-v1.zarodeduv-desktop"});
}

TEST_F(SignOut, ABrokenStateOrExhaustedEpochTouchesNothing) {
    store_all_entries();
    change_fields(state, [](SessionFields& s) { s.epoch = kEpochMax; });
    auto exhausted = delete_session_credentials_for_cache_clear(state, f.time);
    EXPECT_EQ(exhausted.error_code, "auth_tombstone_or_state_failed");
    EXPECT_TRUE(fields_of(state).session.has_value());

    poison(state);
    auto broken = delete_session_credentials_for_cache_clear(state, f.time);
    EXPECT_EQ(broken.error_code, "auth_tombstone_or_state_failed");
    EXPECT_FALSE(broken.tombstone_written);
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
    EXPECT_EQ(entries_present().size(), 4u);
}

TEST(AuthErrors, NameEachFailedPartOnceInOrder) {
    cache_clear::MaintenanceAuthResult clean;
    clean.tombstone_written = clean.tombstone_removed = true;
    for (const auto& [service, entry] : kSignOutCredentials) {
        clean.credentials.push_back({{}, std::string(service), std::string(entry), true});
    }
    auto with = [&](auto change) {
        auto result = clean;
        change(result);
        return result;
    };
    using R = cache_clear::MaintenanceAuthResult;
    const auto coded = with([](R& r) { r.error_code = "credential_delete_failed"; });
    const auto kept = with([](R& r) { r.tombstone_removed = false; });
    const auto three = with([](R& r) { r.credentials.pop_back(); });
    const auto one_left = with([](R& r) { r.credentials[2].cleared = false; });
    struct Case {
        const char* name;
        const R& result;
        SealedContextStep sealed;
        std::string joined;
    } cases[] = {
        {"clean", clean, SealedContextStep::Removed, ""},
        {"error code", coded, SealedContextStep::Removed, "credentials_failed"},
        {"tombstone kept", kept, SealedContextStep::Removed, "credentials_failed"},
        {"three outcomes", three, SealedContextStep::Removed, "credentials_failed"},
        {"one not cleared", one_left, SealedContextStep::Removed, "credentials_failed"},
        {"sealed not attempted", clean, SealedContextStep::NotAttempted, "sealed_context_not_attempted"},
        {"both failed", one_left, SealedContextStep::Failed, "credentials_failed,sealed_context_failed"},
        {"credentials and not attempted", coded, SealedContextStep::NotAttempted,
         "credentials_failed,sealed_context_not_attempted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_auth_errors(cache_clear_auth_errors(c.result, c.sealed)), c.joined) << c.name;
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
