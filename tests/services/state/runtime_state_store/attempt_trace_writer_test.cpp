// The runtime attempt trace as the runtime host writes it: begin per start
// kind, record and finish in each state of the summary, the history's lines,
// the diagnostic copy, and what happens when a file or the mutex fails.
#include "services/state/runtime_state_store/attempt_trace_writer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "state_fixture.h"
#include "support/fake_time.h"
#include "support/manual_diagnostics_double.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

// Recording stand-ins of the runtime host's functions.
struct FakeHost {
    std::vector<std::string> labels;
    std::vector<std::string> transitions;
    std::vector<PersistedRuntimeState> published;
    std::optional<std::string> publish_failure;

    // The hooks capture `this`, so the host must stay in place for as long as they may be called.
    RuntimeAttemptHooks hooks() {
        RuntimeAttemptHooks h;
        // Changes the state as well as noting the reason, because the tests compare the status and
        // session flag that the caller's state holds afterwards.
        h.record_transition = [this](PersistedRuntimeState& s, RuntimeStatus status, bool session, const std::string& reason) {
            s.runtime_status = status;
            s.session_active = session;
            s.last_transition_reason = reason;
            transitions.push_back(reason);
        };
        h.operation_label = [this](const std::string& operation) { labels.push_back(operation); };
        // Depends on the active node alone. The digest is a fixed run of 64 letters, so the trace
        // can be compared with a known text.
        h.node_fingerprint = [](const PersistedRuntimeState& s) -> std::optional<std::string> {
            if (!s.active_node_id) return std::nullopt;
            return "sha256:" + std::string(64, 'a');
        };
        // The state is noted before the failure is returned, so `published` counts attempted
        // publications, refused ones included.
        h.publish = [this](const PersistedRuntimeState& s) -> Result<void> {
            published.push_back(s);
            if (publish_failure) return fail(*publish_failure);
            return success();
        };
        return h;
    }
};

// Fields that a start may reset hold something other than their reset value, for example Ipv6
// where Ipv4 is expected afterwards, so a reset that did not happen is seen. The two revisions
// differ, 6 and 5, so that mixing them up is seen as well.
PersistedRuntimeState running_state() {
    PersistedRuntimeState s = PersistedRuntimeState::make_default();
    s.desired_running = true;
    s.active_node_id = "node-a";
    s.runtime_status = RuntimeStatus::Connected;
    s.session_active = true;
    s.failure_reason = "earlier failure";
    s.probe_result.domestic_reachable = true;
    s.base_network = runtime_state::BaseNetworkSnapshot{};
    s.startup_timing = runtime_state::StartupTiming{};
    s.requested_ip_strategy = runtime_state::IpStrategy::Ipv6;
    s.enforcement_state.routes_applied = true;
    s.enforcement_state.wfp_enabled = true;
    s.enforcement_state.failure_reason = "route failed";
    s.intent_revision = 6;
    s.applied_intent_revision = 5;
    s.runtime_attempt_trace.operation_id = "op-1";
    return s;
}

class AttemptTrace : public StateMachine {
protected:
    Path summary() const { return dir() / "runtime-attempt-trace.json"; }
    Path history() const { return dir() / "runtime-attempt-trace.jsonl"; }
    // Reads the file anew on each call, so the checks see what is on disk and not what the writer
    // holds in memory. The file must be there and valid.
    RuntimeAttemptTrace read_summary() const { return RuntimeAttemptTrace::from_str(read_text(summary())).value(); }
    // Each line is parsed by itself, so half a line or two run together would not pass as an
    // event.
    std::vector<json::Value> history_lines() const {
        std::vector<json::Value> lines;
        std::istringstream in(read_text(history()));
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).value());
        return lines;
    }
    // The state is local to the call, so each begin starts from the same running state. A failed
    // `ASSERT_TRUE` here returns from this helper only; the calling test goes on.
    void begin(RuntimeAttemptStart kind = RuntimeAttemptStart::Connect) {
        PersistedRuntimeState state = running_state();
        ASSERT_TRUE(begin_runtime_attempt(state, kind, host_.hooks(), time_));
    }

    // Shared by all begins of one test, so the published states add up until a test clears them.
    FakeHost host_;
    // Attempt ids are made from this clock and the process id. Two begins get different ids only
    // if the time is advanced between them.
    testing::FakeTime time_;
};

