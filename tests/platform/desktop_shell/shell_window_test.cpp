// The GTK shell's real windows on an X display: the shell probe started by
// WebKitWebDriver, its pages calling native code through the bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/build_paths.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

// The colour at (x, y) of a PNG as "r,g,b", or why there is none.
std::string colour_at(const std::string& png, int x, int y) {
    auto image = decode_png(png);
    if (!image) return image.error();
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return "outside the image";
    const Pixel pixel = image->at(x, y);
    return std::to_string(pixel.red) + "," + std::to_string(pixel.green) + "," + std::to_string(pixel.blue);
}

class ShellWindow : public ShellProbeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_probe());
        open_window("main");
    }

    std::string page_ready() const override {
        return "window.__probe !== undefined && document.readyState === 'complete'";
    }

    int seen() { return invoke("seen")["value"].get<int>(); }

    // The probe's own process (the native side of the bridge), or -1.
    int probe_pid() {
        for (int pid : driver->started_processes()) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
                std::filesystem::path(helper_executable("shell_probe"))) {
                return pid;
            }
        }
        return -1;
    }
};

TEST_F(ShellWindow, EchoCarriesEveryKindOfPayloadIntact) {
    // Compared in the page, so nothing between WebDriver and the page can hide a change.
    const json mismatches = run_async(R"JS(
var done = arguments[arguments.length - 1];
var deep = 'bottom';
for (var i = 0; i < 100; i++) deep = [deep];
var big = 'x'.repeat(1024 * 1024 - 40) + '\u2028\u2029</script>"\\\u0000\ud83d\ude00';
var payloads = [null, true, false, 0, -1.5, 0.1, 1e300, 9007199254740991, -9007199254740991, '',
  'plain', '\u2028\u2029', '</script><script>throw 1</script>', 'quote " and backslash \\ and \n\t',
  '\u0000 nul', 'emoji \ud83d\ude00 and \u00e9', [], {}, [1, 'two', null, [3.5], {four: 4}],
  {'': 1, 'a b': {'c': [true, false]}, '\u2028': '</script>'}, deep, big];
var bad = [];
var chain = Promise.resolve();
payloads.forEach(function (payload, index) {
  chain = chain.then(function () {
    return window.__PYRROX_IPC__.invoke('echo', payload).then(function (answer) {
      if (JSON.stringify(answer) !== JSON.stringify(payload)) bad.push(index);
    }, function (error) { bad.push(index + ': ' + error); });
  });
});
chain.then(function () { done(bad); });
)JS");
    EXPECT_EQ(mismatches, json::array());
}

// The question's buttons as drawn: the pixels of its window once two
// captures a moment apart agree; empty when it never showed.
std::vector<std::string> drawn_window(const std::string& title) {
    std::vector<std::string> last;
    std::vector<std::string> now;
    wait_until(
        [&] {
            last = std::move(now);
            now.clear();
            const auto shown = window_titled(title);
            if (!shown || !shown->mapped || shown->width <= 0) return false;
            auto png = capture_display();
            if (!png) return false;
            auto image = decode_png(*png);
            if (!image) return false;
            now.push_back(std::to_string(shown->width) + "x" + std::to_string(shown->height));
            for (int y = shown->y; y < shown->y + shown->height && y < image->height; ++y) {
                std::string row;
                for (int x = shown->x; x < shown->x + shown->width && x < image->width; ++x) {
                    const Pixel p = image->at(x, y);
                    row += static_cast<char>(p.red);
                    row += static_cast<char>(p.green);
                    row += static_cast<char>(p.blue);
                }
                now.push_back(std::move(row));
            }
            return !last.empty() && now == last;
        },
        std::chrono::seconds(20));
    return now == last ? now : std::vector<std::string>();
}

TEST_F(ShellWindow, ANativeQuestionsButtonsSpeakTheInterfaceLanguageNotTheProcessLocale) {
    const std::string title = "Delete rule";
    const auto asked_in = [&](const std::string& language) {
        run("window.__answer = undefined; window.__PYRROX_IPC__.invoke('ask', {language: arguments[0], title: arguments[1]})"
            ".then(function (a) { window.__answer = a; }, function (e) { window.__answer = 'failed: ' + e; });",
            json::array({language, title}));
        auto drawn = drawn_window(title);
        const auto shown = window_titled(title);
        EXPECT_TRUE(shown && close_on_display(*shown)) << language;
        // Closed without an answer: No.
        EXPECT_TRUE(wait_for("window.__answer !== undefined"));
        EXPECT_EQ(run("return window.__answer;"), 7) << language;
        EXPECT_TRUE(wait_until([&] { const auto left = window_titled(title); return !left || !left->mapped; }));
        return drawn;
    };
    const auto english = asked_in("EN");
    ASSERT_FALSE(english.empty()) << "the question never showed";
    // An unknown code is English; the process's own locale plays no part.
    EXPECT_EQ(asked_in("XX"), english);
    const auto german = asked_in("DE");
    const auto arabic = asked_in("AR");
    ASSERT_FALSE(german.empty() || arabic.empty());
    EXPECT_NE(german, english) << "the German question's buttons are drawn as the English ones";
    EXPECT_NE(arabic, english) << "the Arabic question's buttons are drawn as the English ones";
    EXPECT_NE(arabic, german);
}

