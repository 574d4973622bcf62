// The manual diagnostics session store and its event recording, driven from
// the command line on the machine of PYRROX_SIM_ROOT, for tests and a
// reviewer. The steps run in one process, one after the other, separated by a
// ";" argument:
//   create <reportId> [<startedAt>]   a new session without events, its report
//                                     path the in-progress text in the report
//                                     folder; written to every copy and
//                                     mirrored into the report folder at once
//   emit <key> <message> <details> [sync]   through the asynchronous writer
//   record <key> <message> <details>        synchronously, while one records: nothing when
//                                           written, "not recording", or "error: <text>" (the step fails)
//   emit-many <n> [sync]              n events "probe.event" ("Probe event <pid>-<i>") through the writer
//   record-many <n>                   n events "probe.record" ("Probe record <pid>-<i>") synchronously,
//                                     one after the other; then "recorded <indices that answered
//                                     true, comma-separated>", "not-recording <count>" and
//                                     "failed <count>" (each failure's text on a line "failure: <text>")
//   lock-waits <microseconds>         from now on each wait of the synchronous steps for the
//                                     session lock lasts that long instead of 25 ms
//   drops                             "drops <n>": the events this process dropped
//   pid                               "pid <n>": this process's id
//   flush                             "flushed" or the flush's failure
//   drain                             flushes until one succeeds (10 tries):
//                                     "drained", or the last failure
//   show                              the state's six members, one a line
//   read                              the locked read: the session, "none" or the error
//   active                            "true" or "false"
//   render [<endedAt>]                the text report of the locked read
//                                     ("none" without a session); completed
//                                     at <endedAt> when given
//   jsonl [<endedAt>]                 its JSON-lines form, the same way
//   runtime-event <label> <view>      the runtime status event of a runtime
//                                     view given as JSON, through the seam
//   evidence                          the validation evidence, compact
//   state                             the state as the page's command answers it
//   append <event JSON>               the page's event command: its answer or "error: <text>"
//   open <path>                       the report opening: "opened" or "error: <text>"
// The live routing capture (manual_capture_steps.h):
//   capture-start                     a "manual-diagnostics" kernel diagnostic log capture: its report
//   prepare <reportId>                the capture prepared for the report: "prepared <captureId>"
//   owned <reportId> <captureId>      the ownership test: "Owned", "NotOwned" or "Unknown"
//   observation <reportId>            the observation summary of the report's capture
//   stop-capture                      the capture's stop flag set, its thread joined: "stopped" or "none"
//   live <reportId> <details>         a "manual.routing.live" sample through the seam: "true" or "false"
//   sleep <ms>                        waits that long while the capture's thread runs
//   patch-state <members JSON>        tests only: the members merged into the state file under its lock
//   installation <folder>             the folder taken as this process's installation, where the
//                                     capture's worker looks for the kernel (a process's own is its
//                                     executable's folder; the probe's, tests/ of the build, holds none)
// Each step prints "begin <step>" before it runs. <details> is JSON text.
// Exit status 0, 1 when a step failed, 2 for bad usage.
// With "-" the only argument, the steps come from standard input instead, one
// a line, its words separated by spaces (JSON texts compact, messages without
// spaces), and each ends with the line "end ok" or "end failed"; a failed step
// does not end the run. Exit status 0 at the input's end, 1 when a step failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/diagnostics/manual_diagnostics_commands.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/diagnostics/manual_control/exit_stop.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/text_report.h"
#include "services/recording/manual_diagnostics/validation_evidence.h"

#include "manual_capture_steps.h"

using namespace pyrrox;
using namespace pyrrox::manual_diagnostics;

namespace {

using Step = std::vector<std::string>;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The synchronous steps' waits for the session lock: real ones, or each as
// long as `lock-waits` said.
class ProbeSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override {
        const long long each = each_us_.load();
        if (each < 0) return real_sleeper().sleep_for(duration, stop);
        return real_sleeper().sleep_for(std::chrono::microseconds(each), stop);
    }
    void set_each(long long microseconds) { each_us_.store(microseconds); }

private:
    std::atomic<long long> each_us_{-1};
};

ProbeSleeper& probe_sleeper() {
    static ProbeSleeper sleeper;
    return sleeper;
}

