/*
 * Drives the client's window the way a person would, through WebDriver for the page and through
 * the X display for native dialogs, then checks what the page, the files on disk and the simulated
 * machine show afterwards. Page scripts that record something keep it in properties of `window`,
 * so they are installed before the press they observe and read back later. Fatal assertions return
 * only from the method they stand in, so callers that must stop wrap the call in
 * ASSERT_NO_FATAL_FAILURE. `session` and `driver` are shared by nearly all methods and are gone
 * after follow_cache_clear_until_window_ends. A cache clear is followed in order: listen, answer
 * the question, follow the old window to its end, then look at the relaunched client. The free
 * functions at the end build the switches, nodes and service options the tests start from.
 */
#include "gui/window_scenario.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "foundation/diagnostic_endpoints.h"
#include "gui/manual_session_on_disk.h"
#include "gui/stage_timing.h"
#include "platform/known_folders.h"
#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

#include "services/account/session_store/credential_entries.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/webdriver_session.h"
#include "support/x_window.h"

namespace pyrrox::testing {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A text the page shows, kept at each change (window[key]): a notice goes
// after a few seconds, long before a wait gives up on what the press it
// answered should have done.
const char kKeepTexts[] = R"JS(
var css = arguments[0], key = arguments[1];
if (window[key]) return true;
var kept = window[key] = [];
var last = null;
new MutationObserver(function () {
  var element = document.querySelector(css);
  var text = element ? element.textContent.trim() : null;
  if (text && text !== last) kept.push(text);
  last = text;
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
return true;
)JS";
// Every notice the page shows from the first step on, for a failure's report.
const char kNoticesKept[] = "__noticesShown";

// The page's own timing marks (a press, its sending, its answer), in
// milliseconds since the page loaded: whether a press that changed nothing
// was made, sent or answered at all.
const char kPageMarks[] = R"JS(
var prefix = 'pyrrox:';
return performance.getEntriesByType('mark').filter(function (mark) {
  return mark.name.indexOf(prefix) === 0;
}).slice(-40).map(function (mark) {
  return mark.name.slice(prefix.length) + '@' + Math.round(mark.startTime);
}).join(' ');
)JS";

// The page's listener keeps each payload, and wakes a waiting read at once;
// a page that loaded anew listens again.
const std::string kCacheProgressListener = R"JS(
if (!window.__cacheProgress) {
  window.__cacheProgress = [];
  window.__PYRROX_IPC__.listen('cache-clear-progress', function (m) {
    window.__cacheProgress.push(m.payload);
    var wake = window.__cacheProgressWake;
    window.__cacheProgressWake = null;
    if (wake) wake();
  });
}
)JS";
// Reads and empties the list in one script, so a payload is handed out once. Built from
// kCacheProgressListener during static initialisation, which runs top to bottom within a file:
// this definition has to stay below the listener's, or it would join a string not constructed yet.
const std::string kTakeCacheProgress = kCacheProgressListener + "return window.__cacheProgress.splice(0);";
// What the page heard from the index given on, answered as soon as there is
// something (at most a second later): the answer leaves the page before the
// next payload comes, so little can still be on its way when the window's
// process ends. The page keeps every payload: an answer lost on its way (a
// read that failed on a loaded machine) loses nothing, the next read asks
// from the same index.
const std::string kAwaitCacheProgress = kCacheProgressListener + R"JS(
var from = arguments[0];
var done = arguments[arguments.length - 1];
if (from > window.__cacheProgress.length) from = 0;
var take = function () { done(window.__cacheProgress.slice(from)); };
if (window.__cacheProgress.length > from) { take(); } else {
  var timer = setTimeout(function () { window.__cacheProgressWake = null; take(); }, 1000);
  window.__cacheProgressWake = function () { clearTimeout(timer); take(); };
})JS";

// The title by which both the answer and the cancel find the native window, first to wait until it
// is mapped and later to see it gone.
constexpr const char* kCacheClearQuestion = "Clear cache and restart";

// The one-click run's steps as the page lists them.
const std::vector<std::string> kRunSteps = {"start",         "preflight",  "public-ip-before", "connect", "wait-connected",
                                            "runtime-after", "throughput", "public-ip-after",  "traffic", "recovery",
                                            "final-snapshot", "report",   "done"};

// Each change of a step's state, noted as the page makes it.
constexpr const char* kWatchSteps = R"JS(
window.__stepStates = [];
var note = function () {
  document.querySelectorAll('[data-section=full-run] [data-step]').forEach(function (e) {
    var entry = e.dataset.step + '=' + e.dataset.state;
    var last = window.__stepStates.filter(function (s) { return s.split('=')[0] === e.dataset.step; }).pop();
    if (last !== entry) window.__stepStates.push(entry);
  });
};
if (window.__stepWatch) window.__stepWatch.disconnect();
window.__stepWatch = new MutationObserver(note);
window.__stepWatch.observe(document.body, { subtree: true, childList: true, attributes: true });)JS";

// Notes (in window.__stoppedPaintedAt, wall-clock ms) the frame after the
// screen first offered the final report.
constexpr const char* kWatchStopped = R"JS(
window.__stoppedPaintedAt = null;
if (window.__stoppedWatch) window.__stoppedWatch.disconnect();
window.__stoppedWatch = new MutationObserver(function () {
  if (window.__stoppedPaintedAt !== null || document.querySelector('[data-action=open-manual-report]') === null) return;
  window.__stoppedPaintedAt = 0;
  window.__stoppedWatch.disconnect();
  requestAnimationFrame(function () { window.__stoppedPaintedAt = performance.timeOrigin + performance.now(); });
});
window.__stoppedWatch.observe(document.body, { subtree: true, childList: true, attributes: true });)JS";

// When `path` last changed, its content or its name; nothing when it is missing.
std::optional<std::int64_t> changed_wall_ms(const fs::path& path) {
    // The word `struct` is needed, since a function of the same name hides the type.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // The change time is used rather than the modification time because a rename moves it too, so
    // a file written under another name and then renamed counts from the rename. The seconds are
    // widened to 64 bits before the multiplication: 1,700 s and 250,000,000 ns give 1,700,250 ms.
    return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000 + status.st_ctim.tv_nsec / 1'000'000;
}

// The time of the first event `key` in the final event log `log`.
std::optional<std::int64_t> logged_at(const fs::path& log, const std::string& key) {
    // Events keep the order of the log, so the front one is the earliest written. A log without
    // the event gives nothing instead of a zero, and the figure printed from it stays empty rather
    // than wrong.
    const auto events = window_client::logged_events(log, key);
    if (events.empty()) return std::nullopt;
    return rfc3339_wall_ms(events.front().value("at", ""));
}

// The largest visible window of the process `pid` on the display.
std::optional<WindowOnDisplay> largest_window_of(int pid) {
    // xdotool ends with a failure code when no window matches, so a process that shows nothing yet
    // gives nullopt and the caller asks again.
    const auto found = run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, {});
    if (found.exit_code != 0) return std::nullopt;
    std::optional<WindowOnDisplay> largest;
    std::istringstream ids(found.out);
    for (std::string id; ids >> id;) {
        const auto shape = run_process("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, {});
        // A window can close between the search and this query; it is passed over and the others
        // still count.
        if (shape.exit_code != 0) continue;
        WindowOnDisplay window{id, true};
        std::istringstream lines(shape.out);
        for (std::string line; std::getline(lines, line);) {
            // The shell form gives one NAME=value a line. For "WIDTH=1280" the equals sign is at
            // 5, the name is "WIDTH" and the number is read from position 6, giving 1280. Names
            // other than the four below are parsed and dropped.
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string name = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (name == "X") window.x = value;
            if (name == "Y") window.y = value;
            if (name == "WIDTH") window.width = value;
            if (name == "HEIGHT") window.height = value;
        }
        // Compared by area, and only a strictly larger one replaces the choice, so of two equal
        // windows the first listed stays. Small helper windows of the same process lose to the
        // main one.
        if (!largest || window.width * window.height > largest->width * largest->height) largest = window;
    }
    return largest;
}

