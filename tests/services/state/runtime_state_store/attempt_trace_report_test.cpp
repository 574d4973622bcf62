// The attempt trace report of diagnostics: the summary beside the attempts
// rebuilt from the history's last 4 MiB.
#include "services/state/runtime_state_store/attempt_trace_report.h"

#include "foundation/json/writer.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "state_fixture.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;

// The arguments are spliced in unescaped, so `attempt_id`, `at`, `stage`, `status` and `message`
// must not hold quotes or backslashes that JSON would read differently. `details` is raw JSON
// text: the default gives a JSON null, and an object is passed with its own braces. The closing
// line feed is part of the result, so calls can be joined with `+`.
std::string line(const std::string& attempt_id, const std::string& at, const std::string& stage,
                 const std::string& status, const std::string& message = "m", const std::string& details = "null") {
    return R"({"attemptId":")" + attempt_id + R"(","event":{"at":")" + at + R"(","details":)" + details +
           R"(,"message":")" + message + R"(","stage":")" + stage + R"(","status":")" + status + "\"}}\n";
}

class TraceReport : public StateMachine {
protected:
    // The tests put files straight into the directory before any attempt has been traced, so it is
    // made here.
    void SetUp() override { std::filesystem::create_directories(dir()); }
    Path history() const { return dir() / "runtime-attempt-trace.jsonl"; }
    // A failed snapshot is noted as a test failure and gives a null value, so the result is
    // dereferenced only when there is one. `error()` is read only on failure, since the streamed
    // part of the expectation runs only then.
    json::Value load() {
        auto report = snapshot_runtime_attempt_trace();
        EXPECT_TRUE(report) << report.error();
        return report ? *report : json::Value();
    }
};

TEST_F(TraceReport, NoFilesGiveTheEmptyReport) {
    json::Value report = load();
    // Counts the top-level keys, so a field added to the report or taken out of it has to be
    // changed here too.
    EXPECT_EQ(report.size(), 22u);
    EXPECT_EQ(report["attemptId"], nullptr);
    EXPECT_EQ(report["events"], json::Value::array());
    EXPECT_EQ(report["attempts"], json::Value::array());
    EXPECT_EQ(report["historyCount"], 0u);
    EXPECT_EQ(report["historyMalformedLineCount"], 0u);
    EXPECT_EQ(report["historyTruncated"], false);
    EXPECT_EQ(report["historyEventsTruncated"], false);
    // 4 * 1024 * 1024, spelled out instead of using `kHistoryReadLimitBytes`, so that a changed
    // limit shows up here.
    EXPECT_EQ(report["historyReadLimitBytes"], 4194304u);
    EXPECT_EQ(report["historySource"], "runtime-attempt-trace.jsonl");
}

TEST_F(TraceReport, SummaryIsReportedAsItStandsAndACorruptOneFailsTheLoad) {
    RuntimeAttemptTrace trace;
    trace.attempt_id = "a";
    trace.final_status = "running";
    ASSERT_TRUE(write_runtime_attempt_trace(dir() / "runtime-attempt-trace.json", trace));
    EXPECT_EQ(load()["finalStatus"], "running");

    // The JSON ends after its first key, so it cannot be parsed. `rfind(prefix, 0)` looks at
    // position 0 only, which makes it a starts-with check that leaves the rest of the message
    // open.
    write_text(dir() / "runtime-attempt-trace.json", "{\"attemptId\": ");
    auto failed = snapshot_runtime_attempt_trace();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("runtime attempt trace corrupt: ", 0), 0u) << failed.error();
}

