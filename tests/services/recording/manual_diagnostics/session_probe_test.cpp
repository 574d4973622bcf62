// The session store across real processes: probes on one machine record into
// one session, every event landed or counted and every synchronous append
// answering what became of it, and leave identical copies; a probe
// whose process received PYRROX_MANUAL_DIAGNOSTICS_ACTIVE writes there too and
// locks beside it; a probe waits for a lock another process holds; a probe
// records a runtime status event and shows the report files of the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/text_reader.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "runtime_state/runtime_view.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::manual_diagnostics {
namespace {

using pyrrox::testing::helper_executable;
using pyrrox::testing::run_process;

// The number after `label` at the start of a line of `out` (never its first); 0 without one.
std::uint64_t number_after(const std::string& out, const std::string& label) {
    const std::size_t at = out.find("\n" + label);
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 1 + label.size()));
}

// The comma-separated numbers after `label` on a line of `out`.
std::vector<std::int64_t> listed_after(const std::string& out, const std::string& label) {
    std::vector<std::int64_t> numbers;
    const std::size_t at = out.find("\n" + label);
    if (at == std::string::npos) return numbers;
    std::string list = out.substr(at + 1 + label.size());
    list = list.substr(0, list.find('\n'));
    for (std::size_t from = 0; from < list.size();) {
        const std::size_t end = std::min(list.find(',', from), list.size());
        numbers.push_back(std::stoll(list.substr(from, end - from)));
        from = end + 1;
    }
    return numbers;
}

// The `index` of each event `key` of process `pid`, in the session's order.
std::vector<std::int64_t> indices_of(const ManualDiagnosticSession& session, const std::string& key, std::uint64_t pid) {
    std::vector<std::int64_t> indices;
    for (const auto& event : session.events) {
        if (event.key == key && event.details["pid"].get<std::uint64_t>() == pid) {
            indices.push_back(event.details["index"].get<std::int64_t>());
        }
    }
    return indices;
}

struct SessionProbe : ::testing::Test {
    pyrrox::testing::TempMachine machine;

    pyrrox::testing::ProcessResult probe(const std::vector<std::string>& steps,
                                         pyrrox::testing::Environment env = {}) {
        for (const auto& entry : machine.environment()) env.push_back(entry);
        return run_process(helper_executable("manual_session_probe"), steps, env);
    }
    platform::Path roaming() const { return machine.roaming_app_data() / "pyrrox-desktop" / "manual-diagnostics-active.json"; }
    platform::Path common() const { return machine.root() / "ProgramData" / "pyrrox-desktop" / "manual-diagnostics-active.json"; }
};

TEST_F(SessionProbe, TwoProcessesEmittingTwoHundredEventsEachLoseNoneWithoutATrace) {
    auto created = probe({"create", "report-1", "2025-03-04T05:06:07+00:00", ";", "show"});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    EXPECT_NE(created.out.find("reportPath: \""), std::string::npos) << created.out;
    EXPECT_NE(created.out.find("-in-progress.txt\""), std::string::npos) << created.out;
    EXPECT_NE(created.out.find("Pyrrox-Diagnostics"), std::string::npos) << created.out;
    // The create's write mirrors at once into the simulated Downloads.
    const platform::Path reports = *platform::known_folder_path(platform::KnownFolder::Downloads) / "Pyrrox-Diagnostics";
    auto in_progress = platform::read_file(reports / "pyrrox-manual-diagnostics-report-1-in-progress.txt");
    ASSERT_TRUE(in_progress);
    EXPECT_NE(in_progress->find("Report ID: report-1\n"), std::string::npos) << *in_progress;
    auto log = platform::read_file(reports / "pyrrox-manual-diagnostics-report-1-in-progress.jsonl");
    ASSERT_TRUE(log);
    EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 1) << *log;

    std::vector<pyrrox::testing::ProcessResult> results(2);
    std::vector<std::thread> emitters;
    for (auto& result : results) {
        emitters.emplace_back([&] { result = probe({"pid", ";", "emit-many", "200", "sync", ";", "drain", ";", "drops"}); });
    }
    for (auto& emitter : emitters) emitter.join();
    for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.out << result.err;

    auto roaming_text = platform::read_file(roaming());
    auto common_text = platform::read_file(common());
    ASSERT_TRUE(roaming_text && common_text);
    EXPECT_EQ(*roaming_text, *common_text);
    auto session = parse_session_file(*roaming_text);
    ASSERT_TRUE(session) << session.error();
    // An event written on the caller's thread while the queue was full can
    // land before earlier queued ones; every read merges and so orders the
    // events by their `at`, as the reports show them.
    std::stable_sort(session->events.begin(), session->events.end(),
                     [](const ManualDiagnosticEvent& a, const ManualDiagnosticEvent& b) { return a.at < b.at; });
    // Under load a lock can be given up on (200 waits of 25 ms): such an event
    // is not in the session, and its process counted it.
    std::uint64_t dropped = 0;
    for (const auto& result : results) {
        const auto indices = indices_of(*session, "probe.event", number_after(result.out, "pid "));
        EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end())) << result.out;
        EXPECT_EQ(std::set<std::int64_t>(indices.begin(), indices.end()).size(), indices.size());
        EXPECT_EQ(indices.size() + number_after(result.out, "drops "), 200u) << result.out;
        dropped += number_after(result.out, "drops ");
    }
    EXPECT_EQ(session->events.size() + dropped, 400u);

    auto shown = probe({"show"});
    EXPECT_NE(shown.out.find("eventCount: " + std::to_string(session->events.size()) + "\n"), std::string::npos)
        << shown.out;
}

