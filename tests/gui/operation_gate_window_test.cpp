// The operation gate in the real window, in the two orders a cache clear
// meets a manual recording: `pyrrox` pointed at the loopback account service,
// signed in, the Diagnostics screen unlocked with ten taps. A manual start
// sent through the page's bridge right after a clear is refused with the
// gate's text and the clear goes on to relaunch the client; a clear asked
// from Settings while a recording runs (in English and German) is refused
// before it begins, the panel says so in the window's language, and the
// recording goes on to its stop. Every step leaves
// its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "gui/client_window_test.h"
#include "gui/language_window_test.h"
#include "gui/manual_session_on_disk.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_file.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// The page sends both commands in one go, the second before the first has
// answered; their answers as the probe's invoke gives them.
constexpr const char* kClearThenStart = R"JS(
var done = arguments[arguments.length - 1];
var ipc = window.__PYRROX_IPC__;
var answer = function (sent) {
  return sent.then(function (value) { return { ok: true, value: value === undefined ? null : value }; },
                   function (error) { return { ok: false, error: error }; });
};
var clear = answer(ipc.invoke('clear_cache_and_relaunch', { source: 'settings', clearProgramRouting: false }));
var start = answer(ipc.invoke('start_manual_diagnostics', {}));
Promise.all([clear, start]).then(done);
)JS";

class GateInTheWindow : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "gate-"; }

    void TearDown() override {
        ClientWindowTest::TearDown();
        // The client a clear relaunched (the driver ends its own).
        end_every_copy(pyrrox_executable());
    }

    void open_diagnostics() {
        step("start-up, sign in and choose the node");
        ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
        step("unlock diagnostics");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=manual]') !== null"));
    }

    // The clear's progress as the page reads it, null before its first publication.
    nlohmann::json cache_clear_status() {
        const nlohmann::json answer = invoke("get_cache_clear_status");
        return answer.is_object() ? answer.value("value", nlohmann::json()) : nlohmann::json();
    }
};

// The two commands one after the other, the second sent before the first
// answered: the clear claims the gate before it answers, so the start that
// follows meets it.
TEST_F(GateInTheWindow, AManualStartSentRightAfterAClearIsRefusedAndTheClearRelaunchesTheClient) {
    ASSERT_NO_FATAL_FAILURE(open_diagnostics());
    const int old_pid = window_pid();
    ASSERT_GT(old_pid, 0);
    ASSERT_NO_FATAL_FAILURE(listen_for_cache_clear_progress());

    step("a cache clear, and at once a manual start");
    const nlohmann::json answers = run_async(kClearThenStart);
    ASSERT_TRUE(answers.is_array() && answers.size() == 2u) << answers.dump().substr(0, 1000);
    const nlohmann::json& clear = answers[0];
    const nlohmann::json& start = answers[1];
    EXPECT_EQ(clear.value("ok", false), true) << clear.dump().substr(0, 1000);
    EXPECT_EQ(start.value("ok", true), false) << start.dump().substr(0, 1000);
    EXPECT_EQ(start.value("error", nlohmann::json()), "Client restart is in progress") << start.dump().substr(0, 1000);

    step("the clear goes on and relaunches the client, with no recording");
    const nlohmann::json heard = follow_cache_clear_until_window_ends(old_pid);
    ASSERT_FALSE(HasFatalFailure());
    // Nothing held it, so the last phases may go with the process unheard.
    expect_cache_clear_phases_in_order(heard, {});
    for (const auto& progress : heard) {
        EXPECT_NE(progress.value("errorCode", nlohmann::json()), "mutation_busy") << progress.dump();
    }
    EXPECT_TRUE(relaunched_client(old_pid).is_object());
    // The relaunched client completes the operation in its start-up.
    const auto env = cache_clear::resolve_cache_clear_environment().value();
    std::optional<cache_clear::StoredOperation> operation;
    EXPECT_TRUE(wait_until(
        [&] {
            auto read = cache_clear::read_cache_clear_state(env);
            operation = read ? read->store.operation : std::nullopt;
            return operation && operation->phase == cache_clear::CacheClearPhase::Completed;
        },
        std::chrono::seconds(60)))
        << (operation ? operation->id : std::string("no operation"));
    if (operation) {
        EXPECT_EQ(operation->id, clear["value"].value("operationId", ""));
        EXPECT_EQ(operation->error_code, std::nullopt);
    }
    EXPECT_TRUE(session_on_disk().is_null()) << session_on_disk().dump().substr(0, 1000);
}

