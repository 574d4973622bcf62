/*
 * Starts a program under a WebDriver with a home folder of its own and lets a test script its
 * pages, call its commands and wait for its state. One of the start functions has to succeed
 * first, since the page helpers go through the session it opens. invoke runs on run_async, while
 * wait_for and poll repeat a question through wait_until. reattach_session replaces the session
 * with one from a second driver, after which the same helpers talk to the other process.
 */
#include "support/shell_probe_session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox::testing {

namespace {

// WebDriver passes its completion callback as the last argument, after the command and its
// payload. Both outcomes call it, so a rejected command comes back as ok false with its error
// instead of running into the script timeout. undefined becomes null because JSON would drop the
// field.
constexpr const char* kProbeInvoke = R"JS(
var done = arguments[arguments.length - 1];
window.__PYRROX_IPC__.invoke(arguments[0], arguments[1]).then(
  function (value) { done({ ok: true, value: value === undefined ? null : value }); },
  function (error) { done({ ok: false, error: error }); });
)JS";

}  // namespace

// Sessions go before the drivers that opened them: after a reattachment session belongs to
// reattached_driver and ended_session to driver.
void ShellProbeTest::TearDown() {
    session.reset();
    reattached_driver.reset();
    ended_session.reset();
    driver.reset();
}

void ShellProbeTest::start_probe(const std::vector<std::string>& switches) {
    start_program(helper_executable("shell_probe"), switches);
}

void ShellProbeTest::start_program(const std::string& binary, const std::vector<std::string>& switches) {
    Environment env = start_elevated ? machine.elevated_environment() : machine.environment();
    const auto home = std::filesystem::path(user_dir.path());
    for (const char* sub : {"data", "cache", "config", "run"}) std::filesystem::create_directories(home / sub);
    // The XDG rules want the runtime directory to be accessible to its owner alone.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    env.insert(env.end(), {{"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CACHE_HOME", (home / "cache").string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_RUNTIME_DIR", (home / "run").string()},
                           {"NO_AT_BRIDGE", "1"},
                           {"GTK_A11Y", "none"}});
    env.insert(env.end(), extra_environment.begin(), extra_environment.end());
    // Kept for reattach_session, whose second driver starts with the same environment.
    driver_environment = env;
    driver = std::make_unique<WebDriver>(env);
    ASSERT_EQ(driver->failure(), "");
    std::vector<std::string> args = {"--test-automation"};
    args.insert(args.end(), switches.begin(), switches.end());
    auto opened = driver->open(binary, args, accept_insecure_certs);
    ASSERT_TRUE(opened) << opened.error();
    session = std::move(*opened);
}

// A fatal assertion only returns from the function it is in, so the wrapper is needed to stop here
// when start_program failed; session may not be set then.
void ShellProbeTest::start_client_window(const std::vector<std::string>& switches) {
    ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), switches));
    auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
}