// One start kind with the texts, flags and state changes expected of it. `cause` does double duty:
// it is the start event's message and also the operation label or the network change reason.
struct BeginCase {
    RuntimeAttemptStart kind;
    const char* cause;
    const char* start_cause;
    const char* operation_kind;
    std::optional<RuntimeStatus> status_after;  // nothing: untouched
    // `session_preserved` is the flag written to the trace, while `session_reset` says whether the
    // state itself is cleared. Both are needed: ErrorRecovery clears the session, and
    // NetworkChange leaves the whole state alone.
    bool switching, ui_surfaced, session_preserved, published, session_reset;
};

TEST_F(AttemptTrace, BeginPerStartKind) {
    using K = RuntimeAttemptStart;
    const std::vector<BeginCase> cases = {
        {K::Connect, "connect requested", "initial", "connect", RuntimeStatus::Connecting, false, true, false, true, true},
        {K::IntentChange, "runtime intent change requested", "intent-change", "connect", RuntimeStatus::Connecting, false,
         true, false, true, true},
        {K::NodeSwitch, "switch node requested", "node-switch", "switch", RuntimeStatus::Switching, true, true, false,
         true, true},
        {K::NetworkChange, "reconnect requested after base network change", "network-change", "reconnect", std::nullopt,
         false, false, true, false, false},
        {K::KernelProcessRecovery, "background Kernel process recovery", "process-exit-recovery", "recover-process",
         RuntimeStatus::Connecting, false, true, true, true, false},
        {K::ListenerRecovery, "background local proxy listener recovery", "port-health-recovery", "recover-listeners",
         RuntimeStatus::Connecting, false, true, true, true, false},
        {K::ErrorRecovery, "runtime error recovery requested", "error-recovery", "recover-error",
         RuntimeStatus::Connecting, false, true, false, true, true},
    };
    // The clock stands still here, so the seven attempts share one id and one directory. Each
    // begin replaces the summary, while the history gains a line per round, which is what the
    // count after the loop relies on.
    for (const BeginCase& c : cases) {
        SCOPED_TRACE(c.cause);
        // A fresh host per case, so labels and publications are counted from zero.
        FakeHost host;
        PersistedRuntimeState state = running_state();
        const PersistedRuntimeState before = state;
        ASSERT_TRUE(begin_runtime_attempt(state, c.kind, host.hooks(), time_));

        EXPECT_EQ(state.runtime_status, c.status_after.value_or(before.runtime_status));
        EXPECT_EQ(host.published.size(), c.published ? 1u : 0u);
        if (c.published) {
            // The state must not change after it is published, or the caller would hold something
            // other than what was handed out.
            EXPECT_EQ(host.published[0], state);
        }
        // Comes first because a start without a status of its own, NetworkChange, must leave every
        // field as it was. It is still traced, as the checks further down show.
        if (!c.status_after) {
            EXPECT_EQ(state, before);
        } else if (c.session_reset) {
            // A full reset: the label is set, and what belonged to the old session goes. Of the
            // enforcement state the routes and the failure are cleared, but `wfp_enabled` stays
            // true.
            EXPECT_EQ(host.labels, std::vector<std::string>{c.cause});
            EXPECT_FALSE(state.session_active);
            EXPECT_FALSE(state.failure_reason);
            EXPECT_EQ(state.probe_result, runtime_state::ProbeResult{});
            EXPECT_FALSE(state.base_network);
            EXPECT_FALSE(state.startup_timing);
            EXPECT_EQ(state.requested_ip_strategy, runtime_state::IpStrategy::Ipv4);
            EXPECT_FALSE(state.enforcement_state.routes_applied);
            EXPECT_TRUE(state.enforcement_state.wfp_enabled);
            EXPECT_FALSE(state.enforcement_state.failure_reason);
            EXPECT_TRUE(state.enforcement_state.last_updated_at);
        } else {
            // The two recovery kinds keep the session and the base network. They set no label;
            // their cause goes into the network change reason, and only the old failures are
            // cleared.
            EXPECT_TRUE(host.labels.empty());
            EXPECT_TRUE(state.session_active);
            EXPECT_EQ(state.network_change_reason, c.cause);
            EXPECT_FALSE(state.failure_reason);
            EXPECT_FALSE(state.enforcement_state.failure_reason);
            EXPECT_TRUE(state.base_network);
        }

        RuntimeAttemptTrace trace = read_summary();
        EXPECT_EQ(trace.attempt_id, make_attempt_id(time_.wall_now(), platform::current_process_id()));
        EXPECT_EQ(trace.owner, "runtime-host");
        EXPECT_EQ(trace.final_status, "running");
        EXPECT_EQ(trace.start_cause, c.start_cause);
        EXPECT_EQ(trace.operation_kind, c.operation_kind);
        EXPECT_EQ(trace.operation_id, "op-1");
        EXPECT_EQ(trace.node_fingerprint, "sha256:" + std::string(64, 'a'));
        EXPECT_EQ(trace.intent_revision, 6u);
        EXPECT_EQ(trace.applied_intent_revision, 5u);
        EXPECT_EQ(trace.ui_transition_surfaced, c.ui_surfaced);
        EXPECT_EQ(trace.session_preserved_during_recovery, c.session_preserved);
        ASSERT_EQ(trace.events.size(), 1u);
        const auto& start = trace.events[0];
        EXPECT_EQ(start.stage, "attempt");
        EXPECT_EQ(start.status, "start");
        EXPECT_EQ(start.message, c.cause);
        ASSERT_TRUE(start.details);
        // The exact number of detail keys, so adding or dropping one has to be done here as well.
        EXPECT_EQ(start.details->size(), 15u);
        EXPECT_EQ((*start.details)["switching"], c.switching);
        EXPECT_EQ((*start.details)["uiTransitionSurfaced"], c.ui_surfaced);
        EXPECT_EQ((*start.details)["sessionPreservedDuringRecovery"], c.session_preserved);
        EXPECT_EQ((*start.details)["proxyType"], "tun");
        EXPECT_EQ((*start.details)["desiredRunning"], true);
        // The history and the summary must hold the same event, value for value.
        EXPECT_EQ(history_lines().back()["event"], start.to_value().value());
    }
    EXPECT_EQ(history_lines().size(), cases.size());
}

