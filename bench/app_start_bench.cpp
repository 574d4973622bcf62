// The GUI role's cold start under an X display (DISPLAY; e.g. Xvfb): `pyrrox
// --test-automation` started by WebDriver, timed from the start until its main
// page has loaded and the window is shown, and until local start-up is "ready"
// (the page sends its startup-view nonce back at once); 10 starts, each on a
// fresh simulated machine and user folders; median, fastest and slowest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/build_paths.h"
#include "support/processes.h"
#include "support/webdriver_session.h"

namespace {

using pyrrox::testing::Environment;

constexpr int kStarts = 10;

constexpr const char* kShownAfterLoad = R"JS(
var done = arguments[arguments.length - 1];
if (document.readyState !== 'complete') { done(false); return; }
window.__PYRROX_IPC__.invoke('plugin:window|is_visible', {}).then(done, function () { done(false); });
)JS";

constexpr const char* kAcknowledgeAndReadPhase = R"JS(
var done = arguments[arguments.length - 1];
window.__PYRROX_IPC__.invoke('get_local_startup_status', {viewNonce: window.__PYRROX_STARTUP_VIEW})
  .then(function (status) { done(status.phase); }, function () { done(''); });
)JS";

void print_figure(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double median = (ms[kStarts / 2 - 1] + ms[kStarts / 2]) / 2;
    std::printf("%s: median %.1f ms, fastest %.1f ms, slowest %.1f ms (%d starts)\n", what, median, ms.front(),
                ms.back(), kStarts);
}

}  // namespace

int main() {
    std::vector<double> starts_ms;
    std::vector<double> ready_ms;
    for (int round = 0; round < kStarts; ++round) {
        pyrrox::testing::TempMachine machine;
        pyrrox::testing::TempDir home;
        for (const char* sub : {"data", "cache", "config", "run"}) std::filesystem::create_directories(home.path() / sub);
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        Environment env = machine.elevated_environment();
        env.insert(env.end(), {{"HOME", home.path().string()},
                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                               {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                               {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
                               {"NO_AT_BRIDGE", "1"}});
        pyrrox::testing::WebDriver driver(env);
        if (!driver.failure().empty()) {
            std::fprintf(stderr, "%s\n", driver.failure().c_str());
            return 1;
        }
        const auto started = std::chrono::steady_clock::now();
        auto session = driver.open(pyrrox::testing::pyrrox_executable(), {"--test-automation"});
        if (!session) {
            std::fprintf(stderr, "%s\n", session.error().c_str());
            return 1;
        }
        // The main window is made by local start-up, maybe after the session opened.
        const bool shown = pyrrox::testing::wait_until(
            [&] {
                if (!(*session)->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')")) return false;
                auto answer = (*session)->execute_async(kShownAfterLoad);
                return answer && *answer == true;
            },
            std::chrono::seconds(30));
        const auto ended = std::chrono::steady_clock::now();
        if (!shown) {
            std::fprintf(stderr, "the main window was not shown with its page loaded within 30 s\n");
            return 1;
        }
        starts_ms.push_back(std::chrono::duration<double, std::milli>(ended - started).count());
        const bool ready = pyrrox::testing::wait_until(
            [&] {
                auto phase = (*session)->execute_async(kAcknowledgeAndReadPhase);
                return phase && *phase == "ready";
            },
            std::chrono::seconds(60));
        if (!ready) {
            std::fprintf(stderr, "local start-up did not reach ready within 60 s\n");
            return 1;
        }
        ready_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        std::printf("start %d: shown %.1f ms, ready %.1f ms\n", round + 1, starts_ms.back(), ready_ms.back());
    }
    print_figure("cold start to the main page loaded and shown", starts_ms);
    print_figure("cold start to local start-up ready", ready_ms);
    return 0;
}