void ShellProbeTest::reattach_session(int pid, const std::string& condition) {
    std::string target;
    // The entries in environ are separated by NUL bytes, not line feeds, hence the delimiter
    // below.
    std::istringstream environ(read_file("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string entry; std::getline(environ, entry, '\0');) {
        if (entry.rfind("WEBKIT_INSPECTOR_SERVER=", 0) == 0) target = entry.substr(entry.find('=') + 1);
    }
    ASSERT_FALSE(target.empty()) << "the program " << pid << " has no inspector server";
    // The first driver's session is kept; one of an earlier reattachment goes with its driver.
    if (!ended_session) ended_session = std::move(session);
    // On a second reattachment session still belongs to reattached_driver, so it is dropped before
    // that driver.
    session.reset();
    reattached_driver.reset();
    reattached_driver = std::make_unique<WebDriver>(driver_environment, target);
    ASSERT_EQ(reattached_driver->failure(), "");
    auto opened = reattached_driver->open(pyrrox_executable(), {"--test-automation"}, accept_insecure_certs);
    ASSERT_TRUE(opened) << opened.error();
    session = std::move(*opened);
    auto switched = session->switch_to_window_where(condition);
    ASSERT_TRUE(switched) << switched.error();
}

// The label is put into a quoted script string as it stands, so it must not hold a single quote or
// a backslash.
void ShellProbeTest::open_window(const std::string& label) {
    auto switched = session->switch_to_window_where("window.__probeLabel === '" + label + "'");
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_TRUE(wait_for(page_ready())) << label << ": " << page_ready();
}

// A failed script is recorded as a test failure and gives null; ASSERT cannot be used in a
// function that returns a value.
nlohmann::json ShellProbeTest::run(const std::string& script, const nlohmann::json& args) {
    auto result = session->execute(script, args);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : nlohmann::json();
}

nlohmann::json ShellProbeTest::run_async(const std::string& script, const nlohmann::json& args) {
    auto result = session->execute_async(script, args);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : nlohmann::json();
}

nlohmann::json ShellProbeTest::invoke(const std::string& command, const nlohmann::json& payload) {
    return run_async(kProbeInvoke, nlohmann::json::array({command, payload}));
}

// condition is a JavaScript expression, not a statement. A script error while polling fails the
// test through run, even if a later round answers true.
bool ShellProbeTest::wait_for(const std::string& condition, std::chrono::milliseconds limit) {
    return wait_until([&] { return run("return !!(" + condition + ");") == true; }, limit);
}

// Gives the last value seen, equal or not, so the caller still has to compare it. A rejected
// command has no "value" and counts as null.
nlohmann::json ShellProbeTest::poll(const std::string& command, const nlohmann::json& expected,
                                    std::chrono::milliseconds limit) {
    nlohmann::json last;
    wait_until(
        [&] {
            last = invoke(command)["value"];
            return last == expected;
        },
        limit);
    return last;
}

// The status request carries the page's own nonce, the test's one if it is set. Startup may also
// end as "limited", which fails here.
void ShellProbeTest::make_startup_ready() {
    const nlohmann::json nonce = run("return window.__PYRROX_TEST_STARTUP_VIEW || window.__PYRROX_STARTUP_VIEW;");
    ASSERT_TRUE(nonce.is_string()) << nonce.dump();
    const nlohmann::json answered = invoke("get_local_startup_status", {{"viewNonce", nonce}});
    ASSERT_EQ(answered.value("ok", false), true) << answered.dump();
    const nlohmann::json status = wait_for_startup_end();
    ASSERT_EQ(status.value("phase", ""), "ready") << status.dump();
}

// Waits for exactly one window, but after 20 seconds returns what the last round found, which may
// be none or several.
std::vector<std::string> ShellProbeTest::visible_main_windows() {
    std::vector<std::string> ids;
    wait_until(
        [&] {
            ids.clear();
            // Only this test's client counts: a client an earlier test left
            // on the shared display is not its main window.
            const auto ours = driver ? driver->started_processes() : std::vector<int>{};
            const auto found = run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^pyrrox$"}, {});
            std::istringstream listed(found.out);
            for (std::string id; listed >> id;) {
                const auto name = run_process("/usr/bin/xdotool", {"getwindowname", id}, {});
                if (name.out != "pyrrox\n") continue;
                const auto pid = run_process("/usr/bin/xdotool", {"getwindowpid", id}, {});
                // Stays 0 when xdotool prints no process id for the window.
                int owner = 0;
                std::istringstream(pid.out) >> owner;
                if (std::find(ours.begin(), ours.end(), owner) != ours.end()) ids.push_back(id);
            }
            return ids.size() == 1;
        },
        std::chrono::seconds(20));
    return ids;
}

// Startup ends as "ready" or "limited". When the minute runs out the last status is returned as it
// is, so callers check the phase themselves.
nlohmann::json ShellProbeTest::wait_for_startup_end() {
    nlohmann::json status;
    wait_until(
        [&] {
            status = invoke("get_local_startup_status")["value"];
            return status.value("phase", "") == "ready" || status.value("phase", "") == "limited";
        },
        std::chrono::seconds(60));
    return status;
}

// A later picture of the same name replaces the earlier one.
void ShellProbeTest::keep_screenshot(const std::string& name) {
    auto shot = session->screenshot();
    ASSERT_TRUE(shot) << shot.error();
    const auto folder = build_dir() / "app-screenshots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << *shot;
}

}  // namespace pyrrox::testing