TEST_F(AttemptTrace, BeginGivesThePublicationsFailureAndReplacesAnyEarlierAttempt) {
    begin();
    ASSERT_TRUE(record_runtime_attempt("dns-plan", "ok", "built runtime dns plan", std::nullopt, time_));
    // Without this second both begins would give the same id, and the comparison of the first and
    // third history lines would fail.
    time_.advance(1s);
    host_.publish_failure = "runtime state revision conflict";
    PersistedRuntimeState state = running_state();
    auto begun = begin_runtime_attempt(state, RuntimeAttemptStart::NodeSwitch, host_.hooks(), time_);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "runtime state revision conflict");
    // The refused publication does not take the trace back: the summary already belongs to the new
    // attempt, with only its start event.
    RuntimeAttemptTrace trace = read_summary();
    EXPECT_EQ(trace.start_cause, "node-switch");
    EXPECT_EQ(trace.events.size(), 1u);
    // The replaced attempt lives on in the history, without a final event.
    auto lines = history_lines();
    // The first start, the `dns-plan` event and the second start. The refused publication adds no
    // line of its own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0]["attemptId"], lines[2]["attemptId"]);
    EXPECT_EQ(lines[1]["event"]["stage"], "dns-plan");
}

TEST_F(AttemptTrace, NothingIsWrittenWithoutACurrentAttempt) {
    EXPECT_TRUE(record_runtime_attempt("spawn", "ok", "spawned sing-box process", std::nullopt, time_));
    EXPECT_TRUE(finish_runtime_attempt("ok", std::nullopt, time_));
    // Having no summary counts as success, but neither call may create a file for an attempt that
    // was not begun.
    EXPECT_EQ(names_in(dir()), std::set<std::string>{});

    // A readable summary without an attempt id is treated like a missing one: both calls succeed,
    // its bytes stay the same and no history is made.
    RuntimeAttemptTrace no_id;
    no_id.final_status = "running";
    ASSERT_TRUE(write_runtime_attempt_trace(summary(), no_id));
    const std::string text = read_text(summary());
    EXPECT_TRUE(record_runtime_attempt("spawn", "ok", "spawned sing-box process", std::nullopt, time_));
    EXPECT_TRUE(finish_runtime_attempt("ok", std::nullopt, time_));
    EXPECT_EQ(read_text(summary()), text);
    EXPECT_FALSE(std::filesystem::exists(history()));
}

