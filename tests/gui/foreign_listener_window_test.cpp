// Another program on the client's HTTP port (a second proxy client answering
// 502 to everything) when a person presses Connect in the real window: Home
// says which program holds which port and what to do, in the window's
// language, and nothing is sent through that program. Each step keeps its
// screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/language_window_test.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using Language = std::pair<const char*, const char*>;  // pack, the machine's UI language

class ForeignListenerWindow : public LanguageWindowTest, public ::testing::WithParamInterface<Language> {
protected:
    std::string code() const override { return GetParam().first; }
    std::string ui_language() const override { return GetParam().second; }
    std::string screenshot_prefix() const override { return std::string("foreign-listener-") + code() + "-"; }

    void TearDown() override {
        if (holder_) holder_->finish();
        LanguageWindowTest::TearDown();
    }

    // Another proxy client on 127.0.0.1:22109 answering 502, which writes
    // each request it gets into `requests`; the sentence Home shows for it.
    std::string hold_the_http_port(const std::string& requests) {
        holder_ = std::make_unique<PipedProcess>(helper_executable("port_holder"),
                                                 std::vector<std::string>{"22109", "502", requests},
                                                 machine.environment());
        const std::string ready = holder_->read_line();
        EXPECT_TRUE(ready.starts_with("listening ")) << ready;
        holder_pid_ = ready.substr(10);
        return text()("home.portTaken",
                      {{"address", "127.0.0.1:22109"}, {"program", "port_holder"}, {"pid", holder_pid_}});
    }

    std::unique_ptr<PipedProcess> holder_;
    std::string holder_pid_;
};

TEST_P(ForeignListenerWindow, HomeNamesTheProgramOnThePort) {
    const std::string requests = (peer_dir.path() / "requests.txt").string();
    const std::string expected = hold_the_http_port(requests);
    if (HasFailure()) return;

    step("sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    step("connect beside the other program");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", expected, std::chrono::seconds(90)))
        << "the status card: " << text_of(".status-card") << "; the notice: " << text_of("[data-scene=notice]");
    shot("named");
    EXPECT_EQ(read_file(requests), "") << "something was sent through the other program";

    // The person closes the other program and presses the button: the
    // failed connection is put away, Off as before, and once the press's card
    // has said "Disconnecting..." it never says "Connecting..." again.
    step("close the other program and put the failure away");
    EXPECT_EQ(holder_->finish(), 0);
    holder_.reset();
    ASSERT_TRUE(keep_texts_of(".status-phase", "__phasesRead"));
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(90)))
        << "the status card: " << text_of(".status-card");
    const nlohmann::json read = texts_kept("__phasesRead");
    ASSERT_TRUE(read.is_array()) << read.dump();
    // The press's own first line is "Connecting..."; what came before it is
    // the runtime host's clean-up after the failure, still under way.
    const std::vector<std::string> phases = read.get<std::vector<std::string>>();
    const std::string connecting = text()("runtime.phase.connecting");
    const auto pressed = std::find(phases.begin(), phases.end(), connecting);
    const auto stopping = std::find(pressed, phases.end(), text()("runtime.phase.stopping"));
    EXPECT_TRUE(std::find(stopping, phases.end(), connecting) == phases.end()) << read.dump();
}

// A one-click run from Off beside the other program, in German as the
// person who met it: the screen names the port and the program as Home does,
// also once the run ended, and the report's first check line after its self
// check says the same; nothing is sent through the other program.
class ForeignListenerDiagnosticsWindow : public ForeignListenerWindow {
protected:
    // The node on an address of its own, as a real node's is: the report
    // takes the node's address out, never the client's own local proxy's.
    std::string node_address() const override { return "127.0.0.2"; }
};

TEST_P(ForeignListenerDiagnosticsWindow, ARunFromOffNamesTheProgramOnThePort) {
    const std::string requests = (peer_dir.path() / "requests.txt").string();
    const std::string expected = hold_the_http_port(requests);
    if (HasFailure()) return;
    const std::string pid = holder_pid_;

    step("sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    const DiagnosticsRun seen = run_full_diagnostics_to_its_end("beside-the-other-program");
    step("the run's end names the program");
    EXPECT_TRUE(shows("[data-section=full-run] [data-field=stopped-by]", expected))
        << "the run's card: " << text_of("[data-section=full-run]");
    shot("run-named");

    const std::string sentence = "127.0.0.1:22109 is used by another program: port_holder (process " + pid +
                                 "). Close it, or quit the other proxy client, and connect again.";
    const std::string report = read_file(seen.report.value("reportPath", std::string()));
    const auto lead = report.find("\n- kernel-local-port-owner: Fail - " + sentence + "\n");
    EXPECT_NE(lead, std::string::npos) << report.substr(0, 3000);
    EXPECT_LT(lead, report.find("\n[environment]")) << "the line naming the program is not at the report's head";
    EXPECT_EQ(read_file(requests), "") << "something was sent through the other program";
}

INSTANTIATE_TEST_SUITE_P(German, ForeignListenerDiagnosticsWindow, ::testing::Values(Language{"de", "de-DE"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.first); });

INSTANTIATE_TEST_SUITE_P(Languages, ForeignListenerWindow,
                         ::testing::Values(Language{"en", "en-US"}, Language{"de", "de-DE"}, Language{"ar", "ar-SA"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace pyrrox::testing
