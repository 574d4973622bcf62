// The bridge's round trip (page -> native -> page) on the shell probe under an
// X display (DISPLAY; e.g. Xvfb): 2,000 calls one after the other, for payloads
// of about 100 B and 64 KiB; median and p99 of one round trip. The page's clock
// counts whole milliseconds, so the probe times the calls: in a chain, the time
// between two arrivals of "echo" is one whole round trip.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/processes.h"
#include "support/webdriver_session.h"

namespace {

using pyrrox::testing::Environment;

constexpr const char* kChain = R"JS(
var done = arguments[arguments.length - 1];
var payload = { data: 'x'.repeat(arguments[0]) };
var count = arguments[1];
var started = performance.now();
function next(i) {
  if (i === count) { done({ ms: performance.now() - started }); return; }
  window.__PYRROX_IPC__.invoke('echo', payload).then(function (answer) {
    if (answer.data.length !== payload.data.length) { done({ error: 'echo changed the payload' }); return; }
    next(i + 1);
  }, function (error) { done({ error: String(error) }); });
}
next(0);
)JS";

constexpr const char* kIntervals = R"JS(
var done = arguments[arguments.length - 1];
window.__PYRROX_IPC__.invoke('echo-intervals', {}).then(done, function (error) { done(String(error)); });
)JS";

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    return values[index];
}

}  // namespace

int main() {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir home;
    for (const char* sub : {"data", "cache", "config", "run"}) std::filesystem::create_directories(home.path() / sub);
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
    auto session = driver.open(pyrrox::testing::helper_executable("shell_probe"), {"--test-automation"});
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    if (auto main = (*session)->switch_to_window_where("window.__probeLabel === 'main'"); !main) {
        std::fprintf(stderr, "%s\n", main.error().c_str());
        return 1;
    }
    constexpr int kCalls = 2000;
    std::printf("%-12s %8s %12s %12s %14s\n", "payload", "calls", "median us", "p99 us", "page mean us");
    for (int data : {100 - 11, 64 * 1024 - 11}) {  // {"data":"..."} is 11 bytes more
        (void)(*session)->execute_async(kIntervals);  // forget earlier calls
        // One more call than measured: 2,001 arrivals give 2,000 round trips.
        auto chain = (*session)->execute_async(kChain, nlohmann::json::array({data, kCalls + 1}));
        if (!chain || chain->contains("error")) {
            std::fprintf(stderr, "chain failed: %s\n", chain ? chain->dump().c_str() : chain.error().c_str());
            return 1;
        }
        auto intervals = (*session)->execute_async(kIntervals);
        if (!intervals || !intervals->is_array() || intervals->size() != kCalls) {
            std::fprintf(stderr, "intervals: %s\n", intervals ? intervals->dump().substr(0, 200).c_str() : intervals.error().c_str());
            return 1;
        }
        std::vector<double> micros = intervals->get<std::vector<double>>();
        std::printf("%-12s %8d %12.0f %12.0f %14.0f\n", data < 1000 ? "100 B" : "64 KiB", kCalls,
                    percentile(micros, 0.5), percentile(micros, 0.99), (*chain)["ms"].get<double>() * 1000 / (kCalls + 1));
    }
    return 0;
}