// Whether `window` in the display's `picture` shows the layout past the
// start-up gate: words in the sidebar's strip. Until then the scenes over the
// layout (the entry page's skeleton, the gate's and the boot's loading) are
// one colour there, their words in the middle, and an unpainted window is one
// colour throughout.
bool sidebar_painted(const PngImage& picture, const WindowOnDisplay& window) {
    // The strip runs from 2 to 13 percent of the width and from 9 to 40 percent of the height, cut
    // to the picture. A window of 1000 by 800 at (100, 50) gives x from 120 up to 230 and y from
    // 122 up to 370, the upper ends left out. The clamps keep picture.at inside the image when the
    // window hangs over the display's edge.
    const int left = std::max(window.x + window.width * 2 / 100, 0);
    const int right = std::min(window.x + window.width * 13 / 100, picture.width);
    const int top = std::max(window.y + window.height * 9 / 100, 0);
    const int bottom = std::min(window.y + window.height * 40 / 100, picture.height);
    // Started at the opposite extremes so that the first pixel sets both. If the strip is empty
    // the loops never run and the difference is 0 - 765, which reads as not painted.
    int darkest = 3 * 255, brightest = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const Pixel pixel = picture.at(x, y);
            const int sum = pixel.red + pixel.green + pixel.blue;
            darkest = std::min(darkest, sum);
            brightest = std::max(brightest, sum);
        }
    }
    // The limit is on the sum of the three channels. A grey of 20 sums to 60; against it a grey of
    // 36 (108) differs by exactly 48 and is not enough, while a grey of 37 (111) is. Slight
    // shading alone therefore does not pass for words.
    return brightest - darkest > 48;
}

// A snapshot to compare: run_full_diagnostics_to_its_end takes one before the press and one after,
// and what only the second holds was written by the run. A folder that does not exist yet is an
// empty snapshot, which is the normal state before the first report.
std::set<fs::path> report_files() {
    std::set<fs::path> found;
    std::error_code error;
    if (!fs::is_directory(diagnostics_report_folder(), error)) return found;
    for (const auto& entry : fs::directory_iterator(diagnostics_report_folder())) found.insert(entry.path());
    return found;
}

// Reads to the end of the stream instead of asking for a size first, which matters for the files
// under /proc: they report a size of zero. A file that cannot be opened gives an empty string, so
// callers can't tell missing from empty. Zero bytes in the content are kept.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Names the stage for later failures and sets up the notice recorder again. Within one page the
// second set-up finds its list and returns at once; after a page load the `window` property is
// gone, and the next step starts a new list.
void WindowScenario::step(const char* name) {
    current_step = name;
    // The old trace has to be gone before the new one is made. gtest keeps traces on a stack and a
    // ScopedTrace's end takes off the top one, so a plain assignment would push the new trace,
    // then destroy the old object and thereby remove the new entry.
    step_trace.reset();
    step_trace = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__, std::string("step: ") + name);
    std::cerr << "[ step ] " << name << "\n";
    // No window yet, or none any more: nothing to keep.
    if (session) (void)keep_texts_of("[data-scene=notice]", kNoticesKept);
}

// Says true both when the recorder was just installed and when it was there already. The key is
// the name of a `window` property, so two selectors need two keys: a second call with a used key
// changes nothing. Needs a live session.
bool WindowScenario::keep_texts_of(const std::string& css, const std::string& key) {
    auto kept = session->execute(kKeepTexts, json::array({css, key}));
    return kept && *kept == true;
}

// Gives a null value both when nothing was kept under the key and when the script could not be
// run, so a caller checks for an array before using it. The list is not emptied by the read.
json WindowScenario::texts_kept(const std::string& key) {
    auto kept = session->execute("return window[arguments[0]] || null;", json::array({key}));
    return kept ? *kept : json();
}

// Meant to be callable at any stage, also before the window exists or after it ended. The step's
// trace is dropped first because the message names the step itself and would otherwise carry it
// twice.
void WindowScenario::report_failure(const std::string& more) {
    step_trace.reset();
    std::string notices;
    if (session) {
        const json shown = texts_kept(kNoticesKept);
        if (shown.is_array()) notices = "\nthe notices shown since the steps began: " + shown.dump();
        // The marks tell where a press got lost: one that shows as made but not as sent stopped in
        // the page, one that was sent but not answered stopped behind it.
        if (auto marks = session->execute(kPageMarks); marks && marks->is_string()) {
            notices += "\nthe page's marks (ms since it loaded): " + marks->get<std::string>();
        }
    }
    ADD_FAILURE() << "the last step taken: " << current_step
                  << "\nthe notice shown: " << (session ? text_of("[data-scene=notice]") : "") << notices << more;
    // With a session the page itself is pictured; without one only the display can show what is
    // left on the screen.
    if (session) {
        shot("failed");
    } else {
        shot_display("failed");
    }
}

// Pictures the page only; a native dialog over it does not appear, which is what shot_display is
// for. The file is named by the test's prefix and `name`, and opening it truncates, so a repeated
// name within a test replaces the earlier picture.
void WindowScenario::shot(const std::string& name) {
    // Two frames painted first: WebDriver's picture is of what the view last painted.
    run_async("var done = arguments[arguments.length - 1];"
              "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 300); }); });");
    auto picture = session->screenshot();
    ASSERT_TRUE(picture) << picture.error();
    fs::create_directories(screenshot_dir());
    std::ofstream(screenshot_dir() / (screenshot_prefix() + name + ".png"), std::ios::binary) << *picture;
}

// Takes the whole display and needs no session, so it also serves for native questions and for
// windows no driver is attached to.
void WindowScenario::shot_display(const std::string& name) {
    auto display = capture_display();
    ASSERT_TRUE(display) << display.error();
    fs::create_directories(screenshot_dir());
    std::ofstream(screenshot_dir() / (screenshot_prefix() + name + ".png"), std::ios::binary) << *display;
}

namespace {

// Whether the display shows a page beyond a start-up scene. The loading scene
// (its spinner and line) and the recovery panel sit in the middle of a window
// of the page's background; a shown interface also paints its header and
// sidebar near the window's edges, lighter than that background even under a
// dialog's dimming. Two equal captures alone do not tell: a window that has
// not painted its interface yet keeps its spinner still.
bool shows_more_than_a_start_scene(const std::string& png) {
    // A capture that does not decode counts as a start scene, which only makes the wait in
    // shot_settled_display go on.
    auto image = decode_png(png);
    if (!image) return false;
    constexpr int kLighterThanTheBackground = 48;  // the page's background is at most 32 in each channel
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // Leaves out the middle half, where the start scenes draw. In a picture 1280 wide,
            // columns 320 to 959 are skipped, and 0 to 319 and 960 to 1279 are looked at.
            if (x >= image->width / 4 && x < image->width * 3 / 4) continue;
            const Pixel p = image->at(x, y);
            // The limit holds for the strongest single channel, unlike the sum in sidebar_painted:
            // (49, 0, 0) is enough, (48, 48, 48) is not.
            if (std::max({p.red, p.green, p.blue}) > kLighterThanTheBackground) return true;
        }
    }
    return false;
}

}  // namespace

// Waits for two equal captures in a row that show more than a start-up scene. The comparison is of
// the encoded pictures, so one changed pixel, such as a spinner's, starts the wait over.
void WindowScenario::shot_settled_display(const std::string& name) {
    std::string last;
    std::string now;
    const bool painted = wait_until(
        [&] {
            // Before the first round both are empty, so the first capture always differs from
            // `last` and at least two are taken. A failed capture leaves `now` empty, and the
            // round after it can't match either.
            last = std::move(now);
            auto picture = capture_display();
            now = picture ? *picture : std::string();
            return !now.empty() && now == last && shows_more_than_a_start_scene(now);
        },
        std::chrono::seconds(30));
    // Only a missing picture stops here. A picture that never settled is still written before the
    // expectation below fails, so the failure has something to look at.
    ASSERT_FALSE(now.empty()) << "the display could not be captured";
    fs::create_directories(screenshot_dir());
    std::ofstream(screenshot_dir() / (screenshot_prefix() + name + ".png"), std::ios::binary) << now;
    EXPECT_TRUE(painted) << "the window never showed more than its start-up scene: " << name;
}