// Only the last 4194304 bytes are read; when the file is longer its first
// (possibly cut) line goes, even when it happens to be whole.
TEST_F(TraceReport, HistoryTailAtTheReadLimit) {
    const std::string first = line("a", "t1", "attempt", "start");
    // The attempt line, a run of spaces and one line feed add up to the limit exactly: size +
    // (limit - size - 1) + 1. The spaces form a blank second line, which counts neither as an
    // attempt nor as malformed.
    std::string exact = first + std::string(kHistoryReadLimitBytes - first.size() - 1, ' ') + "\n";
    ASSERT_EQ(exact.size(), kHistoryReadLimitBytes);
    write_text(history(), exact);
    json::Value whole = load();
    EXPECT_EQ(whole["historyCount"], 1u);
    EXPECT_EQ(whole["historyTruncated"], false);

    // One byte more than the limit. The tail now starts exactly at the attempt line, which is
    // dropped although nothing of it is missing, and only the blank line is left.
    write_text(history(), "\n" + exact);
    json::Value cut = load();
    EXPECT_EQ(cut["historyCount"], 0u);
    EXPECT_EQ(cut["historyTruncated"], true);
    EXPECT_EQ(cut["historyMalformedLineCount"], 0u);

    // A tail without any line feed leaves nothing.
    write_text(history(), "x" + std::string(kHistoryReadLimitBytes, 'y'));
    json::Value none = load();
    EXPECT_EQ(none["historyCount"], 0u);
    EXPECT_EQ(none["historyMalformedLineCount"], 0u);
}

TEST_F(TraceReport, UnusableLinesAreCountedAndBlankOnesIgnored) {
    std::string crlf = line("a", "t1", "attempt", "start");
    // `size() - 1` is the place of the line feed, so the line now ends in CR LF and must still be
    // read.
    crlf.insert(crlf.size() - 1, "\r");
    // Five lines are malformed: the plain text, the one without an attempt id, the one with a null
    // id, the one without a stage, and the last, cut after 20 characters inside the key `event`.
    // Events without `details` are accepted, and so is the byte 0xFF, which is not UTF-8 and comes
    // back as U+FFFD.
    write_text(history(), crlf + "\n   \n\r\n" + "not json\n" +
                              R"({"event":{"at":"t","message":"m","stage":"s","status":"ok"}})" "\n" +
                              R"({"attemptId":null,"event":{"at":"t","message":"m","stage":"s","status":"ok"}})" "\n" +
                              R"({"attemptId":"a","event":{"at":"t","message":"m","status":"ok"}})" "\n" +
                              R"({"attemptId":"a","event":{"at":"t","message":"m","stage":"s","status":"ok"}})" "\n" +
                              "{\"attemptId\":\"b\",\"event\":{\"at\":\"t\",\"message\":\"bad \xFF\",\"stage\":\"s\",\"status\":\"ok\"}}\n" +
                              line("a", "t3", "spawn", "ok").substr(0, 20));
    json::Value report = load();
    EXPECT_EQ(report["historyMalformedLineCount"], 5u);
    ASSERT_EQ(report["historyCount"], 2u);
    // In start order: "b" started at "t", "a" at "t1".
    EXPECT_EQ(report["attempts"][0]["events"][0]["message"], "bad \xEF\xBF\xBD");
    EXPECT_EQ(report["attempts"][1]["attemptId"], "a");
    // The line ending in CR LF and the one without details.
    EXPECT_EQ(report["attempts"][1]["events"].size(), 2u);
}

TEST_F(TraceReport, EventsPastTheLimitAreDroppedButAFinishStillCounts) {
    std::string text = line("a", "t00", "attempt", "start");
    // The start and these 127 events fill the limit of 128, so the two events after them are past
    // it.
    for (int i = 1; i < 128; ++i) text += line("a", "t01", "spawn", "ok");
    text += line("a", "t02", "ports-ready", "error", "ports were not ready");
    text += line("a", "t03", "attempt", "error", "kernel exited");
    write_text(history(), text);
    json::Value attempt = load()["attempts"][0];
    EXPECT_EQ(attempt["events"].size(), 128u);
    EXPECT_EQ(attempt["finishedAt"], "t03");
    EXPECT_EQ(attempt["finalStatus"], "error");
    // The error comes from the final `attempt` event, not from the failed `ports-ready` stage
    // before it, although neither is kept in the list.
    EXPECT_EQ(attempt["finalError"], "kernel exited");
    EXPECT_EQ(load()["historyEventsTruncated"], true);
}

