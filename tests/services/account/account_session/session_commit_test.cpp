// The shared pieces of the session commands: the operation epoch, the
// session built from an answer, the guarded commit on the simulated
// credential store, and the summary text.
#include "services/account/account_session/session_commit.h"

#include <limits>

#include <gtest/gtest.h>

#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_fixture.h"

namespace pyrrox::account_session {
namespace {

using session_store::AuthFrom;
using session_store::AuthSession;
using session_store::SessionFields;
using session_store::testing::account_session;
using session_store::testing::change_fields;
using session_store::testing::fields_of;
using session_store::testing::poison;

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::optional<std::string> stored_text() {
    auto text = session_store::read_credential_entry(session_store::kServiceName, session_store::kSessionEntry);
    if (!text) throw std::runtime_error(text.error());
    return *text;
}

TEST(SessionOperationEpoch, AdvancesByOneUnlessDrainingSpentOrBroken) {
    session_store::SessionState state;
    EXPECT_EQ(begin_session_operation(state).value(), 1u);
    EXPECT_EQ(begin_session_operation(state).value(), 2u);

    change_fields(state, [](SessionFields& f) { f.draining = true; });
    EXPECT_EQ(begin_session_operation(state).error(), "cache_clear_auth_busy");
    change_fields(state, [](SessionFields& f) {
        f.draining = false;
        f.epoch = kLargest - 1;
    });
    EXPECT_EQ(begin_session_operation(state).value(), kLargest);
    EXPECT_EQ(begin_session_operation(state).error(), "session operation epoch exhausted");
    EXPECT_EQ(fields_of(state).epoch, kLargest) << "it never wraps";

    poison(state);
    EXPECT_EQ(begin_session_operation(state).error(), "failed to lock session state");
}

TEST(BuildAuthSession, NeedsKeyTokenAndDataAndKeepsThemAsTheyCame) {
    session_store::testing::SessionFixture machine;
    struct Case {
        std::string key, token, data;
        bool ok;
    };
    const std::vector<Case> cases = {
        {" dev-1 ", " t ", "Bearer x ", true}, {"", "t", "d", false},  {" \t", "t", "d", false},
        {"dev", "", "d", false},               {"dev", "t", "\n", false}, {"dev", "  ", "d", false},
    };
    for (const auto& c : cases) {
        auto built = build_auth_session(AuthFrom::Device, c.key, AuthPayload{{}, c.token, c.data}, "dt", machine.time);
        ASSERT_EQ(static_cast<bool>(built), c.ok) << c.key << "|" << c.token << "|" << c.data;
        if (!built) {
            EXPECT_EQ(built.error(), "auth.sessionUnavailable");
            continue;
        }
        EXPECT_EQ(built->auth_from, AuthFrom::Device);
        EXPECT_EQ(built->auth_from_key, c.key);
        EXPECT_EQ(built->auth_token, c.token);
        EXPECT_EQ(built->auth_data, c.data);
        EXPECT_EQ(built->device_token, "dt");
        EXPECT_EQ(built->updated_at, "2026-01-02T03:04:05+00:00");
    }
}

TEST(DescribeSessionSummary, NamesTheSourceAndTheFlags) {
    EXPECT_EQ(describe_session_summary({}),
              "authFrom=none sessionAvailable=false deviceTokenAvailable=false authFromKeyPresent=false");
    session_store::SessionSummary blank_key = session_store::summarize_session(account_session("  "));
    EXPECT_EQ(describe_session_summary(blank_key),
              "authFrom=account sessionAvailable=true deviceTokenAvailable=true authFromKeyPresent=false");
    AuthSession device = account_session("dev");
    device.auth_from = AuthFrom::Device;
    device.device_token = " ";
    EXPECT_EQ(describe_session_summary(session_store::summarize_session(device)),
              "authFrom=device sessionAvailable=true deviceTokenAvailable=false authFromKeyPresent=true");
}

// The guarded commit: current epoch installs and stores; a stale one writes
// nothing; one overtaken during the write gives the newer state, and removes
// its write again when the newer state holds no session.
TEST(CommitSessionState, InstallsOnlyWhileTheEpochHolds) {
    session_store::testing::SessionFixture machine;
    session_trace::SessionOperationLog log(machine.time);
    auto deps = machine.deps;
    deps.operation_log = &log;
    session_store::SessionState state;
    const AuthSession mine = account_session("dev-1");

    change_fields(state, [](SessionFields& f) { f.epoch = 4; });
    auto committed = commit_session_state(state, 4, mine, deps);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_TRUE(committed->committed);
    EXPECT_EQ(committed->epoch, 4u);
    EXPECT_EQ(fields_of(state).session, mine);
    EXPECT_TRUE(fields_of(state).loaded);
    EXPECT_EQ(stored_text(), mine.serialize());
    EXPECT_EQ(fields_of(state).in_flight_io, 0u);

    // Stale: nothing written, the current session answered.
    AuthSession other = account_session("dev-2");
    auto stale = commit_session(state, 3, other, deps);
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, session_store::summarize_session(mine));
    EXPECT_EQ(stored_text(), mine.serialize());

    // Overtaken by a sign-out while the write runs: the write is removed again.
    ASSERT_TRUE(platform::sim::add_change_hook(
        [] {
            platform::sim::FaultSpec at;
            at.call = "CredWriteW";
            at.kind = platform::sim::FaultKind::ChangeAfter;
            at.nth(1);
            return at;
        }(),
        [&] {
            change_fields(state, [](SessionFields& f) {
                ++f.epoch;
                f.session.reset();
            });
        }));
    auto overtaken = commit_session_state(state, 4, other, deps);
    ASSERT_TRUE(overtaken) << overtaken.error();
    EXPECT_FALSE(overtaken->committed);
    EXPECT_EQ(overtaken->epoch, 5u);
    EXPECT_EQ(overtaken->session, std::nullopt);
    EXPECT_EQ(stored_text(), std::nullopt) << "the overtaken write was removed";
    EXPECT_EQ(fields_of(state).session, std::nullopt);

    // A write that fails: recorded as a commit error, nothing installed.
    ASSERT_TRUE(platform::sim::clear_faults());
    session_store::testing::add(session_store::testing::fault("CredWriteW", 5));
    auto failed = commit_session(state, 5, mine, deps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(fields_of(state).session, std::nullopt);
    auto copy = log.try_copy();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->records.size(), 1u);
    EXPECT_EQ(copy->records[0].operation, "commit_session");
    EXPECT_EQ(copy->records[0].stage, "commit-error");
    EXPECT_EQ(copy->records[0].fields.dump(), "{}");
    EXPECT_EQ(fields_of(state).in_flight_io, 0u);

    change_fields(state, [](SessionFields& f) { f.draining = true; });
    EXPECT_EQ(commit_session_state(state, 5, mine, deps).error(), "cache_clear_auth_busy");
}

}  // namespace
}  // namespace pyrrox::account_session