// The page scales its content to the window with CSS zoom, and WebKit's
// WebDriver then aims its pointer by unscaled boxes and reports the element
// "not interactable"; the click is the element's own.
void WindowScenario::press(const std::string& css, const std::string& text) {
    // Finds and clicks in the same script, so the element can't be replaced by a redraw in
    // between. Hidden and disabled matches are passed over, and `text` is a substring of the
    // element's text, an empty one matching anything. Because the click is the element's own, it
    // works even under an overlay; use click when being reachable by the pointer is part of what
    // is tested.
    bool clicked = false;
    wait_until(
        [&] {
            clicked = run(R"JS(
var css = arguments[0], text = arguments[1];
var hit = Array.prototype.find.call(document.querySelectorAll(css), function (e) {
  return e.getClientRects().length > 0 && !e.disabled && (text === '' || e.textContent.indexOf(text) >= 0);
});
if (!hit) return false;
hit.scrollIntoView({ block: 'center' });
hit.click();
return true;)JS",
                          json::array({css, text})) == true;
            // The polling stops at the first round that clicked, so a button that toggles is not
            // pressed again.
            return clicked;
        },
        std::chrono::seconds(20));
    // A fatal failure returns from press alone: a caller without ASSERT_NO_FATAL_FAILURE goes on
    // to its next line.
    ASSERT_TRUE(clicked) << "nothing to click: " << css << " \"" << text << "\"";
}

// GTK puts "Yes" at the right end of the button row; it is clicked as a
// person clicks it once the dialog is mapped where it stays.
bool WindowScenario::answer_native_yes(const std::string& title) {
    // The button is aimed at by distance from the corner: 45 in from the side and 28 up from the
    // bottom. A dialog at (300, 200) of 400 by 150 is clicked at (655, 322), or at (345, 322) when
    // the interface runs right to left. Aiming before the dialog has come to rest would miss,
    // hence the wait for a stable place.
    auto find = [&] { return window_titled(title); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<WindowOnDisplay> shown;
        std::optional<WindowOnDisplay> previous;
        // Mapped, and at the same place on two reads a moment apart.
        const bool settled = wait_until(
            [&] {
                previous = shown;
                shown = find();
                return shown && shown->mapped && shown->width > 0 && previous && previous->mapped &&
                       previous->x == shown->x && previous->y == shown->y && previous->width == shown->width;
            },
            std::chrono::seconds(20));
        // On the first attempt no settled dialog means that it never came. On a later one a click
        // has already been made, and a dialog that took longer than the five seconds to close
        // counts as answered.
        if (!settled) return attempt > 0;  // gone after an earlier click
        // The dialog's buttons end at its far side in reading order: "Yes" last.
        click_on_display(right_to_left() ? shown->x + 45 : shown->x + shown->width - 45, shown->y + shown->height - 28);
        // A dialog still mapped after five seconds did not take the click, so it is looked for and
        // aimed at anew.
        if (wait_until([&] { auto now = find(); return !now || !now->mapped; }, std::chrono::seconds(5))) return true;
    }
    return false;
}

// The point of the element a person's pointer would hit: its middle, or else
// another spot of it the page shows on top. The page scales its content with
// CSS zoom: the point is looked for in the box as the view lays it out (the
// scaled one), and confirmed by what the page itself finds there.
constexpr const char* kPointerTarget = R"JS(
var css = arguments[0], text = arguments[1];
var hit = Array.prototype.find.call(document.querySelectorAll(css), function (e) {
  return e.getClientRects().length > 0 && !e.disabled && (text === '' || e.textContent.indexOf(text) >= 0);
});
if (!hit) return null;
hit.scrollIntoView({ block: 'center', inline: 'center' });
var zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;
var r = hit.getBoundingClientRect();
var top = null;
var spots = [[0.5, 0.5], [0.25, 0.5], [0.75, 0.5], [0.5, 0.25], [0.5, 0.75]];
for (var s = 0; s < spots.length; s++) {
  for (var scale of [1, zoom]) {
    var x = Math.round((r.left + r.width * spots[s][0]) * scale), y = Math.round((r.top + r.height * spots[s][1]) * scale);
    var at = document.elementFromPoint(x, y);
    if (at && (at === hit || hit.contains(at) || (hit.control && hit.control === at))) return { x: x, y: y };
    if (top === null && at) top = at;
  }
}
return { covered: top ? (top.tagName + '.' + top.className + ' [' + (top.closest('[data-scene]') || {}).dataset?.scene + ']') : 'nothing' };)JS";

// The service's notice comes when the account's data are in, over whatever
// the person is doing; a person closes it and goes on.
bool WindowScenario::close_notice_in_the_way() {
    // Runs the aiming script directly rather than through pointer_target, which calls this method
    // itself. No notice gives null and a covered button gives an object without "x"; either way
    // nothing is clicked and the result is false, so a caller knows that the page did not change.
    const json shown = run(kPointerTarget, json::array({"[data-scene=home-notice] button", ""}));
    if (!shown.is_object() || !shown.contains("x")) return false;
    auto closed = session->click_at(shown["x"].get<int>(), shown["y"].get<int>());
    return closed && wait_for("document.querySelector('[data-scene=home-notice]') === null", std::chrono::seconds(5));
}

// Sets `x` and `y` only on success, so callers have to stop on a fatal failure before using them.
// The script has three answers: null for no such element, a point, or what lies on top of the
// element.
void WindowScenario::pointer_target(const std::string& css, const std::string& text, int& x, int& y) {
    json target;
    wait_until(
        [&] {
            target = run(kPointerTarget, json::array({css, text}));
            if (target.is_object() && target.contains("x")) return true;
            // What covers the target is described by tag, class and enclosing scene, for instance
            // "DIV.card [home-notice]". Only that one notice is cleared out of the way; anything
            // else on top is left, and the wait ends in a failure naming it.
            if (target.is_object() && target.value("covered", "").find("[home-notice]") != std::string::npos)
                close_notice_in_the_way();
            // Also after closing the notice: the point is worked out afresh on the next round, as
            // the layout may have moved.
            return false;
        },
        std::chrono::seconds(20));
    // Two assertions to keep the causes apart: no visible, enabled element matched, or one matched
    // but something else would get the click.
    ASSERT_TRUE(target.is_object()) << "nothing to click: " << css << " \"" << text << "\"";
    ASSERT_TRUE(target.contains("x")) << css << " \"" << text << "\" is covered by " << target.value("covered", "");
    x = target["x"].get<int>();
    y = target["y"].get<int>();
}

// Aims, then clicks the real pointer at the point. Unlike press it fails when the element is
// covered. It does not check what the click did; the caller waits for the effect.
void WindowScenario::click(const std::string& css, const std::string& text) {
    int x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(pointer_target(css, text, x, y));
    auto clicked = session->click_at(x, y);
    ASSERT_TRUE(clicked) << clicked.error();
}

// Aims as click does but goes through click_at_leaving, for a button after which the page may
// answer no more, such as the one that closes the window to the tray.
void WindowScenario::click_leaving(const std::string& css, const std::string& text) {
    int x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(pointer_target(css, text, x, y));
    auto clicked = session->click_at_leaving(x, y);
    ASSERT_TRUE(clicked) << clicked.error();
}

// Replaces a field's content by key presses and checks that the field holds exactly `value`. A
// field that cuts or rewrites its input fails here, so a test of a length limit types through the
// session directly, as the sign-in test does with its 300 letters.
void WindowScenario::type_keys_into(const std::string& css, const std::string& value) {
    // The selector goes into the script as a JSON string, which escapes the quotes in selectors
    // such as the one type_into builds.
    const std::string focused = "document.activeElement === document.querySelector(" + json(css).dump() + ")";
    ASSERT_NO_FATAL_FAILURE(click(css));
    // A notice that came between the aim and the click took the click.
    if (!wait_for(focused, std::chrono::seconds(2)) && close_notice_in_the_way()) {
        // One more click, and only if a notice was really there and is now closed. If the focus is
        // missing for another reason, the assertion below reports it.
        ASSERT_NO_FATAL_FAILURE(click(css));
    }
    ASSERT_TRUE(wait_for(focused)) << "the click did not put the cursor in " << css;
    // Whatever the field held goes, key by key.
    const json held = run("return document.activeElement.value.length;");
    // Keys go to whatever has the focus, so the focus had to be confirmed before the first
    // Backspace. An empty field reports 0 and gets none.
    for (int i = 0; i < held.get<int>(); ++i) ASSERT_NO_FATAL_FAILURE(press_key(kKeyBackspace));
    auto typed = session->type_keys(value);
    ASSERT_TRUE(typed) << typed.error();
    json now;
    // Polled because the page handles the keys on its own time. The last value read is kept
    // outside the lambda so that the failure can show it.
    EXPECT_TRUE(wait_until(
        [&] { return (now = run("var e = document.querySelector(arguments[0]); return e ? e.value : null;", json::array({css}))) == value; },
        std::chrono::seconds(5)))
        << css << " holds " << now.dump() << " after typing " << json(value).dump();
}