// A clear asked as a person asks it, while a recording runs, in the
// window's language: refused before it begins (no operation, no progress,
// the state file as it was), the panel says in the person's words that a
// recording runs and which button stops it, with no code on screen; the
// person follows it, and the recording goes on in the same window to its stop.
class ClearBesideARecording : public LanguageWindowTest,
                              public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
protected:
    std::string code() const override { return GetParam().first; }
    std::string ui_language() const override { return GetParam().second; }
    std::string screenshot_prefix() const override { return std::string("gate-") + code() + "-"; }

    void TearDown() override {
        LanguageWindowTest::TearDown();
        end_every_copy(pyrrox_executable());
    }

    // The state file's bytes; empty when there is none.
    static std::string state_file_bytes() {
        const auto env = cache_clear::resolve_cache_clear_environment().value();
        std::ifstream in(cache_clear::cache_clear_state_path(env.roaming_app_data), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_P(ClearBesideARecording, IsRefusedBeforeItBeginsAndThePanelSaysHowToStopTheRecording) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    step("unlock diagnostics and start a recording");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=manual]') !== null"));
    press("[data-section=manual] button", text()("diagnostics.manualStart"));
    nlohmann::json recorded;
    ASSERT_TRUE(wait_until([&] { return !events_of(recorded = session_on_disk(), "runtime.snapshot").empty(); },
                           std::chrono::seconds(60)))
        << "the screen shows: " << text_of("[data-section=manual]") << "; on disk: " << recorded.dump().substr(0, 1000);
    const std::string report_id = recorded.value("reportId", "");
    ASSERT_FALSE(report_id.empty());
    const std::string state_before = state_file_bytes();

    step("clear the cache from the settings page while it records");
    int pid = -1;
    ASSERT_NO_FATAL_FAILURE(ask_cache_clear_from_settings(/*also_program_routing=*/false, pid));
    const std::string said = text()("cacheClear.recordingRunning", {{"stop", text()("diagnostics.manualStop")},
                                                                    {"screen", text()("menu.diagnostics")}});
    EXPECT_TRUE(shows("[data-scene=cache-clear] .cache-clear-error", said)) << text_of("[data-scene=cache-clear]");
    const std::string panel = text_of("[data-scene=cache-clear]");
    EXPECT_NE(panel.find(text()("cacheClear.requestFailed")), std::string::npos) << panel;
    for (const char* code : {"cache_clear", "mutation_busy", "manual_diagnostics", "_active"}) {
        EXPECT_EQ(panel.find(code), std::string::npos) << code << " on screen: " << panel;
    }
    ASSERT_NO_FATAL_FAILURE(shot("clear-refused-while-recording"));

    step("nothing of the clear began");
    EXPECT_TRUE(invoke("get_cache_clear_status").value("value", nlohmann::json::object()).is_null());
    EXPECT_EQ(run("return window.__cacheProgress.slice(0);"), nlohmann::json::array());
    EXPECT_EQ(state_file_bytes(), state_before);
    EXPECT_EQ(window_pid(), pid);

    step("the person closes the panel and stops the recording with the button the panel named");
    const nlohmann::json state = invoke("get_manual_diagnostics_state").value("value", nlohmann::json::object());
    EXPECT_EQ(state.value("active", false), true) << state.dump().substr(0, 1000);
    EXPECT_EQ(session_on_disk().value("reportId", ""), report_id);
    press("[data-scene=cache-clear] button", text()("common.close"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-scene=cache-clear]') === null"));
    open_screen("/diagnostics", "[data-section=manual]");
    press("[data-section=manual] button", text()("diagnostics.manualStop"));
    EXPECT_TRUE(
        wait_for("document.querySelector('[data-action=open-manual-report]') !== null", std::chrono::seconds(90)))
        << "the screen shows: " << text_of("[data-section=manual]");
    EXPECT_TRUE(session_on_disk().is_null()) << session_on_disk().dump().substr(0, 1000);
}

INSTANTIATE_TEST_SUITE_P(Languages, ClearBesideARecording,
                         ::testing::Values(std::pair<const char*, const char*>{"en", "en-US"},
                                           std::pair<const char*, const char*>{"de", "de-DE"}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace pyrrox::testing