TEST_F(AttemptTrace, CorruptSummaryFailsRecordAndFinishUntilTheNextBegin) {
    // Text that is no JSON, an empty file, and valid JSON whose attempt id has the wrong type. All
    // three must give the same kind of error.
    for (const std::string text : {"not json", "", "{\"attemptId\": 5}"}) {
        SCOPED_TRACE(text);
        write_text(summary(), text);
        // Both calls run while the list is built, before the first result is checked, so the
        // unchanged file below speaks for record and finish together.
        for (auto result : {record_runtime_attempt("spawn", "ok", "m", std::nullopt, time_),
                            finish_runtime_attempt("ok", std::nullopt, time_)}) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().rfind("runtime attempt trace corrupt: ", 0), 0u) << result.error();
            // Something must follow the prefix, so the reader learns what was wrong with the file.
            EXPECT_GT(result.error().size(), std::string("runtime attempt trace corrupt: ").size());
        }
        EXPECT_EQ(read_text(summary()), text);
        EXPECT_FALSE(std::filesystem::exists(history()));
    }
    // Bytes that are not UTF-8 are refused with a message of their own, without the "corrupt"
    // prefix.
    write_text(summary(), "not valid \xFF UTF-8");
    EXPECT_EQ(record_runtime_attempt("spawn", "ok", "m", std::nullopt, time_).error(), "stream did not contain valid UTF-8");
    // A begin succeeds whatever the old summary holds, so it is the way out of a corrupt one.
    begin();
    EXPECT_EQ(read_summary().events.size(), 1u);
}

TEST_F(AttemptTrace, RecordAddsToRunningAndFinishedAttemptsAndFinishTakesTheLatestValues) {
    begin();
    time_.advance(500ms);
    ASSERT_TRUE(record_runtime_attempt("ports-ready", "ok", "sing-box local proxy ports are ready",
                                       json::Value::parse(R"({"socks":22108})"), time_));
    time_.advance(500ms);
    ASSERT_TRUE(finish_runtime_attempt("ok", std::nullopt, time_));
    RuntimeAttemptTrace finished = read_summary();
    ASSERT_TRUE(finished.finished_at);

    time_.advance(1s);
    // An event that comes after the finish is added to the list but leaves the finish time and
    // final status alone.
    ASSERT_TRUE(record_runtime_attempt("runtime-health-recovery", "running", "late", std::nullopt, time_));
    RuntimeAttemptTrace after_record = read_summary();
    EXPECT_EQ(after_record.finished_at, finished.finished_at);
    EXPECT_EQ(after_record.final_status, "ok");
    EXPECT_EQ(after_record.events.size(), 4u);

    time_.advance(1s);
    // A second finish replaces the time, status and error of the first. The time moved on in
    // between, so the two finish times can be told apart.
    ASSERT_TRUE(finish_runtime_attempt("error", "kernel exited", time_));
    RuntimeAttemptTrace twice = read_summary();
    EXPECT_NE(twice.finished_at, finished.finished_at);
    EXPECT_EQ(twice.final_status, "error");
    EXPECT_EQ(twice.final_error, "kernel exited");
    ASSERT_EQ(twice.events.size(), 5u);
    // The first final event stays in the list at index 2. The five events are start,
    // `ports-ready`, finish, the late one and the second finish.
    EXPECT_EQ(twice.events[2].stage, "attempt");
    EXPECT_EQ(twice.events[4].stage, "attempt");
    EXPECT_EQ(twice.events[4].status, "error");

    // Every event of the summary is in the history, in order, under one id.
    auto lines = history_lines();
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["attemptId"], *twice.attempt_id);
        EXPECT_EQ(lines[i]["event"], twice.events[i].to_value().value());
    }
}