// Addresses the field by its form name: "password" becomes a selector for the input with that
// name.
void WindowScenario::type_into(const std::string& name, const std::string& value) {
    ASSERT_NO_FATAL_FAILURE(type_keys_into("input[name=\"" + name + "\"]", value));
}

// Goes to the element that holds the focus, so the caller places the focus first, by a click or by
// typing into a field.
void WindowScenario::press_key(const std::string& key, const std::string& modifier) {
    auto pressed = session->press_key(key, modifier);
    ASSERT_TRUE(pressed) << pressed.error();
}

std::string WindowScenario::text_of(const std::string& css) {
    // Reads the first match only, also when it is hidden. The text is trimmed, so shows compares
    // without surrounding blanks.
    const json text = run("var e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                          json::array({css}));
    // The marker keeps a missing element apart from an empty one, which reads as "". It also makes
    // the failure messages that print this text say which selector found nothing.
    return text.is_string() ? text.get<std::string>() : std::string("<none: ") + css + ">";
}

::testing::AssertionResult WindowScenario::shows(const std::string& css, const std::string& text,
                                                 std::chrono::milliseconds limit) {
    // The whole text has to match, not a part of it. The result is returned rather than asserted,
    // so a caller chooses between EXPECT and ASSERT and can add its own message.
    std::string now;
    if (wait_until([&] { return (now = text_of(css)) == text; }, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << css << " reads \"" << now << "\", not \"" << text << "\"";
}

::testing::AssertionResult WindowScenario::shows_run_finished(std::chrono::milliseconds limit,
                                                             const std::string& language) {
    // Checks the page's closing words against the language file itself, so the test holds no copy
    // of them. The file is parsed without exceptions: a missing or broken one gives no object and
    // is reported as a missing catalogue.
    std::ifstream stream(source_dir() / "frontend/src/i18n/packs" / (language + ".json"));
    const json pack = json::parse(stream, nullptr, false);
    if (!pack.is_object()) return ::testing::AssertionFailure() << "no catalogue " << language;
    json now;
    const auto agrees = [&] {
        // Answers null until the closing line and the summary are both there and the section's
        // first button is enabled again; before that the run is still going.
        now = run("var s = document.querySelector('[data-section=full-run]');"
                  "var f = s && s.querySelector('[data-field=finished]');"
                  "var m = s && s.querySelector('[data-field=summary]');"
                  "return f && m && !s.querySelector('button').disabled ?"
                  " { finished: f.textContent, summary: m.dataset.summary } : null;");
        // The catalogue key is built from the summary the page carries: a summary "x" is looked up
        // as "diagnostics.finished.x". The fallback is a control character, not "", because an
        // absent key would otherwise agree with an empty closing line.
        return now.is_object() &&
               now.value("finished", "") == pack.value("diagnostics.finished." + now.value("summary", ""), "\x01");
    };
    if (wait_until(agrees, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the run's end reads " << now.dump() << ": " << text_of("[data-section=full-run]");
}

// Both halves are needed: the connect button has to exist and no start-up scene may be left, since
// the button alone could already be there under a scene.
void WindowScenario::wait_gate_passed() {
    ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null && "
                         "document.querySelector('[data-scene=boot-loading], [data-scene=startup-loading], "
                         "[data-scene=startup-recovery]') === null",
                         std::chrono::seconds(60)))
        << "the start-up gate did not pass to the home page: " << text_of("body");
}

void WindowScenario::close_home_notice() {
    // The notice may not come at all, so running out of the five seconds is no failure. With no
    // notice the call costs that whole wait.
    if (wait_for("document.querySelector('[data-scene=home-notice]') !== null", std::chrono::seconds(5))) {
        press("[data-scene=home-notice] button");
        EXPECT_TRUE(wait_for("document.querySelector('[data-scene=home-notice]') === null"));
    }
}

// The chip has to be pressed first to bring up the actions; press polls for its target, so no
// separate wait stands between the two.
void WindowScenario::open_sign_in() {
    press(".identity-chip");
    press(".identity-actions button");
    ASSERT_TRUE(wait_for("document.querySelector('input[name=\"identifier\"]') !== null"))
        << "the sign-in form did not open";
}

// Ends with the form sent, not with the person signed in: wait_signed_in follows. The policy press
// toggles the box, so the form has to come with it empty; called again on a form already ticked,
// it would untick it.
void WindowScenario::fill_sign_in(const FakeAccount& account) {
    ASSERT_NO_FATAL_FAILURE(type_into("identifier", account.email));
    ASSERT_NO_FATAL_FAILURE(type_into("password", account.password));
    press(".policy input");
    press(".auth-form button[type=submit]");
}

void WindowScenario::wait_signed_in(const std::string& username, const std::string& node_name) {
    // Fatal, because the name and the node below are on the page this waits for.
    ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)))
        << "the home page did not return after sign-in: " << text_of("main");
    EXPECT_TRUE(shows(".identity-name", username, std::chrono::seconds(20)));
    EXPECT_TRUE(shows(".node-chip", node_name));
    close_home_notice();
}

void WindowScenario::wait_intent_reached(const std::string& type) {
    json view;
    EXPECT_TRUE(wait_until(
        [&] {
            // `view` is not const, so reading an absent "activeNodeId" adds a null instead of
            // failing, and is_string then says no. The wait asks for both a node and the type, so
            // a type chosen without an active node does not pass.
            view = invoke("get_runtime_state").value("value", json::object());
            return view["activeNodeId"].is_string() && view.value("proxyType", "") == type;
        },
        std::chrono::seconds(20)))
        << view.dump().substr(0, 1000);
}

// Goes Home first, where the connect button is. That button toggles, so the client has to be
// connected when this is called. The expected words are English.
void WindowScenario::disconnect_until_settled(const MachinePicture& before, const std::string& executable) {
    press(".sidebar a[href='/']");
    press(".connect-button");
    // Fatal, so that leftovers are only looked for once the page reports the connection gone. The
    // machine may take longer to be clean than the page to say so, hence the second wait.
    ASSERT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(90)));
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues_left(before, executable)).empty(); }, std::chrono::seconds(60)))
        << describe_residues(left);
}

void WindowScenario::unlock_diagnostics() {
    press(".sidebar a[href='/about']");
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=version-line]') !== null"));
    // Ten taps are what it takes: after nine the page still announces one more. The sidebar's link
    // is the proof, as it is absent until the unlock.
    for (int tap = 0; tap < 10; ++tap) press("[data-action=version-line]");
    ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"))
        << "the taps did not unlock diagnostics: " << text_of("[data-scene=notice]");
    ASSERT_NO_FATAL_FAILURE(shot("unlocked"));
    press(".sidebar a[href='/diagnostics']");
    ASSERT_TRUE(wait_for("document.querySelector('[data-screen=diagnostics]') !== null"));
}

void WindowScenario::choose(const std::string& css, const std::string& value) {
    // Setting a select's value from a script fires no event, so a bubbling "change" is sent by
    // hand for the page to notice. The option is looked for first, because assigning an unknown
    // value would leave the select with nothing chosen. This is a single try: the list has to be
    // on the page and filled already.
    const json chosen = run(R"JS(
var select = document.querySelector(arguments[0]), want = arguments[1];
if (!select || select.disabled) return false;
if (!Array.prototype.some.call(select.options, function (o) { return o.value === want; })) return false;
select.value = want;
select.dispatchEvent(new Event('change', { bubbles: true }));
return select.value === want;)JS",
                            json::array({css, value}));
    ASSERT_EQ(chosen, true) << "no option " << value << " in " << css;
}