TEST_F(ShellWindow, BytesFailuresAndUnknownCommands) {
    const json bytes = run_async(R"JS(
var done = arguments[arguments.length - 1];
var all = new Uint8Array(256);
for (var i = 0; i < 256; i++) all[i] = i;
var expected = btoa(String.fromCharCode.apply(null, all));
Promise.all([window.__PYRROX_IPC__.invoke('echo', all), window.__PYRROX_IPC__.invoke('echo', all.buffer),
             window.__PYRROX_IPC__.invoke('echo', new Uint8Array(0))]).then(function (answers) {
  done([answers[0].bytes === expected, answers[1].bytes === expected, answers[2].bytes]);
}, function (error) { done(String(error)); });
)JS");
    EXPECT_EQ(bytes, json::array({true, true, ""}));

    EXPECT_EQ(invoke("fail"), (json{{"ok", false}, {"error", "probe failure"}}));
    EXPECT_EQ(invoke("nope"), (json{{"ok", false}, {"error", "Command nope not found"}}));
    EXPECT_EQ(invoke("plugin:nothing|here"),
              (json{{"ok", false}, {"error", "plugin:nothing|here is not available in this build"}}));
}

TEST_F(ShellWindow, MalformedMessagesNeverReachTheApplication) {
    const int before = seen();
    // What the shim itself can send is rejected with the reason.
    const json refused = run_async(R"JS(
var done = arguments[arguments.length - 1];
var deep = 0;
for (var i = 0; i < 200; i++) deep = [deep];
var calls = [[5, {}], ['', {}], ['c'.repeat(129), {}], ['echo', deep], ['echo', 'y'.repeat(8 * 1024 * 1024)]];
Promise.all(calls.map(function (call) {
  return window.__PYRROX_IPC__.invoke(call[0], call[1]).then(function () { return 'answered'; },
                                                            function (error) { return error; });
})).then(done);
)JS");
    EXPECT_EQ(refused, json::array({"invalid invoke message: cmd is not a string of 1 to 128 bytes",
                                    "invalid invoke message: cmd is not a string of 1 to 128 bytes",
                                    "invalid invoke message: cmd is not a string of 1 to 128 bytes",
                                    "invalid invoke message: nested deeper than 128",
                                    "invalid invoke message: over 8 MiB"}));
    // Posted around the shim: dropped, or refused for an id nobody waits for.
    run(R"JS(
var post = function (m) { window.webkit.messageHandlers.pyrrox_ipc.postMessage(m); };
post('not json');
post('{"cmd":"echo","payload":1}');
post('{"id":"1","cmd":"echo"}');
post('{"id":99999,"cmd":"echo","bytes":"%%%"}');
post('{"id":99998,"cmd":"echo","payload":1,"bytes":"AA=="}');
post(' '.repeat(8 * 1024 * 1024 + 1));
post({ id: 99997, cmd: 'echo', payload: 1 });
post(12);
)JS");
    EXPECT_EQ(invoke("echo", json{{"still", "working"}}), (json{{"ok", true}, {"value", {{"still", "working"}}}}));
    EXPECT_EQ(seen(), before + 1);  // only the last echo
}

// A subframe of the page (here of another origin) reaches WebKit's message
// handler too: its well-formed call, posted straight to the handler, is dropped.
TEST_F(ShellWindow, OnlyTheTopFramesMessagesReachTheApplication) {
    const int before = seen();
    const json frame = run_async(R"JS(
var done = arguments[arguments.length - 1];
window.addEventListener('message', function (event) {
  if (event.data && event.data.fromFrame) done(event.data);
});
var frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = '<script>' +
  'var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pyrrox_ipc;' +
  'if (h) h.postMessage(JSON.stringify({ id: 1, cmd: "echo", payload: "from a frame" }));' +
  'parent.postMessage({ fromFrame: true, hasHandler: !!h }, "*");' +
  '<\/script>';
document.body.appendChild(frame);
)JS");
    EXPECT_EQ(frame["hasHandler"], true) << "the subframe did not reach the handler: " << frame.dump();
    EXPECT_EQ(invoke("echo", json{{"from", "the top frame"}}), (json{{"ok", true}, {"value", {{"from", "the top frame"}}}}));
    EXPECT_EQ(seen(), before + 1);  // the top frame's echo alone
}