// The summary is kept between events; its bytes are still the record's own
// file layout of everything it holds, whatever the details carry.
TEST_F(AttemptTrace, SummaryBytesAreTheRecordsFileLayoutAfterEveryEvent) {
    begin();
    // No details at all, nested values with empty containers and escapes, an empty array and a
    // bare string: shapes in which a layout put together piece by piece could differ from the
    // record's own.
    const std::vector<std::optional<json::Value>> details = {
        std::nullopt,
        json::Value::parse(R"({"nested":{"list":[[],{},[1,2.5,{"a":null}]],"text":"\u00e9\t\"q\""},"n":-3})"),
        json::Value::parse(R"([])"),
        json::Value::parse(R"("just text")"),
    };
    for (std::size_t i = 0; i < details.size(); ++i) {
        time_.advance(10ms);
        // The line feed in the message must be written as an escape, or it would break the JSON
        // string.
        ASSERT_TRUE(record_runtime_attempt("stage-" + std::to_string(i), "ok", "line\nbreak", details[i], time_));
        const std::string text = read_text(summary());
        // The file is parsed and written out again, and the result must match it byte for byte,
        // including the one line feed at the end.
        EXPECT_EQ(text, read_summary().serialize_pretty() + "\n") << i;
    }
    ASSERT_TRUE(finish_runtime_attempt("error", "kernel exited", time_));
    const std::string text = read_text(summary());
    EXPECT_EQ(text, read_summary().serialize_pretty() + "\n");
    // The start and the finish stand around the four recorded events, which makes six.
    EXPECT_EQ(read_summary().events.size(), details.size() + 2);
}

// A summary replaced or rewritten by another program between two events is
// read afresh: the event goes into the attempt the file now holds.
TEST_F(AttemptTrace, OutsideChangeOfTheSummaryBetweenTwoEventsIsSeen) {
    begin();
    ASSERT_TRUE(record_runtime_attempt("spawn", "ok", "spawned sing-box process", std::nullopt, time_));

    // Rewritten in place: another attempt with one event.
    RuntimeAttemptTrace outside = read_summary();
    outside.attempt_id = "outside-1";
    // Leaves only the start event. A writer that went on from its own copy, which has two, would
    // reach three events and not the two expected below.
    outside.events.resize(1);
    write_text(summary(), outside.serialize_pretty() + "\n");
    ASSERT_TRUE(record_runtime_attempt("ports-ready", "ok", "m", std::nullopt, time_));
    RuntimeAttemptTrace trace = read_summary();
    EXPECT_EQ(trace.attempt_id, "outside-1");
    ASSERT_EQ(trace.events.size(), 2u);
    EXPECT_EQ(trace.events[1].stage, "ports-ready");
    EXPECT_EQ(history_lines().back()["attemptId"], "outside-1");

    // Replaced by a file of the same size and last-write time: only its
    // identity tells it apart.
    const std::string text = read_text(summary());
    std::string changed = text;
    const std::size_t at = changed.find("outside-1");
    ASSERT_NE(at, std::string::npos);
    // "outside-1" has nine characters, so offset 8 is its digit. Changing that digit keeps the
    // file size the same.
    changed[at + 8] = '2';
    const auto written_at = std::filesystem::last_write_time(summary());
    const Path replacement = dir() / "replacement.json";
    write_text(replacement, changed);
    // Has to come after the write, which would set a new time, and before the rename, so the file
    // arrives at its place with the old time.
    std::filesystem::last_write_time(replacement, written_at);
    std::filesystem::rename(replacement, summary());
    ASSERT_TRUE(record_runtime_attempt("tun-ready", "ok", "m", std::nullopt, time_));
    trace = read_summary();
    EXPECT_EQ(trace.attempt_id, "outside-2");
    // The two events of the replacement plus this one.
    EXPECT_EQ(trace.events.size(), 3u);

    // Removed: nothing is recorded, and nothing is made again from memory.
    std::filesystem::remove(summary());
    // Succeeds as it does when no attempt was begun, since the missing file means there is no
    // current attempt.
    ASSERT_TRUE(record_runtime_attempt("route-sync", "ok", "m", std::nullopt, time_));
    EXPECT_FALSE(std::filesystem::exists(summary()));
}

