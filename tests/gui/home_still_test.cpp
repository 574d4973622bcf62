// Home holds still while a connection is made, in German and Arabic: a TUN
// connect pressed and held by the machine before its kernel starts, then a
// second click while it is held (which Home answers with its wait line); the
// window's pictures during the connect and once connected compared row by row
// down the cards' edge: every card row lies where it lies once connected, and
// the page's own measurement of the cards at every change of the connect
// agrees. A toast shown on Home covers no text of the screen. Every step
// leaves its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "gui/language_window_test.h"
#include "platform/sim/faults.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/webdriver_session.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// From now on the tops of the cards below the circle, in CSS pixels, each
// time the page changes while a change is under way on Home:
// window.__cardTops holds every distinct list seen.
constexpr const char* kWatchCards = R"JS(
window.__cardTops = [];
var tops = function () {
  return Array.prototype.map.call(document.querySelectorAll('main.home > .card, main.home > .home-row'),
    function (e) { return Math.round(e.getBoundingClientRect().top * 10) / 10; }).join(' ');
};
new MutationObserver(function () {
  if (!document.querySelector('.home-connect[data-busy]')) return;
  var now = tops();
  if (window.__cardTops.indexOf(now) < 0) window.__cardTops.push(now);
}).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
return tops();)JS";

// The column of the window's picture just inside the status card's edge
// (device pixels: the page scales its content), and the rows from the status
// card's top to the window's bottom.
constexpr const char* kCardEdge = R"JS(
var zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;
var card = document.querySelector('.status-card').getBoundingClientRect();
var rtl = document.documentElement.dir === 'rtl';
return { x: Math.round((rtl ? card.right - 3 : card.left + 3) * zoom), top: Math.max(0, Math.floor(card.top * zoom) - 24),
         zoom: zoom };)JS";

// Every text of the screen that the toast lies over, where the screen shows
// it (what its scrolling pane hides does not count): "<text>" for each.
constexpr const char* kTextUnderToast = R"JS(
var toast = document.querySelector('[data-scene=notice]');
if (!toast) return null;
var t = toast.getBoundingClientRect();
var pane = document.querySelector('.layout-content').getBoundingClientRect();
var out = [];
var walker = document.createTreeWalker(document.querySelector('.layout-content'), NodeFilter.SHOW_TEXT);
for (var node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.textContent.trim()) continue;
  var range = document.createRange();
  range.selectNodeContents(node);
  Array.prototype.forEach.call(range.getClientRects(), function (r) {
    var top = Math.max(r.top, pane.top), bottom = Math.min(r.bottom, pane.bottom);
    if (bottom <= top) return;
    if (r.left < t.right && t.left < r.right && top < t.bottom && t.top < bottom && out.indexOf(node.textContent) < 0)
      out.push(node.textContent.trim());
  });
}
return out;)JS";

// The screen scrolled until a text of Home's lowest row lies at the toast's
// height where the toast spans it: the text, or null when no text of that row
// lies beside the toast's span.
constexpr const char* kScrollATextToTheToast = R"JS(
var toast = document.querySelector('[data-scene=notice]').getBoundingClientRect();
var pane = document.querySelector('.layout-content');
var text = Array.prototype.find.call(document.querySelectorAll('main.home .home-row strong'), function (e) {
  var r = e.getBoundingClientRect();
  return r.left < toast.right && toast.left < r.right;
});
if (!text) return null;
var r = text.getBoundingClientRect();
pane.scrollTop += (r.top + r.bottom) / 2 - (toast.top + toast.bottom) / 2;
return text.textContent;)JS";

// A connect held by the machine where it writes its kernel's configuration,
// before the kernel starts (no wait of the kernel's runs yet), until released
// or until the hold goes: the pictures of the connect are taken while it is
// surely under way, however slow the machine.
class HeldConnect {
public:
    HeldConnect() {
        auto config = app_paths::kernel_config_file(false);
        if (!config) throw std::runtime_error(config.error());
        auto hold = fault("MoveFileExW", platform::sim::FaultKind::Delay, 0, config->lexically_normal().string());
        hold.ms = 600000;  // until released
        inject_fault(hold.next(1));
    }
    HeldConnect(const HeldConnect&) = delete;
    HeldConnect& operator=(const HeldConnect&) = delete;
    ~HeldConnect() { release(); }

    // Whether the connect has come to the hold.
    static bool reached() { return calls_seen("MoveFileExW") > 0; }
    void release() {
        if (released_) return;
        released_ = true;
        EXPECT_TRUE(platform::sim::clear_faults(std::string("MoveFileExW")));
    }

private:
    bool released_ = false;
};

class HomeStill : public LanguageWindowTest {
protected:
    std::string screenshot_prefix() const override { return "home-still-" + code() + "-"; }

    // Whether each row of column `x` from `top` on shows a card or the screen
    // behind it (the colour of the first row, between the circle and the
    // cards): one letter a row. The overlay's dim while a change runs darkens
    // both alike.
    static std::string card_rows(const PngImage& image, int x, int top) {
        std::string rows;
        if (x < 0 || x >= image.width || top < 0 || top >= image.height) return rows;
        const Pixel screen = image.at(x, top);
        for (int y = top; y < image.height; ++y) {
            const Pixel p = image.at(x, y);
            rows += p.red == screen.red && p.green == screen.green && p.blue == screen.blue ? '.' : 'c';
        }
        return rows;
    }