TEST_F(ShellWindow, OnlyBridgeWindowsHaveTheBridgeAndTheInitializationScriptRunsFirst) {
    EXPECT_EQ(run("return window.__probe;"),
              (json{{"initBeforePage", true}, {"hasIpc", true}, {"hasHandler", true}, {"clicked", nullptr}}));
    EXPECT_EQ(run("return Object.isFrozen(window.__PYRROX_IPC__) && "
                  "!Object.getOwnPropertyDescriptor(window, '__PYRROX_IPC__').writable;"),
              true);
    open_window("plain");
    EXPECT_EQ(run("return window.__probe;"),
              (json{{"initBeforePage", false}, {"hasIpc", false}, {"hasHandler", false}, {"clicked", nullptr}}));
    EXPECT_EQ(run("return typeof window.__PYRROX_IPC__ + ' ' + typeof window.__PYRROX_IPC_DELIVER__;"),
              "undefined undefined");
    open_window("second");
    EXPECT_EQ(run("return window.__probe.hasIpc && !window.__probe.initBeforePage;"), true);
}

TEST_F(ShellWindow, EventsReachListeningWindowsOnlyIntactAndNoneAfterUnlisten) {
    constexpr const char* kListen = R"JS(
var done = arguments[arguments.length - 1];
window.__got = [];
window.__PYRROX_IPC__.listen(arguments[0], function (event) {
  window.__got.push([event.event, event.payload]);
}).then(function (unlisten) { window.__unlisten = unlisten; done(true); }, function (error) { done(String(error)); });
)JS";
    EXPECT_EQ(run_async(kListen, json::array({"probe/a"})), true);
    open_window("second");
    EXPECT_EQ(run_async(kListen, json::array({"probe/b"})), true);
    open_window("main");

    const json payload = {{"text", "\u2028\u2029 </script> \" \\ \xF0\x9F\x98\x80"}, {"n", {1, 2.5, nullptr, true}}};
    EXPECT_EQ(invoke("emit", {{"event", "probe/a"}, {"payload", payload}})["ok"], true);
    EXPECT_EQ(invoke("emit", {{"event", "probe/b"}, {"payload", 2}})["ok"], true);
    ASSERT_TRUE(wait_for("window.__got.length === 1"));
    EXPECT_EQ(run("return window.__got;"), json::array({json::array({"probe/a", payload})}));
    open_window("second");
    ASSERT_TRUE(wait_for("window.__got.length === 1"));
    EXPECT_EQ(run("return window.__got;"), json::array({json::array({"probe/b", 2})}));

    open_window("main");
    EXPECT_EQ(run_async("var done = arguments[0]; window.__unlisten().then(function () { done(true); });"), true);
    EXPECT_EQ(invoke("emit", {{"event", "probe/a"}, {"payload", 3}})["ok"], true);
    // An event to the second window goes after it, so once that one is there the first had its chance.
    EXPECT_EQ(invoke("emit", {{"event", "probe/b"}, {"payload", 4}})["ok"], true);
    open_window("second");
    ASSERT_TRUE(wait_for("window.__got.length === 2"));
    open_window("main");
    EXPECT_EQ(run("return window.__got.length;"), 1);

    EXPECT_EQ(invoke("emit", {{"event", "bad name"}, {"payload", 1}})["error"],
              "invalid event name \"bad name\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
}

// The probe's anonymous memory (heap, stacks) in KiB, from /proc; -1 when unread.
long anonymous_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    }
    return -1;
}