TEST_F(AttemptTrace, FinalEventMessageAndDetailsFollowTheError) {
    struct Case {
        std::optional<std::string> error;
        const char* message;
        const char* details;
    };
    // The message is the error unless that is blank, where the ideographic space U+3000 counts as
    // blank too. The details and the final error keep the text untrimmed. In the raw strings the
    // escapes are left for the JSON parser, while the compiler resolves those in the plain ones.
    for (const Case& c : std::vector<Case>{{"x", "x", R"({"error":"x"})"},
                                           {"   ", "attempt finished", R"({"error":"   "})"},
                                           {"\u3000\n", "attempt finished", R"({"error":"\u3000\n"})"},
                                           {std::nullopt, "attempt finished", "null"}}) {
        SCOPED_TRACE(c.error.value_or("(none)"));
        begin();
        ASSERT_TRUE(finish_runtime_attempt("error", c.error, time_));
        RuntimeAttemptTrace trace = read_summary();
        EXPECT_EQ(trace.final_error, c.error);
        EXPECT_EQ(trace.events.back().message, c.message);
        // Absent details are compared as "null". Both sides are brought to compact form, so the
        // spelling of escapes does not matter.
        EXPECT_EQ(trace.events.back().details ? json::to_compact(*trace.events.back().details) : "null",
                  json::to_compact(json::parse(c.details).value()));
    }
}

TEST_F(AttemptTrace, HistoryLineHasItsKeysInOrderAndOneLineFeed) {
    runtime_state::RuntimeAttemptEvent event;
    event.at = "2025-03-04T05:06:07+00:00";
    event.stage = "spawn";
    event.status = "ok";
    event.message = "spawned sing-box process";
    // Called without a begin: appending needs only the event and an id, not a summary.
    ASSERT_TRUE(append_runtime_attempt_event(event, std::string("a-1")));
    ASSERT_TRUE(append_runtime_attempt_event(event, std::nullopt));
    // A missing id or missing details are written as null and not left out, so each line has the
    // same keys.
    EXPECT_EQ(read_text(history()),
              R"({"attemptId":"a-1","event":{"at":"2025-03-04T05:06:07+00:00","details":null,"message":"spawned sing-box process","stage":"spawn","status":"ok"}})"
              "\n"
              R"({"attemptId":null,"event":{"at":"2025-03-04T05:06:07+00:00","details":null,"message":"spawned sing-box process","stage":"spawn","status":"ok"}})"
              "\n");
}

TEST_F(AttemptTrace, EveryTracedEventIsCopiedToManualDiagnostics) {
    {
        // With no session recording nothing is handed on.
        pyrrox::testing::ManualDiagnosticsDoubleScope idle;
        // The double is in place but not recording, so the attempt is traced to its files and no
        // copy is made. It ends with the block, before the recording one is set up.
        idle->active = false;
        begin();
        EXPECT_TRUE(idle->events.empty());
    }
    pyrrox::testing::ManualDiagnosticsDoubleScope session;
    // A reference, so it shows the events that arrive after this line.
    const std::vector<pyrrox::testing::EmittedManualEvent>& copies = session->events;
    begin();
    ASSERT_TRUE(record_runtime_attempt("spawn", "ok", "spawned sing-box process", std::nullopt, time_));
    ASSERT_TRUE(finish_runtime_attempt("ok", std::nullopt, time_));
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].key, "runtime.attempt");
    // The wording is the same for each stage, which is why a start reads as "finished with start".
    EXPECT_EQ(copies[0].message, "Runtime attempt stage attempt finished with start");
    EXPECT_EQ(copies[1].message, "Runtime attempt stage spawn finished with ok");
    for (const auto& copy : copies) EXPECT_FALSE(copy.must_write) << "a copy may be dropped when the writer is full";
    const json::Value& last = copies[2].details;
    std::vector<std::string> keys;
    for (const auto& [key, value] : last.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"attemptId", "event", "eventCount", "finalError", "finalStatus",
                                              "finishedAt", "operationId", "owner", "startedAt"}));
    // The count includes the copied event itself, and the copy already carries the final status
    // that this finish sets.
    EXPECT_EQ(last["eventCount"], 3u);
    EXPECT_EQ(last["finalStatus"], "ok");
    EXPECT_EQ(last["finalError"], nullptr);
    EXPECT_EQ(last["event"]["status"], "ok");
    EXPECT_EQ(last["owner"], "runtime-host");
}