std::string WindowScenario::start_manual_recording() {
    press("[data-section=manual] button", "Start recording");
    EXPECT_TRUE(wait_for("document.querySelector('[data-action=case-begin]') !== null", std::chrono::seconds(60)))
        << "the screen shows: " << text_of("[data-section=manual]") << "; the notice: " << text_of("[data-scene=notice]");
    // The button only shows that recording began. The wait for a runtime.snapshot on disk makes
    // sure that the session has content before the test goes on; `recorded` keeps the last read
    // for the lines below.
    json recorded;
    EXPECT_TRUE(wait_until(
        [&] { return !window_client::events_of(recorded = window_client::session_on_disk(), "runtime.snapshot").empty(); },
        std::chrono::seconds(30)))
        << recorded.dump().substr(0, 2000);
    // Stays empty when the session could not be read. The function returns a value, so it can't
    // use fatal assertions: failures are noted and the caller gets "".
    const std::string report_id = recorded.is_object() ? recorded.value("reportId", "") : "";
    EXPECT_FALSE(report_id.empty()) << recorded.dump().substr(0, 2000);
    return report_id;
}

void WindowScenario::stop_manual_recording() {
    // Read before the stop is pressed: the names of the final files further down are built from
    // this id.
    const json recording = window_client::session_on_disk();
    const std::string report_id = recording.is_object() ? recording.value("reportId", "") : "";
    // Installed before the press, so that the first moment the report is offered can't be missed.
    // The click's time is taken after this, which keeps the script's own cost out of the figures.
    run(kWatchStopped);
    const auto clicked = wall_ms_now();
    press("[data-section=manual] button", "Stop recording");
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=open-manual-report]') !== null", std::chrono::seconds(90)))
        << "the screen shows: " << text_of("[data-section=manual]") << "; the notice: " << text_of("[data-scene=notice]");

    // The figures: the frame painted comes a moment after the element.
    wait_for("window.__stoppedPaintedAt > 0", std::chrono::seconds(5));
    // Null while no report is offered, 0 between the element's appearance and the next frame, then
    // the time in milliseconds. Only a value above 0 is taken as a figure.
    const json painted = run("return window.__stoppedPaintedAt;");
    const json timing = run(kPageTimingScript);
    // The endings are added to the text of the path instead of replacing an extension, so a dot
    // inside the id would not be cut off.
    const fs::path stem = diagnostics_report_folder() / ("pyrrox-manual-diagnostics-" + report_id);
    const fs::path log = fs::path(stem.string() + ".jsonl");
    // The stages are printed, not asserted: a time that could not be found is passed on as missing
    // and does not fail the test.
    StageFigures figures("manual stop");
    figures.at("click", clicked);
    figures.at("the click logged by the client", logged_at(log, "ui.manual.stop_clicked"));
    figures.at("manual.stop recorded", logged_at(log, "manual.stop"));
    figures.at("final .txt written", changed_wall_ms(stem.string() + ".txt"));
    figures.at("final .jsonl written", changed_wall_ms(log));
    figures.at("stop_manual_diagnostics answered", page_mark_wall_ms(timing, "answered:stop_manual_diagnostics"));
    figures.at("the page shows stopped (painted)",
               painted.is_number() && painted.get<double>() > 0 ? std::optional<std::int64_t>(painted.get<double>())
                                                                : std::nullopt);
    figures.print();
}

json WindowScenario::runtime_view() { return invoke("get_runtime_state").value("value", json::object()); }

// `label` is the words on the button, `type` the value the native side reports. The label is
// pasted into a quoted script string, so it may not contain a single quote.
void WindowScenario::choose_connection_type(const std::string& label, const std::string& type) {
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", label);
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('" +
                         label + "') >= 0"));
    press(".sidebar a[href='/']");
    // The page's pressed button is not enough. A connect that follows should start from the new
    // type, so the method returns only after the native side reports it or the wait has failed.
    EXPECT_TRUE(wait_until([&] { return runtime_view().value("proxyType", "") == type; }));
}

void WindowScenario::start_one_click_client(const FakeAccountService& service, const FakePublicServices& services,
                                            const std::string& signing) {
    // Each setting takes two entries, the switch and then its name=value, so the list has to be
    // extended in pairs. They point the client at the fake service and make it accept that
    // service's certificate root.
    std::vector<std::string> switches{"--test-setting", "service.endpoint=" + service.base_url(),
                                      "--test-setting", "service.root=" + service.ca_pem(),
                                      "--test-setting", "device.signing_constant=" + signing};
    const auto probes = one_click_switches(services);
    switches.insert(switches.end(), probes.begin(), probes.end());
    ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), switches));
    // The driver may be on another page at first. Waiting for a document to load only means
    // something once the client's own page is selected.
    auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
}

DiagnosticsRun WindowScenario::run_full_diagnostics_to_its_end(const std::string& name,
                                                              const std::function<void()>& while_running) {
    DiagnosticsRun seen;
    press(".sidebar a[href='/diagnostics']");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
    // Both the list of files and the step watch are taken before the press; either one taken later
    // could count what the run had already done as older.
    const auto files_before = report_files();
    run(kWatchSteps);
    const auto pressed = std::chrono::steady_clock::now();
    // The run's own button, first of its row, in whatever language the screen speaks.
    press("[data-section=full-run] .settings-choices button:first-child");
    bool running_kept = false;
    // Over once the run's button is back and the screen shows how it ended.
    constexpr const char* kEnded =
        "var s = document.querySelector('[data-section=full-run]');"
        "return !s.querySelector('button').disabled && s.querySelector('[data-step=done]') !== null &&"
        " (s.querySelector('.settings-error') !== null || s.querySelector('.settings-status') !== null);";
    const bool ended = wait_until(
        [&] {
            // Called on every round, the last one included, and so at least once. It has to hold
            // something callable, since calling an empty std::function throws.
            while_running();
            if (!running_kept &&
                run("return document.querySelector('[data-step][data-state=running]') !== null && "
                    "document.querySelector('[data-step][data-state=done]') !== null;") == true) {
                // One picture per run, at the first round that sees a running step beside a
                // finished one: that is the moment which shows the list following the run.
                shot(name + "-running");
                running_kept = true;
            }
            return run(kEnded) == true;
        },
        std::chrono::seconds(300));
    // Measured from just before the press to the round that saw the end, so it includes the
    // picture above and whatever while_running took.
    seen.waited_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
    // The watch is switched off in the same script that hands over its list, so no entry is added
    // behind the reader's back.
    seen.transitions = run("window.__stepWatch.disconnect(); return window.__stepStates;");
    EXPECT_TRUE(ended) << "the run did not end: " << text_of("[data-section=full-run]");
    EXPECT_TRUE(running_kept) << "no step was seen running beside a finished one: " << seen.transitions.dump();
    shot(name + "-completed");
    const json shown = run(R"JS(
var s = document.querySelector('[data-section=full-run]');
var summary = s.querySelector('[data-field=summary]');
var error = s.querySelector('.settings-error');
var reduced = s.querySelector('[data-field=reduced]');
var finished = s.querySelector('[data-field=finished]');
var states = {};
s.querySelectorAll('[data-step]').forEach(function (e) { states[e.dataset.step] = e.dataset.state; });
return { summary: summary ? summary.dataset.summary : '', summaryText: summary ? summary.textContent : '',
         error: error ? error.textContent : '', errorCause: error && error.dataset.cause ? error.dataset.cause : '',
         reducedCause: reduced ? reduced.dataset.cause : '', reducedText: reduced ? reduced.querySelector('p').textContent : '',
         finished: finished ? finished.textContent : '',
         buttons: s.querySelectorAll('.settings-choices button').length, states: states };)JS");
    seen.summary_shown = shown.value("summary", "");
    seen.summary_text = shown.value("summaryText", "");
    seen.error_shown = shown.value("error", "");
    seen.error_cause = shown.value("errorCause", "");
    seen.reduced_cause = shown.value("reducedCause", "");
    seen.reduced_text = shown.value("reducedText", "");
    seen.finished_text = shown.value("finished", "");
    // The row holds the run's own button, and a second one appears when there is a report to open.
    seen.open_offered = shown.value("buttons", 0) == 2;
    seen.final_states = shown.value("states", json::object());

    for (const auto& file : report_files()) {
        if (!files_before.contains(file)) seen.new_files.push_back(file);
    }
    // Each line of the log is parsed without exceptions, and lines that are no object are passed
    // over. If several carry the type "report" the last one stays. With none, `report` keeps its
    // initial value, which expect_steps_and_files checks before reading from it.
    for (const auto& file : seen.new_files) {
        if (file.extension() != ".jsonl") continue;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.value("type", "") == "report") seen.report = parsed["report"];
        }
    }
    return seen;
}

