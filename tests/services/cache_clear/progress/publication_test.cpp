// Publication on the recording shell: every change of an operation reaches
// the shell as "cache-clear-progress" with the record's text, copies from
// two threads ordered by their revisions; the purge's status in the published
// progress; the status read; and the change a new account session makes.
#include "services/cache_clear/progress/publication.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/progress/session_seam.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "progress_fixtures.h"
#include "support/fake_desktop_shell.h"

namespace pyrrox::cache_clear_progress {
namespace {

using pyrrox::testing::FakeTime;

// A payload that doesn't parse fails its check and is left out, so the callers' size checks fail
// too. The checks are EXPECT because ASSERT can't be used in a function that returns a value.
std::vector<CacheClearProgress> published_records(pyrrox::testing::FakeDesktopShell& shell) {
    std::vector<CacheClearProgress> out;
    for (const auto& [event, payload] : shell.emitted()) {
        EXPECT_EQ(event, "cache-clear-progress");
        auto record = CacheClearProgress::deserialize(payload);
        EXPECT_TRUE(record) << payload;
        if (record) out.push_back(*record);
    }
    return out;
}

TEST(CacheClearPublication, CopiesFromTwoThreadsAtOnceAreOrderedByTheirRevisions) {
    FakeTime time;
    pyrrox::testing::FakeDesktopShell shell;
    auto handle = std::make_shared<CacheClearOperationHandle>(testing::new_progress(time), time.steady_now(),
                                                              cache_clear_publisher(shell), time, time);
    // Each change writes the revision it makes into the record.
    auto changes = [&] {
        for (int i = 0; i < 200; ++i) {
            (void)change_cache_clear_progress(*handle, [](CacheClearStage& stage) -> CacheClearOutcome {
                // The revision is raised after this callback returns, so the text names the
                // revision that the change is about to get. If the two threads could interleave
                // between this read and the raise, some record's detail and revision would differ.
                stage.progress.detail = std::to_string(stage.progress.revision + 1);
                return {};
            });
        }
    };
    std::thread one(changes), two(changes);
    one.join();
    two.join();

    // Two threads with 200 changes each: a lost or merged publication would leave fewer than 400.
    auto records = published_records(shell);
    ASSERT_EQ(records.size(), 400u);
    // Copies may reach the shell in another order than the changes were made, so a reader has to
    // order them by revision, as is done here.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.revision < b.revision; });
    for (const auto& record : records) EXPECT_EQ(record.detail, std::to_string(record.revision));
    EXPECT_EQ(records.back(), snapshot_cache_clear_progress(*handle));
    // The record starts at revision 1 and 400 changes add one each.
    EXPECT_EQ(records.back().revision, 401u);
    // The newest copy is the evidence the reports get.
    EXPECT_EQ(build_cache_clear_maintenance_evidence()["latest"]["revision"], 401);
}

TEST(CacheClearPublication, APurgeStatusChangesOnlyAPublishedProgress) {
    FakeTime time;
    pyrrox::testing::FakeDesktopShell shell;
    PurgeStatus status;
    status.round = 1;
    status.remaining_targets = 2;
    // With no published progress there is nothing to attach the status to: no event goes out, and
    // neither the status read nor the evidence gets a record.
    publish_purge_status(shell, status);
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_EQ(read_cache_clear_status(), std::nullopt);
    EXPECT_EQ(build_cache_clear_maintenance_evidence()["latest"], nullptr);

    CacheClearProgress republished = testing::new_progress(time);
    // A finished record of generation 0 with no active worker: a purge status must still be able
    // to change it.
    republished.generation = 0;
    republished.worker_active = false;
    republished.phase = CacheClearPhase::Completed;
    store_published_cache_clear_progress(republished);
    time.advance(std::chrono::seconds(3));
    publish_purge_status(shell, status);
    status.round = 2;
    status.remaining_targets = 0;
    publish_purge_status(shell, status);

    const auto records = published_records(shell);
    ASSERT_EQ(records.size(), 2u);
    // The flag follows the targets that remain: 2 in the first status make it true, 0 in the
    // second make it false again.
    EXPECT_TRUE(records[0].cache_deferred);
    EXPECT_EQ(records[0].purge->round, 1u);
    EXPECT_FALSE(records[1].cache_deferred);
    // One more for each status, so a start at revision 1 ends at 3.
    EXPECT_EQ(records[1].revision, republished.revision + 2);
    // A purge status raises the revision but leaves the record's time as it was. Readers must not
    // use the time to tell which copy is newer.
    EXPECT_EQ(records[1].updated_at, republished.updated_at);
    EXPECT_EQ(read_cache_clear_status(), records[1]);
    // The shell's event and the status read have to agree on one record, down to its serialised
    // text.
    EXPECT_EQ(shell.emitted()[1].second, records[1].serialize());
    EXPECT_EQ(build_cache_clear_maintenance_evidence()["latest"]["purge"]["round"], 2);
}

// The store's side of a sign-in's supersede, answering as it is told.
struct ScriptedStoreSeam final : session_store::CacheClearSeam {
    // A test replaces this with a failure to play a store that didn't commit the supersede.
    Result<void> answer = success();
    Result<std::optional<session_store::RecordedCacheClearOperation>> read_operation() override {
        return std::optional<session_store::RecordedCacheClearOperation>{};
    }
    Result<session_store::ProcessPresence> check_process(const session_store::ProcessStamp&) override {
        return session_store::ProcessPresence::Gone;
    }
    // The id and the revision are ignored here, so telling one operation from another is left to
    // the seam under test.
    Result<void> supersede(const std::string&, std::uint64_t) override { return answer; }
};

TEST(CacheClearPublication, ASupersededSignOutClearsTheFlagsOfThatOperationsPublishedProgressOnly) {
    // committed is the store's answer; changed tells whether the published progress may lose its
    // two flags.
    struct Row {
        const char* what;
        std::string id;
        bool committed;
        bool changed;
    };
    const std::vector<Row> rows = {
        {"the same operation, committed", testing::kOperationId, true, true},
        {"the same operation, not committed", testing::kOperationId, false, false},
        {"another operation", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeTime time;
        CacheClearProgress before = testing::new_progress(time);
        before.revision = 7;
        before.auth_reset_started = true;
        before.auth_cleared = true;
        store_published_cache_clear_progress(before);
        ScriptedStoreSeam store;
        if (!row.committed) store.answer = fail("cache_clear_state_busy");
        ProgressCacheClearSeam seam(store);

        // The store's answer is passed on as it is. For another operation the call therefore
        // succeeds although the published progress stays untouched.
        EXPECT_EQ(static_cast<bool>(seam.supersede(row.id, 2)), row.committed);

        CacheClearProgress expected = before;
        // Both flags go in a single change, so the revision moves from 7 to 8 and not to 9.
        if (row.changed) {
            expected.auth_reset_started = expected.auth_cleared = false;
            expected.revision = 8;
        }
        // The whole record is compared, so a change to any other field, or any change in the two
        // refused rows, fails here.
        EXPECT_EQ(published_cache_clear_progress(), expected);
    }
    // Nothing of it became evidence.
    EXPECT_EQ(build_cache_clear_maintenance_evidence()["latest"], nullptr);
}

}  // namespace
}  // namespace pyrrox::cache_clear_progress