// The history refusing a line must not leave the previous attempt current.
TEST_F(AttemptTrace, BeginStartsTheNewAttemptWhenTheHistoryCannotBeAppended) {
    // The history can be refused when it is opened or when it is written. Both must leave the same
    // result.
    for (const char* call : {"CreateFileW", "WriteFile"}) {
        SCOPED_TRACE(call);
        begin(RuntimeAttemptStart::Connect);
        const std::string first_id = *read_summary().attempt_id;
        // Gives the second begin an id of its own, which the check against `first_id` needs.
        time_.advance(1s);
        platform::sim::FaultSpec fault;
        fault.call = call;
        fault.status = platform::kErrorSharingViolation;
        // Limits the fault to the history file, so the summary can still be written.
        fault.key = history().string();
        ASSERT_TRUE(platform::sim::add_fault(fault));
        std::size_t lines_before = history_lines().size();

        // Succeeds in spite of the fault: begin does not pass on the history's failure, though
        // record does.
        begin(RuntimeAttemptStart::NodeSwitch);
        RuntimeAttemptTrace trace = read_summary();
        EXPECT_NE(trace.attempt_id, first_id);
        EXPECT_EQ(trace.start_cause, "node-switch");
        // The begin before the fault and the one under it. The list is cleared afterwards because
        // the next round uses the same host.
        EXPECT_EQ(host_.published.size(), 2u);
        host_.published.clear();

        // Record fails on the same refusal and leaves the summary as it was.
        auto recorded = record_runtime_attempt("spawn", "ok", "m", std::nullopt, time_);
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error(), platform::win32_error(platform::kErrorSharingViolation).message);
        EXPECT_EQ(read_summary(), trace);
        ASSERT_TRUE(platform::sim::clear_faults());
        // Neither the second begin nor the failed record may have left a line, not even part of
        // one. The start of the second attempt is therefore in the summary only.
        EXPECT_EQ(history_lines().size(), lines_before);
    }
}