// n synchronous appends, and what each answered.
bool record_many(int count) {
    const auto pid = platform::current_process_id();
    std::string recorded;
    int not_recording = 0;
    std::vector<std::string> failures;
    for (int i = 0; i < count; ++i) {
        auto written = store::try_record_manual_diagnostic_event(
            "probe.record", "Probe record " + std::to_string(pid) + "-" + std::to_string(i),
            json::Value{{"index", i}, {"pid", pid}}, system_clock(), probe_sleeper());
        if (!written) {
            failures.push_back(written.error());
        } else if (*written) {
            if (!recorded.empty()) recorded += ",";
            recorded += std::to_string(i);
        } else {
            ++not_recording;
        }
    }
    say("recorded " + recorded);
    say("not-recording " + std::to_string(not_recording));
    say("failed " + std::to_string(failures.size()));
    for (const auto& failure : failures) say("failure: " + failure);
    return true;
}

// The new session written under the three locks, as the start will write it.
bool create(const std::string& report_id, const std::string& started_at) {
    auto folder = manual_diagnostic_report_directory();
    if (!folder) return say("error: " + folder.error()), false;
    ManualDiagnosticSession session;
    session.report_id = report_id;
    session.started_at = started_at;
    session.report_path = (*folder / in_progress_report_name(report_id)).string();
    auto& state = store::process_session_state();
    auto recorder = state.recorder.lock();
    auto transaction = state.transaction.lock();
    if (!recorder || !transaction) return say("error: poisoned"), false;
    auto lock_path = manual_diagnostics_lock_path();
    if (!lock_path) return say("error: " + lock_path.error()), false;
    auto lock = lock_manual_diagnostics_transaction(*lock_path);
    if (!lock) return say("error: " + lock.error()), false;
    if (auto written = store::write_manual_diagnostic_session(session, true); !written) {
        return say("error: " + written.error()), false;
    }
    state.cache = session;
    store::publish_observation_scope(state.cache);
    state.active.store(true);
    return true;
}

std::string optional_text(const std::optional<std::string>& text) {
    return text ? json::to_compact(json::Value(*text)) : "null";
}

void print(const std::string& text) {
    std::printf("%s", text.c_str());
    std::fflush(stdout);
}

// The report file `name` would hold for the session on disk now, through the
// report writers' one normalisation, as the mirror writes it.
bool report(const std::string& name, const std::optional<std::string>& ended_at) {
    auto session = store::read_manual_diagnostic_session_locked();
    if (!session) return say("error: " + session.error()), false;
    if (!*session) return say("none"), true;
    const DetailsNormalizer normalize = &diagnostic_evidence::normalize_diagnostic_record;
    print(name == "render" ? render_manual_diagnostics_report(**session, ended_at, normalize)
                           : build_manual_diagnostic_event_log(**session, ended_at, normalize));
    return true;
}

// The steps of the page's commands and the evidence; nothing for another step.
std::optional<bool> run_page_step(const Step& step) {
    namespace page = commands::diagnostics;
    const std::string& name = step[0];
    const auto answer = [](const Result<std::string>& r) {
        say(r ? *r : "error: " + r.error());
        return static_cast<bool>(r);
    };
    if (name == "evidence" && step.size() == 1) {
        say(json::to_compact(evidence::collect_validation_evidence()));
        return true;
    }
    if (name == "state" && step.size() == 1) {
        return answer(page::serialize_manual_diagnostics_state(store::refresh_manual_diagnostics_state()));
    }
    if (name == "append" && step.size() == 2) {
        auto value = json::parse(step[1]);
        if (!value) return say("error: " + value.failure().text()), false;
        auto input = page::ManualDiagnosticEventInput::from_value(*value);
        if (!input) return say("error: " + input.error()), false;
        return answer(page::append_manual_diagnostic_event(*input));
    }
    if (name == "open" && step.size() == 2) {
        auto opened = page::open_diagnostic_report(step[1]);
        say(opened ? "opened" : "error: " + opened.error());
        return static_cast<bool>(opened);
    }
    return std::nullopt;
}

