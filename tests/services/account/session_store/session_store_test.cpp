/*
 * Checks the session store from its in-memory state down to the credential entries and the
 * tombstone file. A load asks the state first, then the cache-clear seam, the tombstone and the
 * credentials, and its result is remembered. A commit consults the seam, writes the tombstone,
 * replaces the credentials, supersedes a recorded operation where needed and removes the tombstone
 * last. The tests break these sequences with faults and then look at what a fresh SessionState,
 * standing for the next process, would see. Call counters show which steps were not reached.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_store.h"
#include "services/account/session_store/tombstone.h"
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
using testing::entry_text;
using testing::fault;
using testing::fields_of;
using testing::file_bytes;
using testing::kLegacyText;
using testing::poison;
using testing::put_entry;
using testing::seen;
namespace sim = platform::sim;

// --- the in-memory state ---------------------------------------------------------

TEST(SessionState, IoGuardsCountInAndOutExactlyOnce) {
    SessionState state;
    // Reads the count through the state's own lock each time, so the checks see what another user
    // of the state would see.
    auto in_flight = [&] { return fields_of(state).in_flight_io; };
    {
        auto first = begin_session_io(state);
        ASSERT_TRUE(first);
        auto second = begin_session_io(state);
        ASSERT_TRUE(second);
        EXPECT_EQ(in_flight(), 2u);
        // From here the count belongs to the new guard, and the one it was moved from must not
        // count down when it is destroyed.
        SessionIoGuard moved(std::move(*first));
        EXPECT_EQ(in_flight(), 2u);  // moving hands the count on
        moved.end();
        // A second end does nothing: the count goes from 2 to 1 and not to 0, because the other
        // guard is still open.
        moved.end();
        EXPECT_EQ(in_flight(), 1u);
    }
    // The guard that was not ended by hand counted down when its scope closed, which took the
    // count from 1 to 0.
    EXPECT_EQ(in_flight(), 0u);

    // While the state drains, no new I/O may start. The refusal must not count itself in, or the
    // count would have no guard to bring it down again.
    change_fields(state, [](SessionFields& s) { s.draining = true; });
    auto busy = begin_session_io(state);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "cache_clear_auth_busy");
    // Callers can tell this refusal by its code as well as by its text.
    EXPECT_EQ(busy.code(), kCacheClearAuthBusy);
    EXPECT_EQ(in_flight(), 0u);

    change_fields(state, [](SessionFields& s) { s.draining = false; });
    // One more would wrap the counter to 0 and make a busy state look idle, so the start is
    // refused instead.
    change_fields(state, [](SessionFields& s) { s.in_flight_io = std::numeric_limits<std::uint64_t>::max(); });
    auto exhausted = begin_session_io(state);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error(), "session I/O counter exhausted");

    // Ending never goes below 0.
    change_fields(state, [](SessionFields& s) { s.in_flight_io = 1; });
    // The count goes from 1 to 2 here and is then set to 0 behind the guard's back. Ending the
    // guard must leave 0, where a plain subtraction would wrap to the largest value.
    auto guard = begin_session_io(state);
    change_fields(state, [](SessionFields& s) { s.in_flight_io = 0; });
    guard->end();
    EXPECT_EQ(in_flight(), 0u);
}

// A guard is taken before the mutex breaks, since none can be had afterwards. This covers the end
// of I/O already under way as well as new uses.
TEST(SessionState, ABrokenMutexFailsEveryUse) {
    SessionState state;
    auto guard = begin_session_io(state);
    ASSERT_TRUE(guard);
    EXPECT_EQ(read_session_operation_epoch(state).value(), 0u);
    poison(state);
    guard->end();  // the count cannot be changed, and nothing fails
    // The three entry points share one text, so a caller sees the same failure whichever it used
    // first.
    for (const auto& failure : {begin_session_io(state).error(), read_session_operation_epoch(state).error(),
                                load_native_session(state).error()}) {
        EXPECT_EQ(failure, "failed to lock session state");
    }
}

// --- loading ---------------------------------------------------------------------------

TEST(LoadNativeSession, FirstLoadWithNothingStoredRemembersThatAndReadsNoMore) {
    SessionFixture f;
    SessionState state;
    // An epoch other than 0 shows that the load reports the state's own value and not a default.
    change_fields(state, [](SessionFields& s) { s.epoch = 7; });
    auto reads = count_calls("CredReadW");
    auto loaded = load_native_session(state, f.deps);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->session, std::nullopt);
    EXPECT_EQ(loaded->epoch, 7u);
    EXPECT_TRUE(fields_of(state).loaded);
    EXPECT_EQ(fields_of(state).in_flight_io, 0u);
    // The number is kept so that the second load can be compared with it: equal means that no
    // credential was read again.
    std::uint64_t after_first = seen(reads);
    EXPECT_EQ(after_first, 4u);  // both entries under both service names

    // A session stored meanwhile, even a draining cache clear: the process answers from memory.
    put_entry(kServiceName, kSessionEntry, account_session("k").serialize());
    change_fields(state, [](SessionFields& s) { s.draining = true; });
    auto again = load_native_session(state, f.deps);
    ASSERT_TRUE(again) << again.error();
    // The entry stored in between is not seen, because "nothing stored" is remembered just as a
    // session would be.
    EXPECT_EQ(again->session, std::nullopt);
    EXPECT_EQ(seen(reads), after_first);
    // The seam was asked by the first load alone. A load from memory takes no part in I/O, which
    // is also why draining does not refuse it.
    EXPECT_EQ(f.seam.reads, 1);
}

// The counterpart of a load from memory: with nothing loaded yet the store would have to be read,
// and that needs a guard which a draining state does not give.
TEST(LoadNativeSession, ReadingTheStoreIsRefusedWhileTheCacheClearDrains) {
    SessionFixture f;
    SessionState state;
    change_fields(state, [](SessionFields& s) { s.draining = true; });
    auto loaded = load_native_session(state, f.deps);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "cache_clear_auth_busy");
    // The refusal comes before the recorded cache-clear operation is even read.
    EXPECT_EQ(f.seam.reads, 0);
}

TEST(LoadNativeSession, MigratesTheFormerServiceAndTheLegacyEntry) {
    const std::string current = account_session("k").serialize();
    struct Case {
        const char* name;
        // Service, entry and text, in the order put_entry() takes them.
        std::vector<std::tuple<std::string_view, std::string_view, std::string>> stored;
        std::vector<std::string> after;
        bool legacy;  // the result is the legacy record, made now
    };
    const std::string v1_current = "native-session-v1.pyrrox-desktop";
    const std::string v1_former = "native-session-v1.zarodeduv-desktop";
    // A native-session-v1 found under the former service is copied forward and its source stays,
    // so two entries are left. A legacy record goes through a commit, which leaves just the new
    // entry under the current service wherever the old one was. When both kinds exist, the legacy
    // entry is neither used nor removed.
    const std::vector<Case> cases{
        // Copied to the current service name; the former entry waits for the next commit or sign-out.
        {"native-session-v1 under the former service only", {{kFormerServiceName, kSessionEntry, current}},
         {v1_current, v1_former}, false},
        {"auth-state under the current service only", {{kServiceName, kLegacySessionEntry, kLegacyText}}, {v1_current}, true},
        {"auth-state under the former service only", {{kFormerServiceName, kLegacySessionEntry, kLegacyText}},
         {v1_current}, true},
        {"both entries: native-session-v1 wins",
         {{kServiceName, kSessionEntry, current}, {kServiceName, kLegacySessionEntry, kLegacyText}},
         {v1_current, "auth-state.pyrrox-desktop"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        for (const auto& [service, entry, text] : c.stored) put_entry(service, entry, text);
        // Shows in the rows where native-session-v1 is found that the legacy entry was not even
        // read.
        auto legacy_reads = count_calls("CredReadW", "auth-state.pyrrox-desktop");
        SessionState state;
        auto loaded = load_native_session(state, f.deps);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(loaded->session);
        if (c.legacy) {
            EXPECT_EQ(loaded->session->auth_from, AuthFrom::Device);
            // The legacy text carries no device token, and none is made up for it.
            EXPECT_EQ(loaded->session->device_token, std::nullopt);
            // The legacy text has no update time either, so the record takes the fixture's clock.
            EXPECT_EQ(loaded->session->updated_at, "2026-01-02T03:04:05+00:00");
            // What the caller gets and what was stored must be the same text, or the next process
            // would load a different session.
            EXPECT_EQ(entry_text(kServiceName, kSessionEntry), loaded->session->serialize());
            // The migration leaves no marker behind, otherwise the entry it just wrote would be
            // hidden.
            EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
        } else {
            EXPECT_EQ(loaded->session->serialize(), current);
            EXPECT_EQ(seen(legacy_reads), 0u);
        }
        EXPECT_EQ(entries_present(), c.after);
    }
}

// The new entry has to be written before the legacy one is deleted. In the other order, a refused
// write would lose the only copy of the session.
TEST(LoadNativeSession, AFailedMigrationCommitKeepsTheLegacyEntryAndGivesNoSession) {
    SessionFixture f;
    put_entry(kServiceName, kLegacySessionEntry, kLegacyText);
    // The fault is tied to the current entry's name, so it hits the write that the migration
    // makes.
    add(fault("CredWriteW", 1312, "native-session-v1.pyrrox-desktop"));
    SessionState state;
    auto loaded = load_native_session(state, f.deps);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(entry_text(kServiceName, kLegacySessionEntry), kLegacyText);
    // A failed migration is not remembered as "no session", so the same state can try again at its
    // next load.
    EXPECT_FALSE(fields_of(state).loaded);
}

TEST(LoadNativeSession, APendingCacheClearSignOutHidesTheSession) {
    SessionFixture f;
    put_entry(kServiceName, kSessionEntry, account_session("k").serialize());
    RecordedCacheClearOperation op;
    op.id = "op-1";
    // A sign-out is recorded as due but not done, so what is still stored must already count as
    // gone.
    op.auth_reset_pending = true;
    f.seam.operation = std::optional<RecordedCacheClearOperation>{op};
    auto reads = count_calls("CredReadW");
    SessionState state;
    auto loaded = load_native_session(state, f.deps);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->session, std::nullopt);
    EXPECT_TRUE(fields_of(state).loaded);  // no session, remembered
    // The answer comes from the recorded operation alone, before any credential is read.
    EXPECT_EQ(seen(reads), 0u);

    // The store's error code ends a load and leaves the state as it was.
    SessionState other;
    // The first state is loaded by now and would answer from memory, so the failing read needs a
    // state of its own.
    f.seam.operation = fail_code("cache_clear_state_unreadable");
    auto failed = load_native_session(other, f.deps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cache_clear_state_unreadable");
    EXPECT_FALSE(fields_of(other).loaded);
    // The guard is given back on the failing path too.
    EXPECT_EQ(fields_of(other).in_flight_io, 0u);
}

// While anything is at the marker's path, the stored session counts as absent
// and no entry is touched; what it is or holds does not matter.
TEST(LoadNativeSession, AnyTombstoneHidesTheStoredSession) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since none of the makers captures anything.
        void (*make)(const platform::Path& path);
        bool hides;
    };
    // The rows go from a proper marker to things that are no marker at all. Presence is what
    // counts: content that cannot be parsed, a folder or a link to nowhere hides the session just
    // as well, so a marker damaged half-way through a write still protects.
    const Case cases[] = {
        {"absent", [](const platform::Path&) {}, false},
        {"well formed", [](const platform::Path& p) { ASSERT_TRUE(write_session_tombstone(p, kTombstoneLogout)); }, true},
        {"empty file", [](const platform::Path& p) { std::ofstream(p).flush(); }, true},
        {"damaged JSON", [](const platform::Path& p) { std::ofstream(p) << "{\"schemaVersion\": "; }, true},
        {"folder", [](const platform::Path& p) { std::filesystem::create_directory(p); }, true},
        {"link", [](const platform::Path& p) {
             // The target is a real file beside the link, which sets this row apart from the
             // dangling one.
             std::ofstream(p.parent_path() / "elsewhere") << "{}";
             std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
         }, true},
        {"dangling link", [](const platform::Path& p) { std::filesystem::create_symlink(p.parent_path() / "gone", p); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        const std::string text = account_session("k").serialize();
        put_entry(kServiceName, kSessionEntry, text);
        // Asking for the tombstone's path creates no folder, and most makers create their object
        // directly, so its parent must exist first.
        std::filesystem::create_directories(f.tombstone().parent_path());
        c.make(f.tombstone());
        auto reads = count_calls("CredReadW");
        SessionState state;
        auto loaded = load_native_session(state, f.deps);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->session.has_value(), !c.hides);
        // A visible session takes a single read, because the first place looked at already holds
        // it; a hidden one takes none.
        EXPECT_EQ(seen(reads), c.hides ? 0u : 1u);
        EXPECT_EQ(entry_text(kServiceName, kSessionEntry), text);
        // The link itself is examined. A plain existence check follows links and would report the
        // dangling one as missing.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(f.tombstone())), c.hides);  // never cleaned up here
    }
}

TEST(LoadNativeSession, AnUnobservableTombstoneFailsAndTheNextLoadLooksAgain) {
    SessionFixture f;
    put_entry(kServiceName, kSessionEntry, account_session("k").serialize());
    // The look at the marker's path fails, so it is known neither to be there nor to be absent.
    // The load must not guess, since guessing "absent" could show a session that a sign-out had
    // hidden.
    add(fault("GetFileAttributesExW", 5, f.tombstone().string()));
    SessionState state;
    auto loaded = load_native_session(state, f.deps);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "session_tombstone_unobservable");
    EXPECT_EQ(loaded.code(), kSessionTombstoneUnobservable);
    // Staying not loaded is what lets the second load look again; a remembered "no session" would
    // hide the stored one for the life of the state.
    EXPECT_FALSE(fields_of(state).loaded);
    EXPECT_EQ(fields_of(state).in_flight_io, 0u);

    // Once the look succeeds and finds nothing there, the same state loads the session.
    ASSERT_TRUE(sim::clear_faults());
    auto again = load_native_session(state, f.deps);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->session, account_session("k"));
}

// Two loads read the store at once: the first to finish fills the state and
// the other returns what it stored, though it read something else.
TEST(LoadNativeSession, AConcurrentSecondLoadReturnsWhatTheFirstStored) {
    SessionFixture f;
    put_entry(kServiceName, kSessionEntry, account_session("first").serialize());
    SessionState state;
    std::optional<AuthSession> inner;
    // The seam's read hook is used to run a second load at a fixed point inside the first, so the
    // overlap needs no threads and no timing.
    f.seam.on_read = [&] {
        // The counter is raised before the hook runs, so the outer load sees 1 and the inner load
        // sees 2. Without this return the inner load would start another one, and so on without
        // end.
        if (f.seam.reads != 1) return;
        auto other = load_native_session(state, f.deps);  // runs to its end inside the outer load
        ASSERT_TRUE(other) << other.error();
        inner = other->session;
        EXPECT_EQ(fields_of(state).in_flight_io, 1u);  // only the outer load is still counted
        // The store now holds something else, so the outer load, which has not read the
        // credentials yet, will read "second".
        put_entry(kServiceName, kSessionEntry, account_session("second").serialize());
    };
    auto outer = load_native_session(state, f.deps);
    ASSERT_TRUE(outer) << outer.error();
    EXPECT_EQ(f.seam.reads, 2);
    EXPECT_EQ(inner, account_session("first"));
    // The outer load finds the state already filled and drops what it read. Both callers thus
    // agree on one session, and the state is not overwritten by a later reading.
    EXPECT_EQ(outer->session, account_session("first"));
    EXPECT_EQ(fields_of(state).session, account_session("first"));
    EXPECT_EQ(fields_of(state).in_flight_io, 0u);
}

TEST(LoadNativeSession, ASessionCommittedByOneProcessIsLoadedByTheNext) {
    SessionFixture f;
    // The helper is a real second process. It shares nothing with this one except the simulated
    // machine named by the environment.
    auto probe = pyrrox::testing::run_process(pyrrox::testing::helper_executable("session_probe"), {"commit", "dev-42"},
                                              f.machine.environment());
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    SessionState state;
    auto loaded = load_native_session(state, f.deps);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->session);
    // The helper prints the session's text and a newline, so the comparison covers every field
    // across the two processes.
    EXPECT_EQ(loaded->session->serialize() + "\n", probe.out);
    EXPECT_EQ(loaded->session->auth_from_key, "dev-42");
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
}

// --- the credential store's failure texts ---------------------------------------------

TEST(CredentialStoreFailures, WordedAsTheCredentialStoreAccessWordsThem) {
    struct Case {
        int code;
        std::string text;
    };
    // Most codes share one opening, while 1312 has its own. A code without a name is printed as an
    // unsigned 32-bit number: -2146893813 plus 4294967296 gives 2148073483.
    const Case cases[] = {
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {5, "Platform secure storage failure: Windows error code 5"},
        {-2146893813, "Platform secure storage failure: Windows error code 2148073483"},
    };
    // When there is a code it decides the wording, and the message "x" does not appear in the
    // text.
    for (const Case& c : cases) EXPECT_EQ(credential_store_failure(fail("x", c.code)).message, c.text);
    // Without a code, the failure's own message follows the common opening.
    EXPECT_EQ(credential_store_failure(fail("simulated credential store: damaged")).message,
              "Platform secure storage failure: simulated credential store: damaged");
}

TEST(CredentialStoreFailures, ReachTheCallersThroughTheFaultTable) {
    SessionFixture f;
    // One fault is met twice: by the load, and by the direct read of the same entry.
    add(fault("CredReadW", 1312, "native-session-v1.pyrrox-desktop"));
    SessionState state;
    EXPECT_EQ(load_native_session(state, f.deps).error(),
              "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(read_session_credential(kSessionEntry).error(),
              "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");

    // No key is given, so a write to any entry would meet this fault.
    add(fault("CredWriteW", 87));
    EXPECT_EQ(write_session_credential("{}").error(), "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER");
    add(fault("CredDeleteW", 5));
    EXPECT_EQ(delete_credential_entry(kServiceName, kLegacySessionEntry).error(),
              "Platform secure storage failure: Windows error code 5");
}

// Covers how an entry looks to the platform's credential calls, and that deleting and copying
// forward put up with an entry that is missing or cannot be written.
TEST(CredentialEntries, AddressingAndDeletion) {
    SessionFixture f;
    // The text holds one character outside ASCII, so a change of encoding on the way to the store
    // cannot go unnoticed.
    ASSERT_TRUE(write_session_credential("{\"a\":\"\xe2\x82\xac\"}"));
    auto credential = platform::cred_read("native-session-v1.pyrrox-desktop", platform::kCredTypeGeneric);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->user_name, "native-session-v1");
    EXPECT_EQ(credential->persist, platform::kCredPersistEnterprise);
    EXPECT_EQ(credential->target_alias, "");
    // The blob is UTF-16 with the low byte first and no terminator: nine characters give 18 bytes.
    // The length is passed because the zero bytes would otherwise end the literal after its first
    // character.
    EXPECT_EQ(credential->credential_blob, std::string("{\0\"\0a\0\"\0:\0\"\0\xac\x20\"\0}\0", 18));

    ASSERT_TRUE(delete_credential_entry(kServiceName, kSessionEntry));
    EXPECT_TRUE(delete_credential_entry(kServiceName, kSessionEntry));  // not there: deleted all the same
    EXPECT_EQ(entry_text(kServiceName, kSessionEntry), std::nullopt);

    // A failed copy forward is ignored: the text is returned and the former entry stays.
    put_entry(kFormerServiceName, kSessionEntry, "former");
    // Refuses the copy to the current service name, which the read attempts after finding the
    // former entry.
    add(fault("CredWriteW", 5));
    EXPECT_EQ(read_session_credential(kSessionEntry).value(), "former");
    ASSERT_TRUE(sim::clear_faults());
    // The copy did not happen, and the text returned above came from the former entry, which is
    // still there for the next attempt.
    EXPECT_EQ(entry_text(kServiceName, kSessionEntry), std::nullopt);
    EXPECT_EQ(entry_text(kFormerServiceName, kSessionEntry), "former");
}

// --- the tombstone ------------------------------------------------------------------

TEST(SessionTombstone, WrittenInItsExactLayout) {
    using namespace std::chrono;
    struct Case {
        nanoseconds after;
        const char* updated_at;
    };
    // The fraction is left out when it is zero, has three digits for whole milliseconds and nine
    // for anything finer. The last row has 1599 ns, which is 15 whole units of 100 ns, so it is
    // written as 1500.
    const Case cases[] = {
        {nanoseconds{0}, "2026-01-02T03:04:05+00:00"},
        {milliseconds{120}, "2026-01-02T03:04:05.120+00:00"},
        {nanoseconds{1500}, "2026-01-02T03:04:05.000001500+00:00"},
        {nanoseconds{1599}, "2026-01-02T03:04:05.000001500+00:00"},  // the clock's 100 ns units
    };
    for (const Case& c : cases) {
        pyrrox::testing::TempMachine machine;
        // Each row needs its own time, so it builds machine and clock itself and does not use the
        // shared fixture.
        pyrrox::testing::FakeTime time(testing::at_2026_01_02() + duration_cast<system_clock::duration>(c.after));
        auto path = session_tombstone_path();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, machine.roaming_app_data() / "pyrrox-desktop" / "session-store-tombstone.json");
        EXPECT_FALSE(std::filesystem::exists(path->parent_path()));  // the path creates nothing
        ASSERT_TRUE(write_session_tombstone(*path, kTombstoneCacheClear, time));  // the folder made on the way
        // The second write names another operation, and the bytes compared below show that it
        // replaced the first and did not add to it.
        ASSERT_TRUE(write_session_tombstone(*path, kTombstoneSessionCommit, time));  // replaced
        // The whole file is compared, so key order, two-space indentation and the final newline
        // are part of what is checked.
        EXPECT_EQ(file_bytes(*path), std::string("{\n  \"schemaVersion\": 1,\n  \"operation\": \"sessionCommit\",\n"
                                                 "  \"updatedAt\": \"") +
                                         c.updated_at + "\"\n}\n");
    }
}

// A marker that is already gone is the state the caller wanted, whereas a refused deletion must be
// reported, because the marker goes on hiding the session.
TEST(SessionTombstone, RemovalCountsAMissingMarkerAsRemoved) {
    SessionFixture f;
    const auto path = f.tombstone();
    EXPECT_TRUE(remove_session_tombstone(path));
    ASSERT_TRUE(write_session_tombstone(path, kTombstoneLogout));
    // Tied to the marker's path, so the writing of the file just before and other deletions are
    // not affected.
    add(fault("DeleteFileW", 5, path.string()));
    auto refused = remove_session_tombstone(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "remove session tombstone failed (" + path.string() + "): Access is denied. (os error 5)");
    ASSERT_TRUE(sim::clear_faults());
    // A refusal has no lasting effect: the same call succeeds as soon as the file can be deleted.
    EXPECT_TRUE(remove_session_tombstone(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(session_epoch_exhausted_error().message, "session operation epoch exhausted");
}

// Without a roaming folder the marker cannot be found: the load and the commit
// both stop there, the store untouched and the state not filled.
TEST(SessionTombstone, NoRoamingFolderStopsTheLoadAndTheCommit) {
    SessionFixture f;
    const std::string old_text = account_session("old").serialize();
    put_entry(kServiceName, kSessionEntry, old_text);
    const platform::Path machine_file = sim::store_file("machine");
    // Kept so that the machine can be put back before the final checks.
    const std::string machine_text = file_bytes(machine_file);
    // With this file unreadable, the folder that holds the marker cannot be worked out, while the
    // credential entries stay in place.
    ASSERT_TRUE(sim::write_store_file(machine_file, "not a machine"));  // the user's profile cannot be told

    auto path = session_tombstone_path();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "config directory not available");
    SessionState state;
    auto loaded = load_native_session(state, f.deps);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "config directory not available");
    auto committed = commit_native_session(account_session("new"), f.deps);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "config directory not available");

    // This has to come before the checks below: the fixture's tombstone() uses the path without
    // testing it, and there is no path until the machine is readable again.
    ASSERT_TRUE(sim::write_store_file(machine_file, machine_text));
    // The state is still free to load later, as the failure was not taken for an empty store.
    EXPECT_FALSE(fields_of(state).loaded);
    EXPECT_EQ(fields_of(state).in_flight_io, 0u);
    EXPECT_EQ(entry_text(kServiceName, kSessionEntry), old_text);
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
}

// --- committing ----------------------------------------------------------------------

RecordedCacheClearOperation operation(bool worker_active, bool reset_pending) {
    RecordedCacheClearOperation op;
    op.id = "op-7";
    op.worker_active = worker_active;
    // The process number 4242 is what the rows use as key for the worker in the seam's table, and
    // what they expect among the processes checked.
    op.owner = {4242, 133000000000000000ULL};
    op.auth_reset_pending = reset_pending;
    // Together with the id this must come back unchanged in the supersede call, as "op-7" and 3.
    op.auth_revision = 3;
    return op;
}

TEST(CommitNativeSession, WritesTheSessionAndRemovesEveryOtherCopy) {
    SessionFixture f;
    // All four places are filled with old content, so each must be either replaced or removed for
    // the check below to hold.
    for (auto service : {kServiceName, kFormerServiceName}) {
        put_entry(service, kSessionEntry, "old");
        put_entry(service, kLegacySessionEntry, kLegacyText);
    }
    auto session = account_session("k");
    ASSERT_TRUE(commit_native_session(session, f.deps));
    EXPECT_EQ(entries_present(), std::vector<std::string>{"native-session-v1.pyrrox-desktop"});
    EXPECT_EQ(entry_text(kServiceName, kSessionEntry), session.serialize());
    EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
    // With no operation recorded there is no process to look up and nothing to supersede.
    EXPECT_TRUE(f.seam.checked.empty());
    EXPECT_TRUE(f.seam.superseded.empty());
    SessionState state;
    // A fresh state proves that the session comes back from the store and not from memory.
    EXPECT_EQ(load_native_session(state, f.deps)->session, session);
}

// A commit must not write while a cache clear may still be at work on the same entries. Live
// processes refuse it, and a finished or abandoned sign-out is superseded so that it does not
// apply to the new session.
TEST(CommitNativeSession, ConsultsTheCacheClearOperation) {
    struct Case {
        const char* name;
        RecordedCacheClearOperation op;
        // A process not listed here counts as gone, so an empty map with an active worker means
        // the worker has ended.
        std::map<std::uint32_t, Result<ProcessPresence>> processes;
        std::string failure;  // empty: committed
        std::vector<std::uint32_t> checked;
        bool superseded;
    };
    // The worker is not active in this one, so only the child process is looked up, and its being
    // alive is enough to refuse.
    auto with_child = operation(false, true);
    with_child.child = ProcessStamp{77, 1};
    auto cleared = operation(false, false);
    cleared.auth_cleared = true;
    auto with_result = operation(false, false);
    with_result.auth_result_present = true;
    // The same sign-out result as before, but the operation as a whole is finished, and then it is
    // not superseded.
    auto completed = cleared;
    completed.completed = true;
    // A process whose identity cannot be read refuses the commit with its own code and is not
    // assumed gone. Superseding needs a sign-out that is pending, done or has a result, in an
    // operation not yet completed; with those flags clear, the commit goes through without it.
    const std::vector<Case> cases{
        {"worker alive", operation(true, true), {{4242, ProcessPresence::Alive}}, "cache_clear_auth_busy", {4242}, false},
        {"worker gone, sign-out pending", operation(true, true), {}, "", {4242}, true},
        {"worker's identity unreadable", operation(true, false),
         {{4242, Result<ProcessPresence>(fail_code("cache_clear_process_identity_unknown"))}},
         "cache_clear_process_identity_unknown", {4242}, false},
        {"child alive", with_child, {{77, ProcessPresence::Alive}}, "cache_clear_auth_busy", {77}, false},
        {"sign-out done", cleared, {}, "", {}, true},
        {"sign-out result present", with_result, {}, "", {}, true},
        {"sign-out flags clear", operation(false, false), {}, "", {}, false},
        {"completed, its sign-out done", completed, {}, "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        put_entry(kServiceName, kSessionEntry, "old");
        f.seam.operation = std::optional<RecordedCacheClearOperation>{c.op};
        f.seam.processes = c.processes;
        auto committed = commit_native_session(account_session("k"), f.deps);
        // Checked before the outcome, since refused commits must have looked at the right process
        // too.
        EXPECT_EQ(f.seam.checked, c.checked);
        if (c.failure.empty()) {
            ASSERT_TRUE(committed) << committed.error();
            EXPECT_EQ(entry_text(kServiceName, kSessionEntry), account_session("k").serialize());
        } else {
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error(), c.failure);
            EXPECT_EQ(entry_text(kServiceName, kSessionEntry), "old");  // nothing written
        }
        // A refused commit never leaves a marker, which would hide the old session although
        // nothing had been replaced.
        EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
        if (c.superseded) {
            // Exactly one call, with the id and revision of the recorded operation.
            EXPECT_EQ(f.seam.superseded, (std::vector<std::pair<std::string, std::uint64_t>>{{"op-7", 3}}));
        } else {
            EXPECT_TRUE(f.seam.superseded.empty());
        }
    }
}

// A commit cut short after the tombstone leaves it: the store then reads as no
// session, never as the old or a half-replaced one.
TEST(CommitNativeSession, AFailureAfterTheTombstoneLeavesIt) {
    struct Case {
        const char* name;
        std::function<void(SessionFixture&)> break_it;
        std::string failure;
        // Tells how far the commit got: the old text means it stopped at the credential write, the
        // new text that it stopped after it.
        std::optional<std::string> current_after;  // "native-session-v1" under "pyrrox-desktop"
    };
    const std::string old_text = account_session("old").serialize();
    const std::string new_text = account_session("new").serialize();
    // The rows follow the order of the commit: writing the new entry, deleting the other copies,
    // superseding the operation. The marker is in place before the first of them and is removed
    // after the last, so a stop at any of the three leaves it.
    const std::vector<Case> cases{
        {"credential write", [](SessionFixture&) { add(fault("CredWriteW", 1312)); },
         "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION", old_text},
        {"a deletion", [](SessionFixture&) { add(fault("CredDeleteW", 5, "auth-state.pyrrox-desktop")); },
         "Platform secure storage failure: Windows error code 5", new_text},
        {"the supersede transaction",
         [](SessionFixture& f) {
             f.seam.operation = std::optional<RecordedCacheClearOperation>{operation(false, true)};
             // The operation above has a pending sign-out and no active worker, so the commit
             // reaches the supersede step, and this answer then fails it.
             f.seam.supersede_answer = fail_code("cache_clear_operation_superseded");
         },
         "cache_clear_operation_superseded", new_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        put_entry(kServiceName, kSessionEntry, old_text);
        put_entry(kFormerServiceName, kLegacySessionEntry, kLegacyText);
        c.break_it(f);
        auto committed = commit_native_session(account_session("new"), f.deps);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), c.failure);
        EXPECT_TRUE(std::filesystem::exists(f.tombstone()));
        // Clears the table so that the reads and the later commit below do not meet the same fault
        // again.
        ASSERT_TRUE(sim::clear_faults());
        EXPECT_EQ(entry_text(kServiceName, kSessionEntry), c.current_after);

        SessionState next_process;
        auto loaded = load_native_session(next_process, f.deps);
        ASSERT_TRUE(loaded) << loaded.error();
        // Even where the new text is already stored it does not show, because the commit that
        // wrote it was not finished.
        EXPECT_EQ(loaded->session, std::nullopt);

        // The next commit that runs to its end removes the marker.
        f.seam.operation = std::optional<RecordedCacheClearOperation>{};
        // With no operation recorded, the supersede step is not reached, so the failing answer
        // still set in the seam does no harm here.
        ASSERT_TRUE(commit_native_session(account_session("later"), f.deps));
        EXPECT_FALSE(std::filesystem::exists(f.tombstone()));
        SessionState later_process;
        EXPECT_EQ(load_native_session(later_process, f.deps)->session, account_session("later"));
    }
}

// Every credential change done, but the marker stays: the commit fails with
// the removal's text and the new session stays hidden until a later commit.
TEST(CommitNativeSession, ATombstoneThatCannotBeRemovedFailsTheCommit) {
    SessionFixture f;
    put_entry(kServiceName, kLegacySessionEntry, kLegacyText);
    add(fault("DeleteFileW", 5, f.tombstone().string()));
    auto committed = commit_native_session(account_session("new"), f.deps);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(),
              "remove session tombstone failed (" + f.tombstone().string() + "): Access is denied. (os error 5)");
    // The legacy entry is gone and the new one is in place, so the marker is the one thing left
    // undone.
    EXPECT_EQ(entries_present(), std::vector<std::string>{"native-session-v1.pyrrox-desktop"});
    EXPECT_TRUE(std::filesystem::exists(f.tombstone()));
    SessionState next_process;
    // The caller was told that the commit failed, and the next process agrees with that by seeing
    // no session.
    EXPECT_EQ(load_native_session(next_process, f.deps)->session, std::nullopt);
}

// The marker must come first. If credentials were changed without it, a stop half-way would leave
// a mixture that the next process would take for a valid session.
TEST(CommitNativeSession, ATombstoneThatCannotBeWrittenStopsItBeforeAnyCredential) {
    SessionFixture f;
    put_entry(kServiceName, kSessionEntry, "old");
    // The folder is made beforehand, so the refusal is met when the file is created and not when
    // its folder is.
    std::filesystem::create_directories(f.tombstone().parent_path());
    add(fault("CreateFileW", 5));  // the atomic writer's temporary file
    auto writes = count_calls("CredWriteW");
    auto committed = commit_native_session(account_session("k"), f.deps);
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("Access is denied. (os error 5)"), std::string::npos) << committed.error();
    // Together with the old text still in the store, this shows that the commit ended before it
    // tried to write a credential.
    EXPECT_EQ(seen(writes), 0u);
    EXPECT_EQ(entry_text(kServiceName, kSessionEntry), "old");
}

}  // namespace
}  // namespace pyrrox::session_store
