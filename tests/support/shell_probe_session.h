// The fixture of the real-window tests on the shell probe: WebKitWebDriver with
// the test machine's elevated environment and user folders (HOME, XDG_*) of its
// own, the probe started through it with --test-automation and the test's
// switches, and the ways a test drives the probe's pages.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_machine.h"
#include "support/webdriver_session.h"

namespace pyrrox::testing {

// Where a client's main window is once its page has loaded (WebDriver's
// window condition).
inline constexpr const char* kMainPageCondition = "window.location.href === 'pyrrox-app://localhost/index.html'";

class ShellProbeTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the probe with `switches` after --test-automation.
    void start_probe(const std::vector<std::string>& switches = {});
    // The same for another program of ours that honours --test-automation.
    void start_program(const std::string& binary, const std::vector<std::string>& switches = {});
    // The client itself (`pyrrox`) with `switches`, its main window's page loaded.
    void start_client_window(const std::vector<std::string>& switches = {});
    // WebKit ends the automation session of a page whose web process ended:
    // a second driver, on the inspector server of the program `pid` (its
    // WEBKIT_INSPECTOR_SERVER), opens a new session there on the window where
    // `condition` holds; the ended one is kept to the end, which ends the
    // programs its driver started.
    void reattach_session(int pid, const std::string& condition);
    // Switches to the probe's window `label` (its `window.__probeLabel`) and
    // waits until `page_ready()` holds there.
    void open_window(const std::string& label);
    // What open_window waits for in a window: the document loaded.
    virtual std::string page_ready() const { return "document.readyState === 'complete'"; }

    nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    nlohmann::json run_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // window.__PYRROX_IPC__.invoke in the current window: {ok, value} or {ok, error}.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& payload = nlohmann::json::object());
    bool wait_for(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Asks `command` until it answers `expected` or the time is up; the last answer.
    nlohmann::json poll(const std::string& command, const nlohmann::json& expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The page sends its startup-view nonce back and local start-up becomes
    // "ready" (a fatal failure otherwise). With kNonceForTestDriver the nonce
    // is the one only the test can read.
    void make_startup_ready();
    // The one visible top-level window of this test's client titled exactly
    // "pyrrox" (the main window), once it is the only one: the wait window
    // ("Pyrrox", which a case-blind search also finds) may still be closing
    // after "ready", and a client an earlier test left on the shared display
    // is not this one. Every id found at the last look when that takes longer
    // than 20 s.
    std::vector<std::string> visible_main_windows();
    // The startup status once its run ended ("ready" or "limited"), or the
    // last one read after a minute.
    nlohmann::json wait_for_startup_end();
    // The switches of a start whose page's own startup gate can acknowledge
    // nothing: the nonce is handed where only the test looks.
    static inline const std::vector<std::string> kNonceForTestDriver = {"--test-setting", "startup.view_nonce=driver"};
    // The current window kept for a person to look at, in <build>/app-screenshots.
    void keep_screenshot(const std::string& name);

    // Set before starting: the pages of the session take any TLS certificate.
    bool accept_insecure_certs = false;
    // Set before starting: more variables for the started program.
    Environment extra_environment;
    // Whether the program starts elevated, as the client's own relaunch
    // leaves it; false starts it as the person's other programs run.
    bool start_elevated = true;
    TempMachine machine;
    TempDir user_dir;
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<WebDriverSession> session;
    std::unique_ptr<WebDriver> reattached_driver;
    std::unique_ptr<WebDriverSession> ended_session;
    Environment driver_environment;
};

}  // namespace pyrrox::testing
