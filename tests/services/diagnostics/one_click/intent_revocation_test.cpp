/*
 * Runs revoke_temporary_connection_intent against intent and snapshot files laid down for each
 * test, then checks the returned revision, the evidence object and the intent text left behind.
 * The fixture keeps a baseline from revision 5 and each test puts later files in place before
 * passing 6 as the revision the diagnostic owns. Clock, sleeper, load and rewrite go in through
 * RevocationSources, so a failed load, a stale rewrite and a failed write can each be staged.
 * Where the revocation must decline, the intent text is read before and after the call and has to
 * match exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/diagnostics/one_click/intent_revocation.h"
#include "services/diagnostics/one_click/runtime_state_files.h"

namespace pyrrox::one_click {
namespace intent_revocation_test {

using namespace testing_support;
using json::Value;

// A run that started Off at revision 5 and staged "tun" at 6.
class TemporaryIntentRevocation : public RuntimeStateFiles {
protected:
    // The revision 5 files go down before the baseline is taken. Tests then lay down later files,
    // while start keeps the earlier values: node n1, not running, no session, revision 5.
    void SetUp() override {
        lay_down(off_intent(5), snapshot_at(5));
        start = baseline();
    }
    // Differs from off_intent at the same revision in two fields only, desired_running and
    // proxy_type. A test that changes one more field, such as proxy_mode, thereby makes an intent
    // the diagnostic did not stage.
    static RuntimeIntentV2 staged(std::uint64_t revision) {
        RuntimeIntentV2 intent = off_intent(revision);
        intent.desired_running = true;
        intent.proxy_type = ProxyType::Tun;
        return intent;
    }
    // Sets only the clock and the sleeper, both pointing at the same fixture member; load and
    // rewrite keep their defaults unless a test replaces them on the returned copy.
    RevocationSources sources() {
        RevocationSources s;
        s.clock = &time_;
        s.sleeper = &time_;
        return s;
    }
    // Builds the part of the evidence that the declined and failed cases share; the caller adds
    // status, error and intentRevisionAfter. The before values are fixed to the baseline.
    // selectionUnchanged follows from node_after: "n1" gives true, "n2" gives false, and an empty
    // optional gives false too because it never equals a held string.
    Value comparison(std::optional<std::string> node_after, bool desired_after, bool session_after) const {
        return Value{{"selectedNodeIdBefore", "n1"},
                     {"selectedNodeIdAfter", json::or_null(node_after)},
                     {"selectionUnchanged", node_after == std::optional<std::string>("n1")},
                     {"desiredRunningBefore", false},
                     {"desiredRunningAfter", desired_after},
                     {"sessionActiveBefore", false},
                     {"sessionActiveAfter", session_after},
                     {"intentRevisionBefore", 5},
                     {"diagnosticOwnedIntentRevision", 6}};
    }

    ProxyOnlyVariable unset_{std::nullopt};
    DiagnosticBaseline start;
};

TEST_F(TemporaryIntentRevocation, OwnedIntentGetsTheBaselinesFieldsAtTheNextRevision) {
    lay_down(staged(6), snapshot_at(6, RuntimeStatus::Connected, true));
    IntentRevocation revocation = revoke_temporary_connection_intent(start, 6, sources());
    // The intent on disk was at 6, so the restoring write lands at 7 and does not go back to the
    // baseline's 5.
    EXPECT_EQ(revocation.restored_revision, 7u);
    // Comparing the whole object also pins what is absent: a successful restore reports neither an
    // error nor sessionActiveAfter, even though the snapshot laid down here had an active session.
    EXPECT_EQ(revocation.evidence, (Value{{"status", "intent-restored"},
                                          {"selectedNodeIdBefore", "n1"},
                                          {"selectedNodeIdAfter", "n1"},
                                          {"selectionUnchanged", true},
                                          {"desiredRunningBefore", false},
                                          {"desiredRunningAfter", false},
                                          {"sessionActiveBefore", false},
                                          {"intentRevisionBefore", 5},
                                          {"diagnosticOwnedIntentRevision", 6},
                                          {"diagnosticRestoreIntentRevision", 6},
                                          {"intentRevisionAfter", 7}}));
    // The file must be the off intent at revision 7 with nothing but updated_at changed, so a
    // leftover staged field, here the Tun type or desired_running, would fail the text comparison.
    RuntimeIntentV2 expected = off_intent(7);
    expected.updated_at = "2025-03-04T05:06:07+00:00";
    EXPECT_EQ(intent_text(), expected.to_file_text());
}

TEST_F(TemporaryIntentRevocation, NewerSettingsAtALaterRevisionAreStillOwnedAndKept) {
    RuntimeIntentV2 newer = staged(8);
    // The two 9s below are separate values. The restored revision is 9 because the intent found on
    // disk was at 8, while settings_revision is 9 because it was set here and has to survive the
    // restore.
    newer.settings_revision = 9;
    lay_down(newer, snapshot_at(8, RuntimeStatus::Connected, true));
    IntentRevocation revocation = revoke_temporary_connection_intent(start, 6, sources());
    EXPECT_EQ(revocation.restored_revision, 9u);
    // Names the revision the rewrite started from, 8 as found on disk, and not the 6 passed in as
    // owned.
    EXPECT_EQ(revocation.evidence["diagnosticRestoreIntentRevision"], 8);
    EXPECT_EQ(revocation.evidence["intentRevisionAfter"], 9);
    const RuntimeIntentV2 written = intent_on_disk();
    EXPECT_EQ(written.settings_revision, 9u);
    // Only what the staging changed goes back: running to off and the type from Tun to Proxy, next
    // to the newer settings revision that stays.
    EXPECT_FALSE(written.desired_running);
    EXPECT_EQ(written.proxy_type, ProxyType::Proxy);
}

// What the user or another writer put into the intent is never written over.
TEST_F(TemporaryIntentRevocation, ForeignIntentsAreReportedAndLeftAlone) {
    struct Case {
        const char* what;
        RuntimeIntentV2 on_disk;
        Value evidence;
    };
    // The two foreign intents are told apart by revision. This one moved past the owned 6 to 7 and
    // no longer wants to run, which counts as a concurrent change; other_mode still sits at 6 but
    // differs in a field the staging never set, which counts as a failed restore.
    RuntimeIntentV2 user_stopped = staged(7);
    user_stopped.desired_running = false;
    user_stopped.active_node_id = "n2";
    RuntimeIntentV2 other_mode = staged(6);
    other_mode.proxy_mode = ProxyMode::Global;

    // The session is still reported active although the intent is off, because the loop lays down
    // a connected snapshot for both cases.
    Value concurrent = comparison("n2", false, true);
    concurrent["status"] = "concurrent-change";
    concurrent["error"] =
        "runtime intent changed after diagnostics staged its temporary connection; external intent was preserved";
    concurrent["intentRevisionAfter"] = 7;
    Value mismatch = comparison("n1", true, true);
    mismatch["status"] = "restore-failed";
    mismatch["error"] = "diagnostic-owned intent no longer matches the staged temporary connection";
    mismatch["intentRevisionAfter"] = 6;

    for (const Case& c : {Case{"the user disconnected and switched node", user_stopped, concurrent},
                          Case{"same revision, another mode", other_mode, mismatch}}) {
        SCOPED_TRACE(c.what);
        lay_down(c.on_disk, snapshot_at(c.on_disk.revision, RuntimeStatus::Connected, true));
        // Read after lay_down, so the later comparison is with the foreign intent's own text and
        // catches even a rewrite that changed nothing but the revision or the time.
        const std::string before = intent_text();
        IntentRevocation revocation = revoke_temporary_connection_intent(start, 6, sources());
        EXPECT_FALSE(revocation.restored_revision);
        EXPECT_EQ(revocation.evidence, c.evidence);
        EXPECT_EQ(intent_text(), before);
    }
}

TEST_F(TemporaryIntentRevocation, AFailedLoadWritesNothing) {
    // The files hold an intent that the first test shows would be restored, so the unchanged text
    // below can only come from the failed load.
    lay_down(staged(6), snapshot_at(6));
    const std::string before = intent_text();
    RevocationSources s = sources();
    s.load = []() -> Result<runtime_state::PersistedRuntimeState> { return fail("runtime state lock timeout (x): y"); };
    IntentRevocation revocation = revoke_temporary_connection_intent(start, 6, s);
    EXPECT_FALSE(revocation.restored_revision);
    // Without a loaded state there is nothing to compare with: the after values are null,
    // selectionUnchanged is false, and the desiredRunning and sessionActive pairs are left out
    // entirely.
    EXPECT_EQ(revocation.evidence, (Value{{"status", "restore-failed"},
                                          {"error", "runtime state lock timeout (x): y"},
                                          {"selectedNodeIdBefore", "n1"},
                                          {"selectedNodeIdAfter", nullptr},
                                          {"selectionUnchanged", false},
                                          {"intentRevisionBefore", 5},
                                          {"diagnosticOwnedIntentRevision", 6},
                                          {"intentRevisionAfter", nullptr}}));
    EXPECT_EQ(intent_text(), before);
}

// The rewrite checks the revision under the locks: a writer that moved it
// after the load makes the rewrite stale, reported and never retried.
TEST_F(TemporaryIntentRevocation, ARewriteThatFailsIsReportedByItsCause) {
    lay_down(staged(6), snapshot_at(6, RuntimeStatus::Connected, true));
    // Must be loaded before the next lay_down replaces the files. It keeps the revision 6 view
    // that the first load hands to the revocation.
    auto staged_state = loaded();
    lay_down(staged(7), snapshot_at(7, RuntimeStatus::Connected, true));  // moved after the run's load
    const std::string before = intent_text();

    int loads = 0;
    RevocationSources s = sources();
    // The first call returns the old view at 6, so the intent looks owned and the rewrite is
    // tried; later calls read the disk, where the revision is already 7.
    s.load = [&]() -> Result<runtime_state::PersistedRuntimeState> {
        if (loads++ == 0) return staged_state;
        return runtime_state_store::load_runtime_state(time_, time_);
    };
    IntentRevocation stale = revoke_temporary_connection_intent(start, 6, s);
    EXPECT_FALSE(stale.restored_revision);
    Value expected = comparison("n1", true, true);
    expected["status"] = "concurrent-change";
    expected["error"] = "runtime_intent_revision_stale: expected=6 actual=7";
    // Present here, unlike in the foreign cases above, because a rewrite was attempted. It gives
    // the revision that was expected, 6, while intentRevisionAfter gives the 7 read by the second
    // load.
    expected["diagnosticRestoreIntentRevision"] = 6;
    expected["intentRevisionAfter"] = 7;
    EXPECT_EQ(stale.evidence, expected);
    // One load to decide and one to describe the state after the stale rewrite; a third would
    // point to a retry.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(intent_text(), before);

    // Starts from fresh sources to drop the counting load. The new load keeps answering with
    // revision 6 while the disk holds 7, so the 6 expected in intentRevisionAfter shows that the
    // evidence comes from the load and not from the file.
    s = sources();
    s.load = [&]() -> Result<runtime_state::PersistedRuntimeState> { return staged_state; };
    s.rewrite = [](std::uint64_t, const runtime_state_store::IntentChange&) -> Result<RuntimeIntentV2> {
        return fail("atomic write failed: disk full");
    };
    IntentRevocation failed = revoke_temporary_connection_intent(start, 6, s);
    EXPECT_FALSE(failed.restored_revision);
    EXPECT_EQ(failed.evidence["status"], "restore-failed");
    EXPECT_EQ(failed.evidence["error"], "atomic write failed: disk full");
    EXPECT_EQ(failed.evidence["intentRevisionAfter"], 6);
}

}  // namespace intent_revocation_test
}  // namespace pyrrox::one_click