// For a run that is expected to succeed; one expected to end in an error uses
// run_full_diagnostics_to_its_end and judges the result itself. One second is enough here, because
// the run is already over.
DiagnosticsRun WindowScenario::run_full_diagnostics(const std::string& name, const std::function<void()>& while_running) {
    DiagnosticsRun seen = run_full_diagnostics_to_its_end(name, while_running);
    EXPECT_TRUE(shows_run_finished(std::chrono::seconds(1)));
    EXPECT_TRUE(seen.open_offered) << "no report to open: " << text_of("[data-section=full-run]");
    return seen;
}

void WindowScenario::expect_steps_and_files(const DiagnosticsRun& seen) {
    std::map<std::string, std::vector<std::string>> per_step;
    for (const auto& entry : seen.transitions) {
        // An entry "connect=running" goes under "connect" as "running", so the map holds for each
        // step its states in the order the page showed them.
        const std::string text = entry.get<std::string>();
        per_step[text.substr(0, text.find('='))].push_back(text.substr(text.find('=') + 1));
    }
    int seen_running = 0;
    for (const auto& name : kRunSteps) {
        SCOPED_TRACE(name);
        const auto& states = per_step[name];
        ASSERT_FALSE(states.empty()) << seen.transitions.dump();
        EXPECT_NE(states.back(), "pending") << seen.transitions.dump();
        EXPECT_NE(states.back(), "running") << seen.transitions.dump();
        // Adds one for a step that was seen running at least once, however often it was noted.
        seen_running += std::count(states.begin(), states.end(), "running") > 0;
        // pending, running, then a finished state: never back.
        const auto rank = [](const std::string& state) { return state == "pending" ? 0 : state == "running" ? 1 : 2; };
        // Neighbours are compared by rank. pending, running, done gives 0, 1, 2 and passes, and so
        // does pending straight to done; done followed by running gives 2 then 1 and fails.
        // Different finished states share rank 2.
        for (std::size_t i = 1; i < states.size(); ++i) EXPECT_LE(rank(states[i - 1]), rank(states[i])) << seen.transitions.dump();
    }
    // Not all steps are required to be seen running: a mutation observer is called after a batch
    // of changes, so a step that starts and ends within one batch shows only its end.
    EXPECT_GE(seen_running, 3) << "the list did not follow the events: " << seen.transitions.dump();
    EXPECT_EQ(per_step["done"].back(), "done") << seen.transitions.dump();
    int text_files = 0, line_files = 0;
    for (const auto& file : seen.new_files) {
        // The comparison adds 1 or 0. Exactly one of each kind is expected, so a run that wrote
        // its report twice fails as well.
        text_files += file.extension() == ".txt";
        line_files += file.extension() == ".jsonl";
    }
    EXPECT_EQ(text_files, 1) << diagnostics_report_folder();
    EXPECT_EQ(line_files, 1) << diagnostics_report_folder();
    ASSERT_TRUE(seen.report.is_object() && seen.report.contains("uploadReadyPayload")) << seen.report.dump().substr(0, 2000);
    // The answer names the run's own text report.
    const fs::path named = seen.report.value("reportPath", std::string());
    EXPECT_NE(std::find(seen.new_files.begin(), seen.new_files.end(), named), seen.new_files.end())
        << named << " is not one of the run's files in " << diagnostics_report_folder();
}

int WindowScenario::window_pid(const std::string& executable) const {
    for (int pid : driver->started_processes()) {
        std::error_code error;
        // A process may end while the list is walked. The error code then marks it as gone and the
        // search goes on.
        const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (error || exe != fs::path(executable)) continue;
        const std::string args = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        // The same executable also runs in other roles; this switch on the command line picks out
        // the window's process. The line's arguments are separated by zero bytes, which
        // std::string searches across.
        if (args.find("--test-automation") != std::string::npos) return pid;
    }
    return -1;
}

void WindowScenario::listen_for_cache_clear_progress() {
    // Does two things: it installs the listener and shows that nothing had been heard before the
    // clear starts.
    ASSERT_EQ(run(kTakeCacheProgress), json::array());
    // Holds the next credential deletion, so that the clear stays in that phase until the page has
    // told of it. The 600,000 ms are ten minutes, far beyond the 120 seconds
    // follow_cache_clear_until_window_ends waits, so the delay does not run out by itself in
    // between.
    auto hold = fault("CredDeleteW", platform::sim::FaultKind::Delay).next(1);
    hold.ms = 600000;  // until released
    inject_fault(hold);
    sign_out_held = true;
}

// The flag is lowered before the faults are cleared, which makes further calls do nothing. It may
// therefore be called from the middle of the follow and again at its end.
void WindowScenario::release_sign_out() {
    if (!sign_out_held) return;
    sign_out_held = false;
    EXPECT_TRUE(platform::sim::clear_faults("CredDeleteW"));
}

void WindowScenario::answer_cache_clear_question(bool also_program_routing) {
    std::optional<WindowOnDisplay> question;
    ASSERT_TRUE(wait_until([&] { return (question = window_titled(kCacheClearQuestion)) && question->mapped; },
                           std::chrono::seconds(20)))
        << "the question did not open";
    ASSERT_NO_FATAL_FAILURE(shot_display("cache-clear-question"));
    // Keep holds the focus as the default; the next link is "Also clear app
    // routing settings"; Return takes the focused one.
    EXPECT_EQ(run_process("/usr/bin/xdotool", {"windowfocus", "--sync", question->id}, {}).exit_code, 0);
    // The order of keys decides the answer: Return at once takes the default, Tab first moves on
    // by one link. The focus was given to the window explicitly, as the keys go to whatever window
    // holds it.
    if (also_program_routing) {
        EXPECT_EQ(run_process("/usr/bin/xdotool", {"key", "--clearmodifiers", "Tab"}, {}).exit_code, 0);
    }
    // Forgets the times of an earlier clear, so that the figures printed later belong to this one.
    // The start is noted before Return is sent, which counts the question's own closing as part of
    // the clear.
    cache_clear_seen = {};
    cache_clear_seen.confirmed = wall_ms_now();
    EXPECT_EQ(run_process("/usr/bin/xdotool", {"key", "--clearmodifiers", "Return"}, {}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { auto now = window_titled(kCacheClearQuestion); return !now || !now->mapped; }))
        << "the question did not take the answer";
}

// Leaves by Escape and touches none of the recorded times, since no clear begins.
void WindowScenario::cancel_cache_clear_question() {
    std::optional<WindowOnDisplay> question;
    ASSERT_TRUE(wait_until([&] { return (question = window_titled(kCacheClearQuestion)) && question->mapped; },
                           std::chrono::seconds(20)))
        << "the question did not open";
    EXPECT_EQ(run_process("/usr/bin/xdotool", {"windowfocus", "--sync", question->id}, {}).exit_code, 0);
    EXPECT_EQ(run_process("/usr/bin/xdotool", {"key", "--clearmodifiers", "Escape"}, {}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { auto now = window_titled(kCacheClearQuestion); return !now || !now->mapped; }))
        << "the question did not take the cancel";
}

