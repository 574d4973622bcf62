// The cache-clear commands through the dispatcher on the recording shell: the
// page's question answered by the machine's script, owned by the main window;
// the start of an operation from each form of its arguments, followed to the
// end this build gives it; the start refused while a recording runs.
#include <gtest/gtest.h>

#include "app/dispatcher/dispatcher.h"
#include "platform/sim/machine_changes.h"
#include "services/account/session_store/session_state.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "support/fake_desktop_shell.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::app::dispatcher {
namespace {

using nlohmann::json;

// Each test sends commands by name through the dispatcher as the page in window "main" would, and
// compares the answer folded into one line of text. The fixture wires a recording shell, the
// managed states and two worker pools into one app handle. A start answers at once while its work
// goes on in a worker, so the second test polls the shell's emitted events for the end before it
// asks for the status. Dialog answers are scripted on the simulated machine before the command
// that consumes them.
constexpr const char* kCacheClearCallerPage = "pyrrox-app://localhost/index.html";

class CacheClearCommands : public ::testing::Test {
protected:
    // The four states are managed before any command is invoked. The window check is an EXPECT
    // because gtest's ASSERT macros return from the function, which a constructor does not allow.
    CacheClearCommands() {
        states.manage(std::make_shared<runtime_state::SharedState>(), "SharedState");
        states.manage(std::make_shared<session_store::SessionState>(), "SessionState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        states.manage(std::make_shared<commands::TrafficStatsState>(), "TrafficStatsState");
        shell.set_invoke_handler(invoke_handler(app));
        platform::WindowSpec main;
        main.label = "main";
        main.page = platform::WindowPage::app_path("index.html");
        EXPECT_TRUE(shell.create_window(main));
    }

    // "ok: <json>" or "failed: <text>".
    std::string call(const std::string& command, json payload) {
        auto answer = shell.invoke("main", command, std::move(payload), kCacheClearCallerPage);
        // The text matches neither "ok: " nor "failed: ", so a command that never answers fails
        // the caller's comparison with a readable message.
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    // The store keeps one record per question shown, so the last one belongs to the call just
    // made.
    json last_task_dialog() { return machine.store("dialogs")["taskDialogs"].back(); }

    // Members are destroyed in reverse order: the pools go before the states and the shell, and
    // the machine goes last. The app handle is built from the four members above it and has to
    // stay below them.
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
};

// A last choice of true preselects button 101, while false and null both preselect 100. The answer
// maps 101 to true, 100 to false and a cancel to null, so a cancelled question stays distinct from
// a chosen "false".
TEST_F(CacheClearCommands, ThePagesQuestionAnswersTheChoiceWithItsDefaultFromTheLastChoice) {
    struct Case {
        std::vector<std::string> scripted;
        json clear_program_routing;
        int default_button;
        std::string answer;
    };
    const Case cases[] = {
        {{"101"}, true, 101, "ok: true"},
        {{"100"}, false, 100, "ok: false"},
        {{"cancel"}, nullptr, 100, "ok: null"},
        {{"fail", "0x80004005"}, true, 101, "failed: cache_clear_choice_unavailable"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"dialog", "answer", "task-dialog"};
        // For the last case the words become dialog, answer, task-dialog, fail, 0x80004005.
        words.insert(words.end(), c.scripted.begin(), c.scripted.end());
        ASSERT_TRUE(platform::sim::apply_machine_change(words));
        EXPECT_EQ(call("choose_cache_clear_options", {{"language", "cn"}, {"clearProgramRouting", c.clear_program_routing}}),
                  c.answer);
        // The dialog is recorded in the failing case too, so its default button, 101, is checked
        // there as well.
        const json dialog = last_task_dialog();
        EXPECT_EQ(dialog["defaultButton"], c.default_button) << c.answer;
        EXPECT_EQ(dialog["ownerPresent"], true);
        EXPECT_EQ(dialog["title"], "清理缓存并重启");
    }
}

TEST_F(CacheClearCommands, EachFormOfTheStartsArgumentsStartsAnOperationThatIsRecordedAndInspected) {
    struct Case {
        json payload;
        std::string source;
        bool clear_program_routing;
    };
    // The source may be absent, null, a plain string or an object whose single key is the name, as
    // in {"tray": null}. Absent and null both fall back to "settings" and false.
    const Case cases[] = {
        {json::object(), "settings", false},
        {{{"source", nullptr}, {"clearProgramRouting", nullptr}}, "settings", false},
        {{{"source", {{"tray", nullptr}}}}, "tray", false},
        {{{"source", "security"}, {"clearProgramRouting", true}}, "security", true},
    };
    std::string previous_id;
    std::uint64_t generation = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const std::string answer = call("clear_cache_and_relaunch", c.payload);
        // The prefix must be asserted first: substr(4) on a "failed: " answer would leave text
        // that json::parse throws on.
        ASSERT_EQ(answer.rfind("ok: ", 0), 0u) << answer;
        const json started = json::parse(answer.substr(4));
        EXPECT_EQ(started["source"], c.source);
        EXPECT_EQ(started["clearProgramRouting"], c.clear_program_routing);
        // The states live as long as the fixture, so the generations expected over the four cases
        // are 1, 2, 3 and 4.
        EXPECT_EQ(started["generation"], ++generation);
        EXPECT_NE(started["operationId"], previous_id);
        previous_id = started["operationId"];
        // The worker records the operation, its inspection finds no web view
        // profile on this machine, and the end reaches the page as
        // "cache-clear-progress".
        ASSERT_TRUE(pyrrox::testing::wait_until([&] {
            // Nothing here clears the emitted events between cases, so the operation id is
            // compared as well; otherwise an earlier operation's end could satisfy this wait. Each
            // payload is parsed before its event name is looked at, so it has to be valid JSON.
            for (const auto& [event, payload] : shell.emitted()) {
                const json sent = json::parse(payload);
                if (event == "cache-clear-progress" && sent["operationId"] == previous_id && sent["workerActive"] == false) {
                    return true;
                }
            }
            return false;
        }));
        const json status = json::parse(call("get_cache_clear_status", json::object()).substr(4));
        EXPECT_EQ(status["operationId"], started["operationId"]);
        EXPECT_EQ(status["phase"], "failed");
        EXPECT_EQ(status["errorCode"], "cache_target_invalid");
        EXPECT_EQ(status["detail"], "cache_clear_webview_root_missing");
        EXPECT_EQ(status["canRetry"], true);
    }
}

// While a manual diagnostics session records, the page's request fails with
// the refusal's code and nothing is started: no progress reaches the page and
// the status still names no operation.
TEST_F(CacheClearCommands, AStartWhileARecordingRunsFailsWithTheRefusalAndStartsNothing) {
    // The lock is a temporary that is gone at the end of this statement, which leaves the gate
    // free for the command. The gate is not a fixture member, so the flag would outlive the test
    // without the reset on its last line.
    operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = true;
    EXPECT_EQ(call("clear_cache_and_relaunch", {{"source", "settings"}, {"clearProgramRouting", false}}),
              "failed: cache_clear_manual_diagnostics_active");
    for (const auto& [event, payload] : shell.emitted()) EXPECT_NE(event, "cache-clear-progress") << payload;
    EXPECT_EQ(call("get_cache_clear_status", json::object()), "ok: null");
    *operation_gate::lock_diagnostics_operation_gate() = {};
}

}  // namespace
}  // namespace pyrrox::app::dispatcher
