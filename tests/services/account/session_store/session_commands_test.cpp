/*
 * Drives the session commands on a simulated machine: the summary for a device, the sign-out, and
 * the clear bound to one expected epoch. Table rows fill the credential store and the in-memory
 * state, make the call, then compare the answer with what is left in memory, in the store and at
 * the tombstone's path. A fresh SessionFixture per row brings its own machine, clock and seam, so
 * one row's entries and faults do not reach the next. Faults and call counters must be registered
 * before the call they are meant to watch.
 */
#include <array>
#include <filesystem>
#include <functional>
#include <latch>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "runtime_state/runtime_view.h"
#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_commands.h"
#include "services/account/session_trace/session_operation_log.h"
#include "session_fixture.h"
#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox::session_store {
namespace {

using testing::SessionFixture;
using testing::account_session;
using testing::add;
using testing::change_fields;
using testing::count_calls;
using testing::entries_present;
using testing::fault;
using testing::fields_of;
using testing::file_bytes;
using testing::poison;
using testing::put_entry;
using testing::seen;
namespace sim = platform::sim;

// A clear has to raise the epoch by one, and this value has no successor. Rows that start here
// expect a refusal that leaves epoch, session and store as they were.
constexpr std::uint64_t kLargestEpoch = std::numeric_limits<std::uint64_t>::max();

// The order is the one entries_present() walks, current service before former and session entry
// before legacy entry, because the vectors are compared element by element.
const std::vector<std::string> kEveryEntry{
    "native-session-v1.pyrrox-desktop", "auth-state.pyrrox-desktop",
    "native-session-v1.zarodeduv-desktop", "auth-state.zarodeduv-desktop"};

// `session` as the current entry, and a legacy record in the three other places
// a sign-out must clear.
void store_everywhere(const AuthSession& session) {
    // The key "old" matches no device id used in these tests, so a summary taken from a legacy
    // copy by mistake would show. The record has no device token and no update time.
    const std::string legacy = R"({"authFrom":"device","authFromKey":"old","authToken":"t","authData":"a"})";
    put_entry(kServiceName, kSessionEntry, session.serialize());
    put_entry(kServiceName, kLegacySessionEntry, legacy);
    put_entry(kFormerServiceName, kSessionEntry, legacy);
    put_entry(kFormerServiceName, kLegacySessionEntry, legacy);
}

// Key and device token go in untrimmed, and a missing device token stays distinct from one made of
// white space; the summary rows depend on both.
AuthSession device_session(std::string key, std::string token, std::optional<std::string> device_token) {
    AuthSession s;
    s.auth_from = AuthFrom::Device;
    s.auth_from_key = std::move(key);
    s.auth_token = std::move(token);
    s.auth_data = "Bearer d";
    s.device_token = std::move(device_token);
    s.updated_at = "2026-01-01T00:00:00+00:00";
    return s;
}

SessionSummary summary_of(std::optional<AuthFrom> from, std::optional<std::string> key, bool available,
                          bool device_token) {
    SessionSummary s;
    s.auth_from = from;
    s.auth_from_key = std::move(key);
    s.session_available = available;
    s.device_token_available = device_token;
    return s;
}

runtime_state::RuntimeView view_with_device(std::string device_id) {
    runtime_state::RuntimeView view;
    view.device_info.device_id = std::move(device_id);
    return view;
}

// The steps a log kept, as "<operation>: <stage> <fields>".
std::vector<std::string> recorded_steps(session_trace::SessionOperationLog& log) {
    std::vector<std::string> steps;
    // A copy that cannot be had becomes a one-line list, so the comparison fails with a readable
    // reason and is not mistaken for a log without steps.
    auto copy = log.try_copy();
    if (!copy) return {"the log could not be read"};
    for (const auto& record : copy->records) {
        steps.push_back(record.operation + ": " + record.stage + " " + record.fields.dump());
    }
    return steps;
}

// A sign-out that fails leaves this step without a matching done step, which is how the failing
// rows tell the two apart.
const std::string kLogoutStart = "native_logout: start {}";
// The log words the signed-out state as "none", whereas the summary returned to the caller writes
// null for the same thing.
const std::string kLogoutDone = R"(native_logout: done {"authFrom":"none","sessionAvailable":false})";

// --- the summary ----------------------------------------------------------------------

TEST(SessionSummary, CompactWithTheKeysInOrder) {
    // Absent values are written as null and their keys are kept, so a reader finds the same four
    // keys whether or not there is a session.
    EXPECT_EQ(SessionSummary{}.serialize(),
              R"({"authFrom":null,"authFromKey":null,"sessionAvailable":false,"deviceTokenAvailable":false})");
    EXPECT_EQ(summarize_session(std::nullopt), SessionSummary{});
    // The key comes back with its blanks: trimming serves the comparison with the device id and
    // does not alter what is reported.
    EXPECT_EQ(summarize_session(account_session(" dev-9 ")).serialize(),
              R"({"authFrom":"account","authFromKey":" dev-9 ","sessionAvailable":true,"deviceTokenAvailable":true})");
}

// A stored session that belongs to another device is cleared as a side effect of asking for the
// summary. The rows separate that case from the ones that must leave the store alone.
TEST(GetSessionSummary, OnTheSimulatedCredentialManager) {
    struct Case {
        const char* name;
        std::string device_id;
        std::optional<AuthSession> stored;  // with legacy copies in the three other places
        SessionSummary summary;
        bool cleared;  // every entry gone behind the tombstone, epoch + 1
    };
    // With device id "dev-1" and stored key "dev-2" the session is cleared and the epoch goes from
    // 0 to 1. A blank device id also gives the empty summary but clears nothing, since there is no
    // id to compare with. Session token and device token are judged apart: an empty session token
    // still counts as an available session, while a device token of white space counts as none.
    const std::vector<Case> cases{
        {"nothing stored", "dev-1", std::nullopt, SessionSummary{}, false},
        {"another device's session", "dev-1", device_session("dev-2", "tok", "dt"), SessionSummary{}, true},
        {"this device's, with a device token", "dev-1", device_session("dev-1", "tok", "dt"),
         summary_of(AuthFrom::Device, "dev-1", true, true), false},
        {"keys equal once trimmed", " dev-1\t", device_session("\xe3\x80\x80" "dev-1 ", "tok", "dt"),
         summary_of(AuthFrom::Device, "\xe3\x80\x80" "dev-1 ", true, true), false},
        {"a device token of white space", "dev-1", device_session("dev-1", "tok", " \t\xe3\x80\x80"),
         summary_of(AuthFrom::Device, "dev-1", true, false), false},
        {"no device token", "dev-1", device_session("dev-1", "tok", std::nullopt),
         summary_of(AuthFrom::Device, "dev-1", true, false), false},
        {"an empty session token", "dev-1", device_session("dev-1", "", "dt"),
         summary_of(AuthFrom::Device, "dev-1", true, true), false},
        {"a blank device id", "  ", device_session("dev-2", "tok", "dt"), SessionSummary{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        if (c.stored) store_everywhere(*c.stored);
        runtime_state::SharedState shared(view_with_device(c.device_id));
        SessionState state;
        // Counts removals of the tombstone's path alone, so deletions of other files cannot
        // disturb the expected number.
        auto removals = count_calls("DeleteFileW", f.tombstone().string());

        auto summary = get_session_summary(shared, state, f.deps);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(*summary, c.summary);
        // Each row starts at epoch 0, so 1 means exactly one clear and 0 means that none ran.
        EXPECT_EQ(fields_of(state).epoch, c.cleared ? 1u : 0u);
        // Whatever I/O guard the call took has been given back by the time it returns, on the
        // clearing path as well.
        EXPECT_EQ(fields_of(state).in_flight_io, 0u);
        // It is all or nothing: a cleared row loses the legacy copies too, and every other stored
        // row keeps its four entries.
        EXPECT_EQ(entries_present(), c.stored && !c.cleared ? kEveryEntry : std::vector<std::string>{});
        // One attempt shows that a clear tried to take its marker away, and the next check that it
        // is gone. A row that clears nothing must not even try.
        EXPECT_EQ(seen(removals), c.cleared ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
        // The shell's device id is copied, never changed.
        EXPECT_EQ(shared.lock().value()->device_info.device_id, c.device_id);
    }
}

TEST(GetSessionSummary, ABrokenLockFailsWithItsState) {
    SessionFixture f;
    store_everywhere(device_session("dev-1", "tok", "dt"));
    {
        // The inner scope keeps this broken pair apart from the second half, which needs an intact
        // shared state to get as far as the session state's lock.
        runtime_state::SharedState shared(view_with_device("dev-1"));
        SessionState state;
        poison(shared);
        EXPECT_EQ(get_session_summary(shared, state, f.deps).error(), "failed to lock shared state");
        // The load has not happened, so a broken shared state stops the call before the stored
        // session is taken into memory.
        EXPECT_FALSE(fields_of(state).loaded);
    }
    // The id differs from the stored "dev-1" on purpose: a call that got past the broken lock
    // would clear the store, and the four entries checked below would be missing.
    runtime_state::SharedState shared(view_with_device("dev-2"));
    SessionState state;
    poison(state);
    EXPECT_EQ(get_session_summary(shared, state, f.deps).error(), "failed to lock session state");
    EXPECT_EQ(entries_present(), kEveryEntry);
}

// A load that fails passes its text on and clears nothing.
TEST(LoadDeviceSession, PassesTheLoadsFailureOn) {
    SessionFixture f;
    // A record whose kind is "none" is text the loader rejects, which makes the load fail without
    // any fault in the store itself.
    put_entry(kServiceName, kSessionEntry, R"({"authFrom":"none"})");
    SessionState state;
    auto loaded = load_device_session(state, "dev-1", f.deps);
    ASSERT_FALSE(loaded);
    // Only the telling part of the parser's message is matched, and the whole message is printed
    // if it is absent.
    EXPECT_NE(loaded.error().find("unknown variant `none`"), std::string::npos) << loaded.error();
    EXPECT_EQ(fields_of(state).epoch, 0u);
    // The rejected record stays exactly as it was; a failed load is not treated like a session of
    // another device.
    EXPECT_EQ(testing::entry_text(kServiceName, kSessionEntry), R"({"authFrom":"none"})");
}

// --- sign-out ---------------------------------------------------------------------------

TEST(NativeLogout, SignsOutInMemoryAndClearsTheStore) {
    // Every row holds this session in memory, even the one with an empty store, so the change in
    // memory is visible whatever the store contains.
    const AuthSession held = device_session("dev-1", "tok", "dt");
    // The tombstone's path is known only once a row's fixture exists, so the table carries this
    // mark and the loop puts the real path in its place.
    const std::string tombstone_mark = "<tombstone>";
    struct Case {
        const char* name;
        // May be empty, and the loop tests for that. It runs after the session is put in memory
        // and before the first sign-out.
        std::function<void(SessionFixture&, SessionState&)> arrange;
        bool stored;  // a session everywhere before the sign-out
        int calls;
        std::string failure;  // of the last call; empty: success
        std::uint64_t epoch;
        bool signed_out;  // in memory: no session, loaded
        std::vector<std::string> entries;
        bool tombstone;
        std::uint64_t tombstone_removals;        // attempts
        std::uint64_t former_current_deletions;  // "native-session-v1" of "zarodeduv-desktop"
        std::vector<std::string> recorded;
    };
    const std::string refused = "Platform secure storage failure: Windows error code 5";
    // The failing rows show the order of work. Memory is signed out and the epoch raised before
    // the deletions, so a refused deletion still gives epoch 1 and no session. A refusal for the
    // current service skips the same entry of the former service, yet the other entry is still
    // tried: with the current native-session-v1 refused, both auth-state copies go and both
    // native-session-v1 copies stay. Draining and the largest epoch stop the call earlier, with
    // nothing changed.
    const std::vector<Case> cases{
        {"nothing stored", {}, false, 1, "", 1, true, {}, false, 1, 1, {kLogoutStart, kLogoutDone}},
        {"a session stored", {}, true, 1, "", 1, true, {}, false, 1, 1, {kLogoutStart, kLogoutDone}},
        {"two in a row", {}, true, 2, "", 2, true, {}, false, 2, 2,
         {kLogoutStart, kLogoutDone, kLogoutStart, kLogoutDone}},
        {"while the cache clear drains",
         [](SessionFixture&, SessionState& state) { change_fields(state, [](SessionFields& s) { s.draining = true; }); },
         true, 1, "cache_clear_auth_busy", 0, false, kEveryEntry, false, 0, 0, {kLogoutStart}},
        {"at the largest epoch",
         [](SessionFixture&, SessionState& state) { change_fields(state, [](SessionFields& s) { s.epoch = kLargestEpoch; }); },
         true, 1, "session operation epoch exhausted", kLargestEpoch, false, kEveryEntry, false, 0, 0, {kLogoutStart}},
        {"every deletion refused", [](SessionFixture&, SessionState&) { add(fault("CredDeleteW", 5)); }, true, 1,
         "failed to delete session credentials: native-session-v1: " + refused + "; auth-state: " + refused, 1, true,
         kEveryEntry, true, 0, 0, {kLogoutStart}},
        {"the current native-session-v1 refused",
         [](SessionFixture&, SessionState&) { add(fault("CredDeleteW", 5, "native-session-v1.pyrrox-desktop")); }, true,
         1, "failed to delete session credentials: native-session-v1: " + refused, 1, true,
         {"native-session-v1.pyrrox-desktop", "native-session-v1.zarodeduv-desktop"}, true, 0, 0, {kLogoutStart}},
        {"the tombstone not removable",
         [](SessionFixture& f, SessionState&) { add(fault("DeleteFileW", 5, f.tombstone().string())); }, true, 1,
         "remove session tombstone failed (" + tombstone_mark + "): Access is denied. (os error 5)", 1, true, {}, true,
         1, 1, {kLogoutStart}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        session_trace::SessionOperationLog log;
        // The dependencies hold just the log's address, so the log has to outlive the calls below.
        f.deps.operation_log = &log;
        if (c.stored) store_everywhere(held);
        SessionState state;
        change_fields(state, [&](SessionFields& s) {
            s.session = held;
            s.loaded = true;
        });
        if (c.arrange) c.arrange(f, state);
        // The former service's copy is counted because a refusal for the current one must keep it
        // from being tried at all.
        auto former_deletions = count_calls("CredDeleteW", "native-session-v1.zarodeduv-desktop");
        auto removals = count_calls("DeleteFileW", f.tombstone().string());

        // Starting from a failure means a row that made no call could not pass as a success.
        Result<SessionSummary> answer = fail("not called");
        // Only the last answer is kept. For two sign-outs in a row, the first shows in epoch 2, in
        // two removal attempts and in the doubled log.
        for (int i = 0; i < c.calls; ++i) answer = native_logout(state, f.deps);
        if (c.failure.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->serialize(), SessionSummary{}.serialize());
        } else {
            std::string failure = c.failure;
            // Rows without the mark keep their text as written.
            if (auto at = failure.find(tombstone_mark); at != std::string::npos) {
                failure.replace(at, tombstone_mark.size(), f.tombstone().string());
            }
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), failure);
        }
        const SessionFields after = fields_of(state);
        EXPECT_EQ(after.epoch, c.epoch);
        // This follows the sign-out in memory, not the answer: a call may fail in the store and
        // still have dropped the held session.
        EXPECT_EQ(after.session, c.signed_out ? std::nullopt : std::optional<AuthSession>(held));
        EXPECT_TRUE(after.loaded);
        EXPECT_EQ(after.in_flight_io, 0u);
        EXPECT_EQ(entries_present(), c.entries);
        EXPECT_EQ(std::filesystem::exists(f.tombstone()), c.tombstone);
        // A marker left behind has to name the operation that wrote it, here the sign-out.
        if (c.tombstone) {
            EXPECT_NE(file_bytes(f.tombstone()).find("\"operation\": \"logout\""), std::string::npos);
        }
        EXPECT_EQ(seen(removals), c.tombstone_removals);
        EXPECT_EQ(seen(former_deletions), c.former_current_deletions);
        EXPECT_EQ(recorded_steps(log), c.recorded);
    }
}

// A sign-out cut short at a deletion leaves the tombstone: no later process
// sees what is left, and the next sign-out that runs to its end removes it.
TEST(NativeLogout, AfterAFailedDeletionTheStoreStaysHiddenUntilTheNextSignOut) {
    SessionFixture f;
    store_everywhere(device_session("dev-1", "tok", "dt"));
    // The entry chosen belongs to the former service, so the other three deletions succeed and
    // exactly one entry is left.
    auto refusal = fault("CredDeleteW", 1312, "auth-state.zarodeduv-desktop");
    // The refusal is good for one matching call. The second sign-out below can therefore succeed
    // without the fault table being cleared.
    add(refusal.next(1));
    SessionState state;
    auto failed = native_logout(state, f.deps);
    ASSERT_FALSE(failed);
    // The message names the entry but not the service it was under.
    EXPECT_EQ(failed.error(), "failed to delete session credentials: auth-state: Couldn't access platform secure "
                              "storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(entries_present(), std::vector<std::string>{"auth-state.zarodeduv-desktop"});

    // An empty state stands for a new process: it has nothing in memory and must go to the store,
    // where the marker is still in place.
    SessionState next_process;
    auto loaded = load_native_session(next_process, f.deps);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->session, std::nullopt);

    ASSERT_TRUE(native_logout(next_process, f.deps));
    EXPECT_EQ(entries_present(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
    // This state began at 0 and counts its own sign-out; the failed one raised the epoch of the
    // other state.
    EXPECT_EQ(fields_of(next_process).epoch, 1u);
}

TEST(NativeLogout, ABrokenStateLockReleasesTheGuardAndChangesNothing) {
    SessionFixture f;
    store_everywhere(device_session("dev-1", "tok", "dt"));
    SessionState state;
    poison(state);
    EXPECT_EQ(native_logout(state, f.deps).error(), "failed to lock session state");
    // A lock that cannot be taken stops the call before the marker and before any deletion, so
    // what is stored remains visible to later processes.
    EXPECT_EQ(entries_present(), kEveryEntry);
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
}

// What the shell shows end to end: a session stored on the simulated machine
// (by its command-line tool) is this device's summary, and sign-out leaves no
// session entry in the machine's credential list.
TEST(NativeLogout, ASessionStoredOnTheMachineIsGoneFromItsCredentialList) {
    SessionFixture f;
    const auto sim_tool = pyrrox::testing::pyrrox_sim_executable();
    // The tool runs as a separate process and reaches the same simulated machine through this
    // environment.
    const auto env = f.machine.environment();
    auto set = pyrrox::testing::run_process(
        sim_tool, {"cred", "set", "native-session-v1.pyrrox-desktop", "native-session-v1",
                   device_session("dev-42", "tok", "dt").serialize()},
        env);
    ASSERT_EQ(set.exit_code, 0) << set.err;
    auto listed = pyrrox::testing::run_process(sim_tool, {"cred", "list"}, env);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The name has to be seen in the list first, or its absence at the end would prove nothing.
    ASSERT_NE(listed.out.find("native-session-v1.pyrrox-desktop"), std::string::npos) << listed.out;

    runtime_state::SharedState shared(view_with_device("dev-42"));
    SessionState state;
    EXPECT_EQ(get_session_summary(shared, state, f.deps).value(), summary_of(AuthFrom::Device, "dev-42", true, true));
    ASSERT_TRUE(native_logout(state, f.deps));
    EXPECT_EQ(get_session_summary(shared, state, f.deps).value(), SessionSummary{});

    listed = pyrrox::testing::run_process(sim_tool, {"cred", "list"}, env);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The search leaves out the service name, so a copy under either service would be found.
    EXPECT_EQ(listed.out.find("native-session-v1"), std::string::npos) << listed.out;
}

// --- the clear by expected epoch ----------------------------------------------------------

TEST(DeleteSessionCredentials, ClearsOnlyTheGenerationItWasGiven) {
    const AuthSession held = account_session("dev-1");
    struct Case {
        const char* name;
        std::uint64_t epoch;  // the state's
        bool draining;
        std::uint64_t expected;
        std::string failure;  // empty: the answer below
        bool cleared;
    };
    // With the state at 3 and 3 expected, the clear runs, answers true and leaves 4. With the
    // state at 5 and 4 expected, the answer is false, which is a success and not an error: the
    // generation to be cleared is already past.
    const std::vector<Case> cases{
        {"the epoch it was given", 3, false, 3, "", true},
        {"a stale epoch", 5, false, 4, "", false},
        // The guard is refused before the epoch is looked at.
        {"while the cache clear drains", 3, true, 3, "cache_clear_auth_busy", false},
        {"at the largest epoch", kLargestEpoch, false, kLargestEpoch, "session operation epoch exhausted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        store_everywhere(held);
        SessionState state;
        change_fields(state, [&](SessionFields& s) {
            s.session = held;
            s.loaded = true;
            s.epoch = c.epoch;
            s.draining = c.draining;
        });
        // The call takes the clock alone and no seam, unlike the load and the sign-out.
        auto answer = delete_session_credentials(state, c.expected, f.time);
        if (c.failure.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, c.cleared);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.failure);
        }
        // Skipped or refused: session, epoch and store as they were.
        SessionFields after = fields_of(state);
        // The sum is formed for cleared rows alone, so the row at the largest epoch does not wrap
        // to 0.
        EXPECT_EQ(after.epoch, c.cleared ? c.expected + 1 : c.epoch);
        EXPECT_EQ(after.session, c.cleared ? std::nullopt : std::optional<AuthSession>(held));
        EXPECT_EQ(after.in_flight_io, 0u);
        EXPECT_EQ(entries_present(), c.cleared ? std::vector<std::string>{} : kEveryEntry);
        EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
    }
}

// Nothing held in memory (not loaded yet) does not mean nothing stored: the
// clear deletes what the store holds all the same.
TEST(DeleteSessionCredentials, WithNoSessionHeldItStillDeletesWhatIsStored) {
    SessionFixture f;
    store_everywhere(account_session("dev-1"));
    SessionState state;
    // Only the epoch is set. The state stays not loaded, which is the situation under test.
    change_fields(state, [](SessionFields& s) { s.epoch = 3; });
    auto answer = delete_session_credentials(state, 3, f.time);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer);
    EXPECT_EQ(fields_of(state).epoch, 4u);
    // The clear also settles the question for later loads: they answer "no session" from memory.
    EXPECT_TRUE(fields_of(state).loaded);
    EXPECT_EQ(entries_present(), std::vector<std::string>{});
    EXPECT_EQ(load_native_session(state, f.deps)->session, std::nullopt);
}

// Both threads name the same epoch. Whichever comes first raises it, and the other then finds its
// generation gone and answers false.
TEST(DeleteSessionCredentials, OfTwoClearsOfOneGenerationExactlyOneRuns) {
    SessionFixture f;
    SessionState state;
    // One state serves all six rounds, and each round expects the epoch its predecessor left. A
    // round that raised it twice or not at all would upset the next.
    for (std::uint64_t epoch = 0; epoch < 6; ++epoch) {
        SCOPED_TRACE(epoch);
        store_everywhere(account_session("dev-1"));
        // Neither thread goes on until both have arrived, which brings the two calls close
        // together.
        std::latch start(2);
        // Each thread writes its own slot and the slots are read after both joins, so they need no
        // lock.
        std::array<std::optional<Result<bool>>, 2> answers;
        auto clear = [&](std::size_t i) {
            start.arrive_and_wait();
            answers[i] = delete_session_credentials(state, epoch, f.time);
        };
        std::thread first(clear, 0);
        std::thread second(clear, 1);
        first.join();
        second.join();
        ASSERT_TRUE(*answers[0]) << answers[0]->error();
        ASSERT_TRUE(*answers[1]) << answers[1]->error();
        // Exactly one of the two is true; two clears or none would make the answers equal.
        EXPECT_NE(**answers[0], **answers[1]);
        EXPECT_EQ(fields_of(state).epoch, epoch + 1);
        EXPECT_EQ(entries_present(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace pyrrox::session_store