// A read that fails while the process lives is tried again.
json WindowScenario::follow_cache_clear_until_window_ends(int pid) {
    const auto alive = [&] { return fs::exists("/proc/" + std::to_string(pid)); };
    json heard = json::array();
    bool panel_kept = false;
    const bool page_ended = wait_until(
        [&] {
            // The number of payloads held so far is the index to go on from. After hearing three,
            // the script is asked from 3 and answers with the fourth and later ones, or with an
            // empty list after about a second.
            auto read = session->execute_async(kAwaitCacheProgress, json::array({heard.size()}));
            // A failed read alone proves nothing, as the machine may just be slow. Only together
            // with a process that is gone does it end the wait.
            if (!read) return !alive();
            if (read->is_array()) heard.insert(heard.end(), read->begin(), read->end());
            // Now that the page has told of this phase, the held deletion may go on; without the
            // release the clear would stand still here.
            if (sign_out_held && read->dump().find("\"clearingLogin\"") != std::string::npos) release_sign_out();
            if (!panel_kept && !heard.empty()) {
                auto picture = session->screenshot();
                if (picture) {
                    // The folder is not created here; the picture taken in
                    // answer_cache_clear_question has done that.
                    std::ofstream(screenshot_dir() / (screenshot_prefix() + "cache-clear-progress.png"), std::ios::binary)
                        << *picture;
                    panel_kept = true;
                }
            }
            return false;
        },
        std::chrono::seconds(120));
    // Covers the case in which the phase was never heard: the deletion must not stay held while
    // the process is expected to end below.
    release_sign_out();
    EXPECT_TRUE(page_ended) << "the page still answers: " << heard.dump().substr(0, 2000);
    const bool ended = wait_until([&] { return !alive(); }, std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "the window's process did not end";
    if (ended) cache_clear_seen.old_window_gone = wall_ms_now();
    EXPECT_TRUE(panel_kept) << "the page heard no progress";
    // The session goes before the driver it speaks through. From here on the methods that use the
    // page can't be called; step and report_failure check for a session themselves.
    session.reset();
    driver.reset();
    return heard;
}

void WindowScenario::expect_cache_clear_phases_in_order(const json& heard, const std::vector<std::string>& required,
                                                        const std::vector<std::string>& path) {
    // The phases in revision order, as the sequence takes them.
    std::vector<std::pair<std::uint64_t, std::string>> phases;
    // A payload may be an object or a string holding JSON; both end up as a record. One that is
    // neither fails the test at once.
    for (const auto& payload : heard) {
        const json record = payload.is_string() ? json::parse(payload.get<std::string>(), nullptr, false) : payload;
        ASSERT_TRUE(record.is_object()) << payload.dump();
        phases.emplace_back(record.value("revision", std::uint64_t{0}), record.value("phase", ""));
    }
    // Sorted by revision because the order of arrival need not be the order of publication.
    std::sort(phases.begin(), phases.end());
    const std::vector<std::string> order = {"preparing",        "waitingDiagnostics", "inspecting",
                                            "waitingExistingHost", "recovering",      "clearingLogin",
                                            "clearingProgramRouting", "switchingProfile", "restartRequested"};
    std::size_t at = 0;
    std::vector<std::string> seen;
    for (const auto& [revision, phase] : phases) {
        const auto found = std::find(order.begin(), order.end(), phase);
        ASSERT_NE(found, order.end()) << "revision " << revision << ": " << phase << " in " << heard.dump();
        const auto index = static_cast<std::size_t>(found - order.begin());
        // Phases may be left out but not revisited. preparing, inspecting, clearingLogin has the
        // indices 0, 2, 5 and passes; a recovering (4) after that fails against 5.
        EXPECT_GE(index, at) << "revision " << revision << " went back to " << phase << " in " << heard.dump();
        at = std::max(at, index);
        // Several revisions in one phase become a single entry, so that the comparison with `path`
        // below goes phase by phase.
        if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    for (const auto& phase : required) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), phase), seen.end()) << phase << " never heard: " << heard.dump();
    }
    // Without a `path` only the order and the required phases are checked.
    if (path.empty() || seen.empty()) return;
    // The page may have begun to listen late, so the comparison starts at the first phase heard;
    // from there on no phase may be missing. With a path of preparing, inspecting, clearingLogin,
    // hearing the last two passes at offset 1, while hearing the first and the last fails at
    // inspecting. An early end is allowed, since the window goes away during the clear.
    const auto first = std::find(path.begin(), path.end(), seen.front());
    ASSERT_NE(first, path.end()) << seen.front() << " is not a phase of this clear: " << heard.dump();
    const auto offset = static_cast<std::size_t>(first - path.begin());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_LT(offset + i, path.size()) << seen[i] << " heard after the clear's last phase: " << heard.dump();
        EXPECT_EQ(seen[i], path[offset + i]) << "the page did not hear " << path[offset + i] << ": " << heard.dump();
    }
}

json WindowScenario::relaunched_client(int old_pid) {
    json successor;
    EXPECT_TRUE(wait_until(
        [&] {
            // Of the client's children, the runtime host and the clear's
            // elevated recovery are roles of their own, never the new client.
            for (const auto& record : machine.store("processes").value("processes", json::array())) {
                if (record.value("parent", 0) != old_pid) continue;
                const std::string arguments = record["arguments"].dump();
                if (arguments.find("--runtime-host") != std::string::npos) continue;
                if (arguments.find("--network-recovery") != std::string::npos) continue;
                if (record.value("image", "").find("pyrrox") == std::string::npos) continue;
                // Of several matching children the one created last is kept. On failure to find
                // any, the function returns null after noting it, so a caller checks for an
                // object.
                if (successor.is_object() && successor.value("creationTime", 0ull) > record.value("creationTime", 0ull)) {
                    continue;
                }
                successor = record;
            }
            return successor.is_object();
        },
        std::chrono::seconds(30)))
        << machine.store("processes").dump();
    return successor;
}

bool WindowScenario::relaunched_startup_ready(int pid, json& report) {
    const fs::path path = machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    return wait_until(
        [&] {
            // Its time first: what is read after it is at least as new.
            const auto written = written_after_start_of(path, pid);
            report = json::parse(read_file(path), nullptr, false);
            // Both "older than the process" and "can't tell" count as not yet written: a report
            // left by the earlier client also says "ready" and must not be taken for the new
            // one's.
            if (written != std::optional<bool>(true)) {
                // Wraps what was read, so that a caller printing `report` after a timeout sees
                // that it came from an earlier client.
                report = {{"writtenByTheRelaunchedClient", false}, {"read", report}};
                return false;
            }
            return report.is_object() && report.value("phase", "") == "ready";
        },
        std::chrono::seconds(60));
}

bool WindowScenario::watch_relaunched_window(int pid) {
    if (!wait_window_on_display(pid)) return false;
    cache_clear_seen.window_shown = wall_ms_now();
    std::optional<WindowOnDisplay> window;  // where it stays once found
    wait_until(
        [&] {
            // The geometry is asked for until it is found and then kept, which saves the xdotool
            // calls on later rounds and relies on the window not moving.
            if (!window && !(window = largest_window_of(pid))) return false;
            auto png = capture_display();
            // Taken right after the capture, so the time spent decoding and examining the picture
            // does not count as the client's.
            const auto seen_at = wall_ms_now();
            if (!png) return false;
            const auto picture = decode_png(*png);
            if (!picture || !sidebar_painted(*picture, *window)) return false;
            cache_clear_seen.page_painted = seen_at;
            return true;
        },
        std::chrono::seconds(60));
    // Tells only that the window came up. If the sidebar was never seen painted, page_painted is
    // not set here, and the missing figure is what shows it.
    return true;
}

void WindowScenario::print_cache_clear_stages(const json& heard, int pid) const {
    // Each phase at its first publication, in revision order.
    std::vector<std::tuple<std::uint64_t, std::string, std::string>> published;
    for (const auto& payload : heard) {
        const json record = payload.is_string() ? json::parse(payload.get<std::string>(), nullptr, false) : payload;
        // Passed over instead of failed: this method only prints, and the order of the phases is
        // checked elsewhere.
        if (!record.is_object()) continue;
        published.emplace_back(record.value("revision", std::uint64_t{0}), record.value("phase", ""),
                               record.value("updatedAt", ""));
    }
    std::sort(published.begin(), published.end());
    StageFigures figures("cache clear");
    figures.at("confirmed in the question", cache_clear_seen.confirmed);
    std::set<std::string> phases;
    for (const auto& [revision, phase, updated] : published) {
        // insert reports whether the phase was new. With revisions 3 and 4 both in "recovering",
        // only the time of revision 3 is printed, which works because the list was sorted first.
        if (phases.insert(phase).second) figures.at("phase " + phase + " published", rfc3339_wall_ms(updated));
    }
    figures.at("old window's process gone", cache_clear_seen.old_window_gone);
    figures.at("relaunched process started", process_start_wall_ms(pid));
    std::optional<std::int64_t> web_process;
    // The name is cut on purpose: Linux keeps 15 characters of a process name, one fewer than
    // WebKitWebProcess has. The earliest such child is taken.
    for (int child : child_processes_named(pid, "WebKitWebProces")) {
        const auto at = process_start_wall_ms(child);
        if (at && (!web_process || *at < *web_process)) web_process = at;
    }
    figures.at("relaunched web view process up", web_process);
    figures.at("relaunched window on the display", cache_clear_seen.window_shown);
    figures.at("relaunched page past the gate painted", cache_clear_seen.page_painted);
    figures.print();
}