bool run(const Step& step) {
    const std::string& name = step[0];
    say("begin " + name);
    if (name == "create" && (step.size() == 2 || step.size() == 3)) {
        return create(step[1], step.size() == 3 ? step[2] : timestamp::format_record_time(system_clock().wall_now()));
    }
    if ((name == "emit" && (step.size() == 4 || step.size() == 5)) || (name == "record" && step.size() == 4)) {
        auto details = json::parse(step[3]);
        if (!details) return say("error: " + details.failure().text()), false;
        if (name == "record") {
            auto written = store::try_record_manual_diagnostic_event(step[1], step[2], *details, system_clock(),
                                                                     probe_sleeper());
            if (!written) return say("error: " + written.error()), false;
            if (!*written) say("not recording");
        } else {
            store::emit_manual_diagnostic_event(step[1], step[2], *details, step.size() == 5 && step[4] == "sync");
        }
        return true;
    }
    if (name == "emit-many" && (step.size() == 2 || step.size() == 3)) {
        const int count = std::stoi(step[1]);
        const auto pid = platform::current_process_id();
        for (int i = 0; i < count; ++i) {
            // The process's id in the message too: two processes' events are
            // distinct even when they fall on the same 100 ns, which the
            // merge of session copies (at, key, message) would take as one.
            store::emit_manual_diagnostic_event("probe.event",
                                                "Probe event " + std::to_string(pid) + "-" + std::to_string(i),
                                                json::Value{{"index", i}, {"pid", pid}}, step.size() == 3);
        }
        return true;
    }
    if (name == "record-many" && step.size() == 2) return record_many(std::stoi(step[1]));
    if (name == "lock-waits" && step.size() == 2) {
        probe_sleeper().set_each(std::stoll(step[1]));
        return true;
    }
    if (name == "pid" && step.size() == 1) {
        say("pid " + std::to_string(platform::current_process_id()));
        return true;
    }
    if (name == "drops" && step.size() == 1) {
        say("drops " + std::to_string(store::manual_event_drop_count().load()));
        return true;
    }
    if (name == "flush" && step.size() == 1) {
        auto flushed = store::flush_manual_diagnostic_events();
        say(flushed ? "flushed" : "error: " + flushed.error());
        return static_cast<bool>(flushed);
    }
    if (name == "drain" && step.size() == 1) {
        Result<void> flushed = fail("not flushed");
        for (int attempt = 0; attempt < 10 && !flushed; ++attempt) flushed = store::flush_manual_diagnostic_events();
        say(flushed ? "drained" : "error: " + flushed.error());
        return static_cast<bool>(flushed);
    }
    if (name == "show" && step.size() == 1) {
        const ManualDiagnosticsState state = store::refresh_manual_diagnostics_state();
        say(std::string("active: ") + (state.active ? "true" : "false"));
        say("reportId: " + optional_text(state.report_id));
        say("startedAt: " + optional_text(state.started_at));
        say("eventCount: " + std::to_string(state.event_count));
        say("reportPath: " + optional_text(state.report_path));
        say("activeTestCase: " + (state.active_test_case ? json::to_compact(*state.active_test_case) : "null"));
        return true;
    }
    if (name == "read" && step.size() == 1) {
        auto session = store::read_manual_diagnostic_session_locked();
        if (!session) return say("error: " + session.error()), false;
        print(*session ? session_file_text(**session) : "none\n");
        return true;
    }
    if (name == "active" && step.size() == 1) {
        say(store::is_manual_diagnostics_active() ? "true" : "false");
        return true;
    }
    if ((name == "render" || name == "jsonl") && step.size() <= 2) {
        return report(name, step.size() == 2 ? std::optional<std::string>(step[1]) : std::nullopt);
    }
    if (name == "runtime-event" && step.size() == 3) {
        auto view = runtime_state::RuntimeView::deserialize(step[2]);
        if (!view) return say("error: " + view.error()), false;
        record_runtime_state_diagnostic_event(step[1], *view);
        return true;
    }
    if (auto page = run_page_step(step)) return *page;
    if (auto capture = manual_session_probe::run_capture_step(step)) return *capture;
    say("bad step: " + name);
    return false;
}

// The steps of standard input, one a line, as "-" runs them.
int run_from_input() {
    bool all = true;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        Step step;
        for (std::string word; words >> word;) step.push_back(word);
        if (step.empty()) continue;
        const bool ok = run(step);
        all = all && ok;
        say(ok ? "end ok" : "end failed");
    }
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // As at process entry: the mirror's one normalisation.
    store::install_report_details_normalizer(&diagnostic_evidence::normalize_diagnostic_record);
    const manual_session_probe::CaptureSeams capture_seams;
    // As the client does before it ends: the live capture's and the periodic
    // writer's threads stopped, so that none of them runs on while the
    // process's statics go.
    struct ThreadsStoppedAtTheEnd {
        ~ThreadsStoppedAtTheEnd() {
            (void)diagnostic_manual_control::stop_manual_session_threads_before_exit(std::chrono::seconds(2));
        }
    } const threads_stopped;
    if (argc == 2 && std::string(argv[1]) == "-") return run_from_input();
    std::vector<Step> steps(1);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == ";") {
            steps.emplace_back();
        } else {
            steps.back().emplace_back(argv[i]);
        }
    }
    for (const auto& step : steps) {
        if (step.empty()) {
            std::fprintf(stderr, "usage: %s <step> [; <step> ...]\n", argv[0]);
            return 2;
        }
    }
    for (const auto& step : steps) {
        if (!run(step)) return 1;
    }
    return 0;
}