TEST_F(ShellWindow, AnswersAndEventsLeaveNothingBehindInTheNativeProcess) {
    const int probe = probe_pid();
    ASSERT_GT(probe, 0) << "the probe's process was not found";
    // One call after the other from the page, each carrying 64 KiB to the
    // native side and back (an answer), or there and back as an event.
    constexpr const char* kCalls = R"JS(
var done = arguments[arguments.length - 1];
var kind = arguments[0], count = arguments[1];
var text = 'x'.repeat(64 * 1024);
var heard = 0;
var chain = kind === 'events'
  ? window.__PYRROX_IPC__.listen('probe/big', function () { heard++; })
  : Promise.resolve();
var bad = 0;
for (var i = 0; i < count; i++) {
  chain = chain.then(function () {
    var call = kind === 'events'
      ? window.__PYRROX_IPC__.invoke('emit', {event: 'probe/big', payload: text})
      : window.__PYRROX_IPC__.invoke('echo', text).then(function (answer) { if (answer !== text) bad++; });
    return call;
  });
}
chain.then(function () {
  (function settle() { if (kind !== 'events' || heard >= count) done({bad: bad, heard: heard}); else setTimeout(settle, 10); })();
}, function (error) { done(String(error)); });
)JS";
    constexpr int kCount = 1000;  // 64 MiB through the bridge each way
    for (const std::string kind : {"answers", "events"}) {
        SCOPED_TRACE(kind);
        // A first round lets the allocator and the page reach their steady size.
        ASSERT_TRUE(run_async(kCalls, json::array({kind, 50})).is_object());
        const long before = anonymous_kib(probe);
        const json result = run_async(kCalls, json::array({kind, kCount}));
        const long after = anonymous_kib(probe);
        ASSERT_TRUE(result.is_object()) << result.dump();
        EXPECT_EQ(result["bad"], 0);
        if (kind == "events") {
            EXPECT_EQ(result["heard"], kCount);
        }
        ASSERT_GT(before, 0);
        // Whatever each delivery kept would be 64 MiB here; a few MiB is the allocator's own.
        EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
    }
}

// An idle connected window's traffic is small calls and events. WebKit makes a
// value of each in a script engine of its own in the native process, which
// collects by bytes allocated, where small texts barely count: left to it, they
// stayed until hours of traffic had piled up.
TEST_F(ShellWindow, SmallCallsLeaveNothingBehindInTheNativeProcess) {
    const int probe = probe_pid();
    ASSERT_GT(probe, 0) << "the probe's process was not found";
    // Calls two hundred at a time, each a short text there and back.
    constexpr const char* kCalls = R"JS(
var done = arguments[arguments.length - 1];
var count = arguments[0], sent = 0, bad = 0;
function echo(text) {
  return window.__PYRROX_IPC__.invoke('echo', text).then(function (answer) { if (answer !== text) bad++; });
}
function batch() {
  if (sent >= count) { done({bad: bad}); return; }
  var calls = [];
  for (var i = 0; i < 200 && sent < count; i++, sent++) calls.push(echo('a short call, number ' + sent));
  Promise.all(calls).then(batch, function (error) { done(String(error)); });
}
batch();
)JS";
    ASSERT_TRUE(run_async(kCalls, json::array({2000})).is_object());
    const long before = anonymous_kib(probe);
    const json result = run_async(kCalls, json::array({40000}));
    const long after = anonymous_kib(probe);
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result["bad"], 0);
    ASSERT_GT(before, 0);
    // Left to that engine the 40,000 calls keep about 12 MiB here; collected, a little over one stays.
    EXPECT_LT(after - before, 4 * 1024) << before << " KiB before, " << after << " KiB after";
}