// A begin that cannot take the lock gives up the trace, so no summary appears, but it still
// changes and publishes the state. Record and finish have nothing else to do and return the lock's
// error.
TEST_F(AttemptTrace, PoisonedWriterMutexStillLetsBeginPublish) {
    // Poisoning lasts for the life of the process: done in a child of its own.
    EXPECT_EXIT(
        {
            try {
                // Unwinding destroys the guard while the exception is on its way, and that marks
                // the mutex as poisoned.
                auto guard = runtime_attempt_trace_mutex().lock();
                throw std::runtime_error("holder failed");
            } catch (const std::runtime_error&) {
            }
            PersistedRuntimeState state = running_state();
            bool published = begin_runtime_attempt(state, RuntimeAttemptStart::Connect, host_.hooks(), time_).ok() &&
                             host_.published.size() == 1 && state.runtime_status == RuntimeStatus::Connecting &&
                             !std::filesystem::exists(summary());
            auto recorded = record_runtime_attempt("spawn", "ok", "m", std::nullopt, time_);
            auto finished = finish_runtime_attempt("ok", std::nullopt, time_);
            bool refused = !recorded && recorded.error() == "runtime attempt trace writer lock poisoned" && !finished &&
                           finished.error() == "runtime attempt trace writer lock poisoned";
            std::exit(published && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Writers in several processes at once (the runtime host, the GUI and the
// elevated recovery record into the same attempt): each change of the
// summary and the history is whole, so no event is lost from either.
TEST_F(AttemptTrace, WritersInSeveralProcessesLoseNoEvent) {
    // Done before the forks, so that all children find one attempt to add to.
    begin();
    constexpr int kWriters = 4;
    constexpr int kEvents = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            // A failed expectation in a child would not reach the parent's test result, so
            // failures are gathered into the exit code.
            int code = 0;
            for (int e = 0; e < kEvents; ++e) {
                if (!record_runtime_attempt("writer-" + std::to_string(w), "ok", std::to_string(e), std::nullopt, time_)) {
                    code = 1;
                }
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    // All children must be done before the files are read, or the counts would be taken too early.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    // The start plus 4 * 40 events, 161 in each file. One change written over another would make
    // the summary smaller, and a lost line would make the history shorter.
    EXPECT_EQ(read_summary().events.size(), 1u + kWriters * kEvents);
    EXPECT_EQ(history_lines().size(), 1u + kWriters * kEvents);
}

// The history is bounded: an event that would take it past its largest size
// first drops all but its newest whole lines within the kept size.
TEST_F(AttemptTrace, TheHistoryDropsItsOldestLinesPastItsBound) {
    begin();
    // 35 bytes with its line feed, and a valid line, since the lines that survive are parsed again
    // below.
    const std::string old_line = "{\"attemptId\":\"older\",\"event\":null}\n";
    std::string filler = read_text(history());
    while (filler.size() + old_line.size() < kAttemptHistoryMaxBytes - 16) filler += old_line;
    // The loop leaves between 17 and 51 bytes of room. The next event's line is longer than that,
    // so recording it must go past the bound.
    write_text(history(), filler);
    ASSERT_TRUE(record_runtime_attempt("after-the-bound", "ok", "kept", std::nullopt, time_));
    const std::string text = read_text(history());
    // The old lines may fill the kept size, and the new event is added after them; 1024 bytes are
    // allowed for it.
    EXPECT_LE(text.size(), kAttemptHistoryKeptBytes + 1024);
    const auto lines = history_lines();  // each a whole line
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"]["stage"], "after-the-bound");
    // The history began with the start event of the current attempt. An "older" line in front
    // shows that lines are dropped by their place in the file, not by their attempt.
    EXPECT_EQ(lines.front()["attemptId"], "older");
    EXPECT_EQ(read_summary().events.size(), 2u) << "the summary keeps the whole attempt";
}

TEST(AttemptId, TimeAndProcessId) {
    using namespace std::chrono;
    // The 89 ms show that the fraction is padded to three digits, ".089".
    auto at = sys_days{year{2025} / 3 / 4} + 5h + 6min + 7s + 89ms;
    // Year to second without separators, the milliseconds, then the process id.
    EXPECT_EQ(make_attempt_id(at, 4242), "20250304050607.089-4242");
    // The extra 999 microseconds must be cut off. Rounded up, they would carry the id into the
    // next year.
    EXPECT_EQ(make_attempt_id(sys_days{year{2025} / 12 / 31} + 23h + 59min + 59s + 999ms + 999us, 1),
              "20251231235959.999-1");
}

TEST(AttemptTimes, FractionDigitsAreTheFewestThatShowTheTime) {
    using namespace std::chrono;
    const auto second = sys_days{year{2025} / 3 / 4} + 5h + 6min + 7s;
    struct Case {
        // Kept in the clock's own unit, which may be coarser than a nanosecond; hence the cast for
        // the second case, whose value is a whole number of 100 ns steps.
        system_clock::duration fraction;
        const char* text;
    };
    // Digits come in groups of three: half a second needs one group, 123456700 ns needs all three,
    // and a whole second shows no fraction at all.
    for (const Case& c : std::vector<Case>{{500ms, "2025-03-04T05:06:07.500+00:00"},
                                           {duration_cast<system_clock::duration>(nanoseconds(123456700)),
                                            "2025-03-04T05:06:07.123456700+00:00"},
                                           {system_clock::duration::zero(), "2025-03-04T05:06:07+00:00"}}) {
        SCOPED_TRACE(c.text);
        // This test has no class behind it to set things up, so each case makes its own machine,
        // clock and host, with the clock standing at the time to be shown.
        testing::TempMachine machine;
        testing::FakeTime time(second + c.fraction);
        FakeHost host;
        PersistedRuntimeState state = running_state();
        ASSERT_TRUE(begin_runtime_attempt(state, RuntimeAttemptStart::Connect, host.hooks(), time));
        auto dir = runtime_attempt_trace_dir().value();
        auto trace = RuntimeAttemptTrace::from_str(read_text(dir / "runtime-attempt-trace.json")).value();
        EXPECT_EQ(trace.started_at, c.text);
        // The attempt and its start event must show the same text, taken from one time.
        EXPECT_EQ(trace.events[0].at, c.text);
    }
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
