// What a person meets when the one-click diagnostics are asked at a bad
// moment, in the real window: `pyrrox` pointed at the loopback account
// service, signed in, the Diagnostics screen unlocked with ten taps. To keep
// a run going while the second action lands, the account service holds its
// answer to the report's direct reachability request (its root address)
// until the test releases it: the run is then in its report step, its mark
// in the operation gate still held. Every step leaves its screenshot in
// <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui/client_window_test.h"
#include "support/fake_account_service.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// The address the report's API section asks directly, every proxy off.
constexpr const char* kServiceRoot = "/";
constexpr const char* kCompleted = "Diagnostics completed";

class DiagnoseBadInput : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "bad-input-"; }

    void TearDown() override {
        // A held answer never outlives the test's window.
        service->release_held();
        ClientWindowTest::TearDown();
    }

    // Signed in, the node chosen, the Diagnostics screen open.
    void open_diagnostics() {
        step("start-up, sign in and choose the node");
        ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
        step("unlock diagnostics");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
    }

    // "Run full diagnostics" pressed with the service's root held: until the
    // run reached its report step and asks it.
    void run_until_the_report_asks_the_service() {
        FakeScript held;
        held.hold = true;
        service->script(kServiceRoot, held);
        press("[data-section=full-run] button", "Run full diagnostics");
        ASSERT_TRUE(service->wait_held(1, std::chrono::seconds(240)))
            << "the run never asked the service directly: " << text_of("[data-section=full-run]");
    }

    // The run let go on and followed to its report on the screen.
    void release_and_wait_completed() {
        service->release_held();
        EXPECT_TRUE(shows("[data-section=full-run] .settings-status", kCompleted, std::chrono::seconds(240)))
            << "the screen shows: " << text_of("[data-section=full-run]");
    }

    // The full-run button's state: its text and whether a person can press it.
    nlohmann::json run_button() {
        return run("var b = document.querySelector('[data-section=full-run] button');"
                   "return b ? { text: b.textContent.trim(), disabled: b.disabled } : null;");
    }

    // The command as the page sends it, straight through the page's bridge.
    nlohmann::json ask_full_run() {
        return invoke("run_full_diagnostics",
                      {{"options",
                        {{"scope", "full"}, {"redaction", "default"}, {"allowTemporaryConnection", true},
                         {"timeoutSeconds", 90}, {"mediaAbTest", true}, {"targetNodeName", nullptr}}}});
    }
};

// While a run goes, the screen offers no second one (the button reads
// "Running..." and cannot be pressed); the command itself, sent through the
// bridge as a second page would send it, is refused by the run's admission
// with the system's text, and the first run goes on to its report.
TEST_F(DiagnoseBadInput, ASecondRunWhileOneGoesIsRefusedAndTheFirstCompletes) {
    ASSERT_NO_FATAL_FAILURE(open_diagnostics());

    step("the first run, held in its report step");
    ASSERT_NO_FATAL_FAILURE(run_until_the_report_asks_the_service());
    const nlohmann::json button = run_button();
    EXPECT_EQ(button.value("disabled", false), true) << button.dump();
    EXPECT_EQ(button.value("text", ""), "Running...") << button.dump();
    ASSERT_NO_FATAL_FAILURE(shot("second-run-offered-none"));

    step("a second run asked while the first goes");
    const nlohmann::json second = ask_full_run();
    EXPECT_EQ(second.value("ok", true), false) << second.dump().substr(0, 1000);
    EXPECT_EQ(second.value("error", nlohmann::json()), "diagnostics already running") << second.dump().substr(0, 1000);

    step("the first run completes");
    ASSERT_NO_FATAL_FAILURE(release_and_wait_completed());
    ASSERT_NO_FATAL_FAILURE(shot("second-run-first-completed"));
    EXPECT_TRUE(wait_until([&] { return invoke("get_runtime_state").value("value", nlohmann::json::object()).value(
                                            "runtimeStatus", "") == "off"; },
                           std::chrono::seconds(60)));
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
}

}  // namespace
}  // namespace pyrrox::testing