// Two processes append synchronously at once, many times, each waiting for
// the other's lock in short steps so that now and then one gives up: every
// append that answered true is in the session, in the order of its process,
// and no other; every other answered its failure and was counted.
TEST_F(SessionProbe, ConcurrentSynchronousAppendsLandOrAnswerTheirFailure) {
    ASSERT_EQ(probe({"create", "report-5", "2025-03-04T05:06:07+00:00"}).exit_code, 0);
    std::vector<pyrrox::testing::ProcessResult> results;
    for (int round = 0; round < 3; ++round) {
        std::vector<pyrrox::testing::ProcessResult> pair(2);
        std::vector<std::thread> appenders;
        for (auto& result : pair) {
            appenders.emplace_back([&] {
                result = probe({"pid", ";", "lock-waits", "100", ";", "record-many", "200", ";", "drops"});
            });
        }
        for (auto& appender : appenders) appender.join();
        results.insert(results.end(), pair.begin(), pair.end());
    }
    auto session = parse_session_file(platform::read_file(roaming()).value());
    ASSERT_TRUE(session) << session.error();
    std::size_t landed = 0;
    std::uint64_t failed = 0;
    for (const auto& result : results) {
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        const std::vector<std::int64_t> answered_true = listed_after(result.out, "recorded ");
        EXPECT_EQ(indices_of(*session, "probe.record", number_after(result.out, "pid ")), answered_true) << result.out;
        EXPECT_EQ(number_after(result.out, "not-recording "), 0u) << result.out;
        EXPECT_EQ(answered_true.size() + number_after(result.out, "failed "), 200u) << result.out;
        EXPECT_EQ(number_after(result.out, "drops "), number_after(result.out, "failed ")) << result.out;
        landed += answered_true.size();
        failed += number_after(result.out, "failed ");
    }
    EXPECT_EQ(session->events.size(), landed);
    std::cerr << "[ figure ] synchronous appends landed " << landed << ", answered a failure " << failed << "\n";
}

TEST_F(SessionProbe, TheVariableNamesThePrimaryCopyAndTheLockLiesBesideIt) {
    const platform::Path elsewhere = machine.root() / "elsewhere" / "session.json";
    const pyrrox::testing::Environment variable = {{"PYRROX_MANUAL_DIAGNOSTICS_ACTIVE", elsewhere.string()}};
    auto created = probe({"create", "report-2", "2025-03-04T05:06:07+00:00", ";", "record", "k", "m", "{\"a\":1}", ";",
                          "read"},
                         variable);
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    auto primary = platform::read_file(elsewhere);
    auto roaming_text = platform::read_file(roaming());
    auto common_text = platform::read_file(common());
    ASSERT_TRUE(primary && roaming_text && common_text);
    EXPECT_EQ(*primary, *roaming_text);
    EXPECT_EQ(*primary, *common_text);
    EXPECT_NE(primary->find("\"key\": \"k\""), std::string::npos);
    EXPECT_TRUE(platform::file_metadata(elsewhere.parent_path() / ".manual-diagnostics.lock"));
    EXPECT_FALSE(platform::file_metadata(roaming().parent_path() / ".manual-diagnostics.lock"));

    // Without the variable the roaming copy is primary; the other one is not read.
    auto without = probe({"read"});
    EXPECT_EQ(without.out, "begin read\n" + *roaming_text);
    EXPECT_TRUE(platform::file_metadata(roaming().parent_path() / ".manual-diagnostics.lock"));
}

TEST_F(SessionProbe, AProbeWaitingOnAHeldLockProceedsOnceItIsReleased) {
    ASSERT_EQ(probe({"create", "report-3", "2025-03-04T05:06:07+00:00"}).exit_code, 0);
    const platform::Path lock = roaming().parent_path() / ".manual-diagnostics.lock";
    pyrrox::testing::PipedProcess holder(helper_executable("lock_holder"), {lock.string()});
    ASSERT_EQ(holder.read_line(), "held");
    pyrrox::testing::PipedProcess waiting(helper_executable("manual_session_probe"),
                                          {"record", "waited", "m", "{}", ";", "read"}, machine.environment());
    EXPECT_EQ(waiting.read_line(), "begin record");
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(waiting.read_line(), "begin read");
    std::string text;
    for (std::string line = waiting.read_line(); !line.empty(); line = waiting.read_line()) text += line + "\n";
    EXPECT_EQ(waiting.finish(), 0);
    EXPECT_NE(text.find("\"key\": \"waited\""), std::string::npos) << text;
}