TEST_F(TraceReport, TheLatest32AttemptsAreKeptInStartOrder) {
    std::string text;
    for (int i = 0; i < 33; ++i) {
        char id[8], at[16];
        std::snprintf(id, sizeof id, "id%02d", 32 - i);  // ids run against time
        // The last line written, id00, gets the time of the sixth, id27. In the file id27 comes
        // first, so the order expected below can only come from comparing ids when times are
        // equal.
        std::snprintf(at, sizeof at, "t%02d", i == 32 ? 5 : i);
        text += line(id, at, "attempt", "start");
    }
    write_text(history(), text);
    json::Value report = load();
    ASSERT_EQ(report["historyCount"], 32u);
    std::vector<std::string> order;
    for (const auto& a : report["attempts"]) order.push_back(a["attemptId"]);
    // "t00" (id32) is dropped; id00 and id27 share "t05" and keep id order.
    EXPECT_EQ(order.front(), "id31");
    // Indexes 0 to 3 hold "t01" to "t04", so the pair that shares "t05" stands at 4 and 5.
    EXPECT_EQ(order[4], "id00");
    EXPECT_EQ(order[5], "id27");
    EXPECT_EQ(order.back(), "id01");
    EXPECT_EQ(std::count(order.begin(), order.end(), "id32"), 0);
}

// Attempt "a" has two start events: its operation id and start time stay those of the first, while
// the owner is the second's. The values -1 and 2.5 do not serve as revisions, so the intent
// revision is the 4 given later and the applied one stays null.
TEST_F(TraceReport, StartAndFinishEventsFillTheAttempt) {
    write_text(history(),
               line("a", "t1", "attempt", "start", "m",
                    R"({"operationId":"op-1","owner":"gui","intentRevision":-1,"appliedIntentRevision":2.5,"uiTransitionSurfaced":true})") +
                   line("a", "t2", "attempt", "start", "m", R"({"operationId":"op-2","owner":"runtime-host","intentRevision":4})") +
                   line("b", "t3", "attempt", "ok", "attempt finished") +
                   line("c", "t4", "attempt", "error", "kernel exited") +
                   line("d", "t5", "attempt", "error", "kernel exited", R"({"error":""})") +
                   line("e", "t6", "spawn", "ok"));
    json::Value attempts = load()["attempts"];
    ASSERT_EQ(attempts.size(), 5u);
    EXPECT_EQ(attempts[0]["operationId"], "op-1");
    EXPECT_EQ(attempts[0]["owner"], "runtime-host");
    EXPECT_EQ(attempts[0]["intentRevision"], 4u);
    EXPECT_EQ(attempts[0]["appliedIntentRevision"], nullptr);
    EXPECT_EQ(attempts[0]["uiTransitionSurfaced"], true);
    EXPECT_EQ(attempts[0]["startedAt"], "t1");
    EXPECT_EQ(attempts[0]["finalStatus"], "running");
    EXPECT_EQ(attempts[1]["finalStatus"], "ok");
    EXPECT_EQ(attempts[1]["finalError"], nullptr);
    EXPECT_EQ(attempts[1]["finishedAt"], "t3");
    // Without details the message serves as the error. Attempt "d" has an `error` in its details,
    // and that one wins even though it is empty.
    EXPECT_EQ(attempts[2]["finalError"], "kernel exited");
    EXPECT_EQ(attempts[3]["finalError"], "");
    // An attempt known only from a stage event has no end, so it counts as running.
    EXPECT_EQ(attempts[4]["finalStatus"], "running");
    EXPECT_EQ(attempts[4]["finishedAt"], nullptr);
}

TEST_F(TraceReport, PoisonedWriterMutexFailsTheSnapshot) {
    EXPECT_EXIT(
        {
            try {
                // The exception leaves the scope while the guard is held, which is what poisons
                // the mutex. The child process keeps this away from the other tests, and its exit
                // code is 0 only when the snapshot fails with the expected text.
                auto guard = runtime_attempt_trace_mutex().lock();
                throw std::runtime_error("holder failed");
            } catch (const std::runtime_error&) {
            }
            auto report = snapshot_runtime_attempt_trace();
            std::exit(!report && report.error() == "runtime attempt trace writer lock poisoned" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