// Asks the processes to end, gives them 30 seconds, then kills what is left. The expectation is
// not fatal, so the kill is sent even when the wait failed and no copy outlives the test.
void WindowScenario::end_every_copy(const fs::path& executable) {
    signal_machine_processes(machine, executable, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return machine_processes_running(machine, executable).empty(); },
                           std::chrono::seconds(30)));
    signal_machine_processes(machine, executable, SIGKILL);
}

void WindowScenario::expect_machine_settled(const MachinePicture& before, const std::string& executable) {
    // The waits come first because the leftovers are looked at only once, without polling. Checked
    // earlier, a host that is still closing down would be reported as left behind.
    EXPECT_TRUE(wait_until([] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
                           std::chrono::seconds(60)));
    EXPECT_TRUE(wait_until(
        [] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        std::chrono::seconds(60)));
    auto left = residues_left(before, executable);
    EXPECT_TRUE(left.empty()) << describe_residues(left);
}

std::vector<std::string> residues_left(const MachinePicture& before, const std::string& executable) {
    auto left = find_residues(before, {build_dir(), executable});
    // A host marker that could not be verified is not counted as something left; other findings
    // stay in the list.
    std::erase_if(left, [](const std::string& residue) { return residue.starts_with("runtime host marker: unverifiable("); });
    return left;
}

bool wait_window_on_display(int pid) {
    return wait_until(
        [&] {
            // Only visible windows count, so a window created but not yet shown keeps the wait
            // going.
            const auto found = run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, {});
            return found.exit_code == 0 && !found.out.empty();
        },
        std::chrono::seconds(60));
}

std::string requests_listed(const FakeAccountService& service) {
    std::string asked;
    for (const auto& request : service.requests()) asked += "\n  " + request.method + " " + request.path;
    return asked;
}

std::unique_ptr<V2rayPeer> start_node_peer(const TempDir& dir, const std::string& origin,
                                           const std::string& address) {
    // The host table sends the origin and the public services' names to this machine, so traffic
    // that leaves through the node still ends at the local fakes.
    V2rayOptions node;
    node.listen = address;
    return std::make_unique<V2rayPeer>(
        dir, node, nullptr,
        V2rayHosts{{origin, "127.0.0.1"},
                   {std::string(FakePublicServices::kSpeedTestHost), "127.0.0.1"},
                   {std::string(FakePublicServices::kIpv4EchoHost), "127.0.0.1"},
                   {std::string(FakePublicServices::kIpv6EchoHost), "127.0.0.1"}});
}

// Collects what must not turn up in logs or reports, each text with a name for the failure
// message. It covers the sessions issued up to the call, so it is asked for after the sign-ins it
// should cover.
std::vector<ForbiddenText> issued_secrets(const FakeAccountService& service) {
    std::vector<ForbiddenText> texts;
    for (const auto& issued : service.sessions()) {
        texts.push_back({"the " + issued.kind + " session's token", issued.token});
        texts.push_back({"the " + issued.kind + " session's auth data", issued.auth_data});
        if (issued.device_token) texts.push_back({"the device token", *issued.device_token});
    }
    return texts;
}

// The port is read from the running peer, so the peer has to be started first. `label` is put
// behind the # as it stands: one with blanks or special characters has to be encoded by the
// caller.
FakeNode node_on(const V2rayPeer& peer, const std::string& name, const std::string& label,
                 const std::string& address) {
    return {name,
            std::string("vless://") + V2rayPeer::kUuid + "@" + address + ":" + std::to_string(peer.port()) +
                "?type=tcp&security=none#" + label,
            {"free"}};
}

json stored_session() {
    auto entry = session_store::read_credential_entry(session_store::kServiceName, session_store::kSessionEntry);
    // Two ways of having none: the read failed, or it worked and there is no such entry. Both give
    // an empty object, as does a record that is not a JSON object.
    if (!entry || !*entry) return json::object();
    json record = json::parse(**entry, nullptr, false);
    return record.is_object() ? record : json::object();
}

namespace {

// "--test-setting" switches pointing each of `endpoints` at its place in
// `table`, and the table's throw-away root.
std::vector<std::string> endpoint_switches(const DiagnosticEndpoints& table, const std::string& root,
                                           std::initializer_list<DiagnosticEndpoint> endpoints) {
    std::vector<std::string> switches;
    for (auto endpoint : endpoints) {
        // Each endpoint adds a pair: the switch, then the prefix, the endpoint's name, an equals
        // sign and its address in `table`. The root follows once, since the table's servers share
        // it.
        switches.insert(switches.end(), {"--test-setting", std::string(kDiagnosticEndpointTestSettingPrefix) +
                                                               std::string(diagnostic_endpoint_name(endpoint)) + "=" +
                                                               table.url(endpoint)});
    }
    switches.insert(switches.end(), {"--test-setting", std::string(kDiagnosticRootTestSetting) + "=" + root});
    return switches;
}

}  // namespace

std::vector<std::string> self_test_switches(const FakePublicServices& services) {
    // The self test and the one-click run use different tables; an endpoint is looked up in the
    // table passed with it, so the two lists are not interchangeable.
    return endpoint_switches(services.self_test_endpoints(/*by_name=*/true), services.ca_pem(),
                             {DiagnosticEndpoint::SpeedTestServicePage, DiagnosticEndpoint::SpeedTestServiceApi,
                              DiagnosticEndpoint::ConnectivityTaobao, DiagnosticEndpoint::ConnectivityBing,
                              DiagnosticEndpoint::ConnectivityGithub, DiagnosticEndpoint::ConnectivityGoogle});
}

std::vector<std::string> one_click_switches(const FakePublicServices& services) {
    return endpoint_switches(services.probe_endpoints(/*by_name=*/true), services.ca_pem(),
                             {DiagnosticEndpoint::Ipv4EchoJson, DiagnosticEndpoint::Ipv4EchoIpPath,
                              DiagnosticEndpoint::Ipv4EchoText, DiagnosticEndpoint::Ipv6EchoJson,
                              DiagnosticEndpoint::Ipv6EchoText, DiagnosticEndpoint::SpeedTestDownload,
                              DiagnosticEndpoint::VideoConnectivity});
}

json one_click_input(const DiagnosticsRun& seen) {
    // Absent levels become empty objects, but `report` itself has to be an object, because value
    // throws on anything else. Call it after the report has been checked.
    return seen.report.value("uploadReadyPayload", json::object()).value("input", json::object());
}

fs::path diagnostics_report_folder() {
    return platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
}

// One adapter with the client's own prefix is enough. An unreadable state also answers false, so a
// single false does not prove that the adapter is gone.
bool tun_on_machine() {
    const auto network = platform::sim::read_network();
    if (!network) return false;  // read again on the next round
    for (const auto& adapter : (*network)["adapters"]) {
        if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) return true;
    }
    return false;
}

std::vector<fs::path> self_test_result_files(const TempMachine& machine) {
    std::vector<fs::path> found;
    const auto logs = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    // No log folder means no self test has written anything yet, and iterating over a missing
    // folder would throw.
    if (!fs::exists(logs)) return found;
    for (const auto& entry : fs::directory_iterator(logs)) {
        if (entry.path().filename().string().starts_with("proxy-only-selftest-result-")) found.push_back(entry.path());
    }
    return found;
}

FakeAccountServiceOptions demo_service_options() {
    const auto demo_file = [](const std::string& name) {
        std::string text = read_file(build_dir() / "demo-service" / name);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    };
    const std::string url = demo_file("service-url");  // "https://127.0.0.1:<port>/"
    FakeAccountServiceOptions options;
    // demo_file strips the line ends at the end of a file, which the address and the constant
    // need; a certificate or key gets exactly one back, as PEM text ends with a line end.
    options.certificates = TestCertificates{demo_file("ca.pem") + "\n", demo_file("server-cert.pem") + "\n",
                                            demo_file("server-key.pem") + "\n"};
    // The last colon is the one before the port, the scheme having one of its own. stoi stops at
    // the closing slash, so "8443/" gives 8443. It throws when the file is missing and the text is
    // empty, so the demo service's files have to be there first.
    options.port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    options.device_signing_constant = demo_file("signing-constant");
    options.accounts = {kDemoAccount};
    return options;
}

fs::path demo_executable() { return build_dir() / "pyrrox-demo"; }

}  // namespace pyrrox::testing