TEST_F(ShellWindow, APreventedCloseKeepsTheWindowAndAnotherCloses) {
    auto before = session->window_handles();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 3u);
    EXPECT_EQ(invoke("close", {{"label", "main"}})["ok"], true);
    ASSERT_EQ(poll("prevented", 1), 1);
    EXPECT_EQ(invoke("plugin:window|is_visible")["value"], true);
    auto after = session->window_handles();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->size(), 3u);

    EXPECT_EQ(invoke("close", {{"label", "plain"}})["ok"], true);
    EXPECT_TRUE(wait_until(
        [&] {
            auto handles = session->window_handles();
            return handles && handles->size() == 2;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(invoke("close", {{"label", "plain"}})["error"], "window plain not found");
    EXPECT_EQ(invoke("prevented")["value"], 1);
}

TEST_F(ShellWindow, WindowQueriesAndSettersOnTheDisplay) {
    const json monitor = invoke("plugin:window|current_monitor");
    ASSERT_EQ(monitor["ok"], true) << monitor.dump();
    EXPECT_EQ(monitor["value"]["scaleFactor"], 1.0);
    EXPECT_EQ(monitor["value"]["size"], (json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(invoke("plugin:window|primary_monitor")["value"], monitor["value"]);
    EXPECT_EQ(invoke("plugin:window|scale_factor")["value"], 1.0);
    EXPECT_EQ(invoke("plugin:window|title")["value"], "probe main");
    EXPECT_EQ(invoke("plugin:window|inner_size")["value"], (json{{"width", 800}, {"height", 600}}));

    EXPECT_EQ(invoke("plugin:window|set_size", {{"value", {{"type", "Logical"}, {"width", 640}, {"height", 480}}}})["ok"],
              true);
    EXPECT_EQ(poll("plugin:window|inner_size", {{"width", 640}, {"height", 480}}),
              (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(run("return [window.innerWidth, window.innerHeight];"), json::array({640, 480}));
    EXPECT_EQ(invoke("plugin:window|set_position", {{"value", {{"type", "Physical"}, {"x", 100}, {"y", 50}}}})["ok"],
              true);
    EXPECT_EQ(poll("plugin:window|outer_position", {{"x", 100}, {"y", 50}}), (json{{"x", 100}, {"y", 50}}));
}

TEST_F(ShellWindow, AWindowOpensNoLargerThanTheScreen) {
    const json area = invoke("plugin:window|primary_monitor")["value"]["workArea"]["size"];
    ASSERT_TRUE(area.is_object()) << area.dump();
    // Over the screen first: a shell that does not hold sizes stops here,
    // before a size its web process could not allocate.
    for (const auto& [width, height] : {std::pair{4000.0, 3000.0}, {1e9, 16384.0}, {2147483648.0, 2147483648.0}}) {
        ASSERT_EQ(invoke("open-sized", {{"width", width}, {"height", height}}), (json{{"ok", true}, {"value", area}}))
            << width;
    }
    EXPECT_EQ(invoke("open-sized", {{"width", 640}, {"height", 480}}),
              (json{{"ok", true}, {"value", {{"width", 640}, {"height", 480}}}}));
}

// A window shows its background colour from its first frame and behind a
// page that paints none; without one it shows the web view's own white.
TEST_F(ShellWindow, AWindowShowsItsBackgroundWhereThePagePaintsNone) {
    for (const auto& [background, expected] : {std::pair{json::array({15, 20, 32}), std::string("15,20,32")},
                                               std::pair{json(nullptr), std::string("255,255,255")}}) {
        const json opened = invoke("open-backdrop", {{"background", background}});
        ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
        // Far from the page's few words in its top corner.
        const int x = opened["value"]["x"].get<int>() + 380;
        const int y = opened["value"]["y"].get<int>() + 280;
        std::string seen;
        wait_until(
            [&] {
                auto display = capture_display();
                seen = display ? colour_at(*display, x, y) : display.error();
                return seen == expected;
            },
            std::chrono::seconds(10));
        EXPECT_EQ(seen, expected) << background.dump();
        ASSERT_EQ(invoke("close", {{"label", "backdrop"}}).value("ok", false), true);
        EXPECT_TRUE(wait_until([&] { return invoke("close", {{"label", "backdrop"}}).value("error", "") == "window backdrop not found"; },
                               std::chrono::seconds(10)));
    }
}

TEST_F(ShellWindow, HarnessSeesThePageClicksAndScreenshots) {
    auto clicked = session->click("#probe-button");
    ASSERT_TRUE(clicked) << clicked.error();
    EXPECT_TRUE(wait_for("window.__probe.clicked && window.__probe.clicked.clicked === true"));

    // The page's colour, once the window shows what the page painted (under a
    // loaded machine that comes a little after the page itself).
    const std::string page_colour = "31,138,112";

    std::string shot;
    std::string seen;
    wait_until(
        [&] {
            auto taken = session->screenshot();
            if (!taken) return false;
            shot = *taken;
            auto image = decode_png(shot);
            seen = image ? colour_at(shot, image->width - 20, image->height - 20) : image.error();
            return seen == page_colour;
        },
        std::chrono::seconds(10));
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(seen, page_colour);

    // The fallback: the whole display, with main's page where main is.
    const json origin = invoke("plugin:window|inner_position");
    ASSERT_EQ(origin["ok"], true) << origin.dump();
    const int x = origin["value"]["x"].get<int>() + 700;
    const int y = origin["value"]["y"].get<int>() + 500;
    std::string display;
    wait_until(
        [&] {
            auto captured = capture_display();
            if (!captured) {
                seen = captured.error();
                return false;
            }
            display = *captured;
            seen = colour_at(display, x, y);
            return seen == page_colour;
        },
        std::chrono::seconds(10));
    ASSERT_FALSE(display.empty()) << seen;
    EXPECT_EQ(seen, page_colour);
    auto whole = decode_png(display);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 1920);
    EXPECT_EQ(whole->height, 1080);

    // Kept for a person to look at.
    const auto folder = build_dir() / "probe-screenshots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "webdriver-main.png", std::ios::binary) << shot;
    std::ofstream(folder / "display.png", std::ios::binary) << display;
}

}  // namespace
}  // namespace pyrrox::testing