    // The window's picture once it painted what the page shows now (WebDriver's
    // picture is of the frame last painted): two frames and a moment first.
    PngImage picture(const std::string& name) {
        run_async("var done = arguments[arguments.length - 1];"
                  "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 100); }); });");
        auto png = session->screenshot();
        EXPECT_TRUE(png) << png.error();
        if (!png) return {};
        std::filesystem::create_directories(screenshot_dir());
        std::ofstream(screenshot_dir() / (screenshot_prefix() + name + ".png"), std::ios::binary) << *png;
        auto image = decode_png(*png);
        EXPECT_TRUE(image) << image.error();
        return image ? *image : PngImage{};
    }

    void walk() {
        step("start-up, TUN chosen, the node chosen");
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        choose_type_and_node("tun");

        step("a toast on Home covers no text");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        press(".sidebar a[href='/']");
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null"));
        ASSERT_TRUE(run(kScrollATextToTheToast).is_string()) << "no text of Home lies beside the toast";
        const json under = run(kTextUnderToast);
        ASSERT_TRUE(under.is_array()) << "the unlock's toast went before Home showed";
        EXPECT_EQ(under, json::array()) << "the toast lies over these texts";
        ASSERT_NO_FATAL_FAILURE(shot("toast-on-home"));
        run("document.querySelector('.layout-content').scrollTop = 0;");
        press("[data-scene=notice] .toast-close");
        ASSERT_TRUE(wait_for("document.querySelector('[data-scene=notice]') === null"));

        step("connect, held before its kernel starts, and a second click while it is held: the cards hold still");
        const json idle_tops = run(kWatchCards);
        const json edge = run(kCardEdge);
        HeldConnect held;
        click(".connect-button");
        ASSERT_TRUE(wait_for("document.querySelector('.home-connect[data-busy]') !== null", std::chrono::seconds(20)))
            << "the connect was never seen under way";
        ASSERT_TRUE(wait_until([] { return HeldConnect::reached(); }, std::chrono::seconds(60)))
            << "the connect never came to the write of its kernel's configuration; the page shows "
            << text_of(".status-phase");
        const PngImage connecting = picture("connecting");
        ASSERT_EQ(run("return document.querySelector('.home-connect[data-busy]') !== null;"), true)
            << "the held connect is no longer shown under way: " << text_of(".status-phase");
        // The second click lands on what covers the screen while the change runs.
        click_on_display_at_page(".traffic-card");
        const std::string wait_line =
            "Array.prototype.some.call(document.querySelectorAll('.home-switching p'), function (p) {"
            "  return p.textContent === " + json(text()("switching.wait")).dump() + "; })";
        ASSERT_TRUE(wait_for(wait_line)) << "the second click brought no wait line under the circle";
        const PngImage connecting_again = picture("connecting-second-click");
        ASSERT_EQ(run("return " + wait_line + ";"), true) << "the wait line went while the connect was held";
        held.release();
        ASSERT_TRUE(shows(".status-phase", text()("runtime.phase.connected"), std::chrono::seconds(90)))
            << "the notice shown: " << text_of("[data-scene=notice]");
        ASSERT_TRUE(wait_for("document.querySelector('.home-connect[data-busy]') === null"));
        const PngImage connected = picture("connected");

        const int x = edge.value("x", 0);
        const int top = edge.value("top", 0);
        ASSERT_GT(connected.width, x);
        const std::string connected_rows = card_rows(connected, x, top);
        ASSERT_NE(connected_rows.find('c'), std::string::npos) << "no card found at column " << x;
        EXPECT_EQ(card_rows(connecting, x, top), connected_rows) << "the cards moved while connecting (column " << x << ")";
        EXPECT_EQ(card_rows(connecting_again, x, top), connected_rows)
            << "the cards moved when the second click's line came (column " << x << ")";
        const json seen = run("return window.__cardTops;");
        EXPECT_EQ(seen, json::array({idle_tops})) << "the cards' tops while connecting; before: " << idle_tops.dump();

        step("disconnect");
        click(".connect-button");
        EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(60)));
        end_every_copy(pyrrox_executable());
    }

    // A click with the pointer in the middle of the element `css` as the page
    // lays it out, wherever something covers it.
    void click_on_display_at_page(const std::string& css) {
        const json point = run(
            "var zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;"
            "var e = document.querySelector(arguments[0]); var r = e.getBoundingClientRect();"
            "for (var scale of [1, zoom]) {"
            "  var x = Math.round((r.left + r.width / 2) * scale), y = Math.round((r.top + r.height / 2) * scale);"
            "  var at = document.elementFromPoint(x, y);"
            "  if (at && (e.contains(at) || at.closest('[data-scene=switching]'))) return { x: x, y: y };"
            "}"
            "return {};",
            json::array({css}));
        ASSERT_TRUE(point.contains("x")) << css << " is nowhere under the pointer";
        auto clicked = session->click_at(point.value("x", 0), point.value("y", 0));
        ASSERT_TRUE(clicked) << clicked.error();
    }
};

class HomeStillInGerman : public HomeStill {
protected:
    std::string ui_language() const override { return "de-DE"; }
    std::string code() const override { return "de"; }
};

class HomeStillInArabic : public HomeStill {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
};

TEST_F(HomeStillInGerman, TheCardsHoldStillWhileConnectingAndAToastCoversNoText) { walk(); }
TEST_F(HomeStillInArabic, TheCardsHoldStillWhileConnectingAndAToastCoversNoText) { walk(); }

}  // namespace
}  // namespace pyrrox::testing