TEST_F(SessionProbe, ARuntimeEventOfAnotherProcessShowsInBothReportFormsWithoutItsSecrets) {
    EXPECT_EQ(probe({"render", ";", "jsonl"}).out, "begin render\nnone\nbegin jsonl\nnone\n");
    ASSERT_EQ(probe({"create", "report-4", "2025-03-04T05:06:07+00:00"}).exit_code, 0);
    runtime_state::RuntimeView view;
    view.session_active = true;
    view.node_connect_state.domain = "edge.example.net";
    view.node_connect_state.pinned_endpoint_ip = "203.0.113.7";
    view.failure_reason = "token=sess-7f3a9c1e55";
    auto recorded = probe({"runtime-event", "probe.view", view.serialize()});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.out << recorded.err;

    const std::string ended = "2025-03-04T06:00:00+00:00";
    auto in_progress = probe({"render"});
    auto completed = probe({"render", ended});
    auto lines = probe({"jsonl", ended});
    ASSERT_EQ(in_progress.exit_code, 0) << in_progress.out << in_progress.err;
    EXPECT_NE(in_progress.out.find("Status: in-progress\n"), std::string::npos) << in_progress.out;
    EXPECT_NE(in_progress.out.find("Runtime snapshot: probe.view"), std::string::npos) << in_progress.out;
    EXPECT_NE(completed.out.find("Ended At: " + ended + "\nStatus: completed\n"), std::string::npos) << completed.out;
    ASSERT_EQ(lines.exit_code, 0) << lines.out << lines.err;
    ASSERT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 3) << lines.out;  // begin, context, event
    EXPECT_NE(lines.out.find("\"endedAt\":\"" + ended + "\""), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("\"key\":\"runtime.snapshot\""), std::string::npos) << lines.out;
    for (const std::string secret : {"edge.example.net", "203.0.113.7", "sess-7f3a9c1e55"}) {
        EXPECT_EQ(completed.out.find(secret), std::string::npos) << secret << "\n" << completed.out;
        EXPECT_EQ(lines.out.find(secret), std::string::npos) << secret << "\n" << lines.out;
    }
    // The session file itself holds the event, and no more of it than the
    // report files: neither the connect domain nor the pinned address.
    const std::string copy = platform::read_file(roaming()).value();
    EXPECT_EQ(copy.find("edge.example.net"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("203.0.113.7"), std::string::npos) << copy;
    EXPECT_NE(copy.find("\"key\": \"runtime.snapshot\""), std::string::npos);

    auto refused = probe({"runtime-event", "probe.view", "{\"proxyStatus\": 7}"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("begin runtime-event\nerror: "), std::string::npos) << refused.out;
}

TEST_F(SessionProbe, ThePageStepsAnswerAsThePageCommandsDo) {
    auto run = probe({"create", "report-2", "2025-03-04T05:06:07+00:00", ";", "append",
                      R"({"key":"page.stop","message":"Stop clicked","details":{"n":1},"critical":true})", ";",
                      "append", R"({"key":"validation.note","message":"m","details":null})", ";", "state"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;  // the reserved key ends the run
    EXPECT_NE(run.out.find("begin append\n{\"active\":true,\"reportId\":\"report-2\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"eventCount\":1,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("error: Reserved native evidence key\n"), std::string::npos) << run.out;

    auto state = probe({"state", ";", "evidence", ";", "open", (machine.root() / "nothing.txt").string()});
    EXPECT_EQ(state.exit_code, 1) << state.out << state.err;
    EXPECT_NE(state.out.find("begin state\n{\"active\":true,\"reportId\":\"report-2\",\"startedAt\":"
                             "\"2025-03-04T05:06:07+00:00\",\"eventCount\":1,\"reportPath\":"),
              std::string::npos)
        << state.out;
    EXPECT_NE(state.out.find("begin evidence\n{\"available\":false,\"ready\":false,\"reason\":\"snapshot-unavailable\"}\n"),
              std::string::npos)
        << state.out;
    EXPECT_NE(state.out.find("begin open\nerror: diagnostic report not found\n"), std::string::npos) << state.out;
    const platform::Path report = *platform::known_folder_path(platform::KnownFolder::Downloads) /
                                  "Pyrrox-Diagnostics" / "pyrrox-manual-diagnostics-report-2-in-progress.txt";
    auto opened = probe({"open", report.string()});
    EXPECT_EQ(opened.exit_code, 0) << opened.out << opened.err;
    EXPECT_NE(opened.out.find("opened\n"), std::string::npos) << opened.out;
    EXPECT_EQ(machine.store("shell")["opens"].size(), 1u);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
