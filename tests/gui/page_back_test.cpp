// A page that comes back during a one-click run, in English, German and
// Arabic: connected in proxy mode, Diagnostics unlocked with ten taps, "Run
// full diagnostics" pressed and the run held at its report's request to the
// account service; the window's web process ended then. The page comes back
// on Diagnostics with its sidebar entry marked, showing the run under way;
// nothing on it, its toasts and its header chip included, ever shows a native
// code, from the end of the web process to the run's end; Home says of the
// connection what it said before. Every step leaves its screenshot in
// <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "gui/language_window_test.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// The address the report's API section asks directly, every proxy off.
constexpr const char* kReportAsks = "/";
constexpr const char* kNodeList = "/miniapi/client/appSubscribe";

// From now on every native code the page shows (a word of lower-case letters
// joined by "_", as the native side names its refusals), wherever it shows,
// lands in window.__codesShown; what shows now is looked at first.
constexpr const char* kWatchCodes = R"JS(
window.__codesShown = window.__codesShown || [];
var look = function () {
  var found = (document.body ? document.body.innerText : '').match(/\b[a-z]+(?:_[a-z]+)+\b/g) || [];
  found.forEach(function (code) { if (window.__codesShown.indexOf(code) < 0) window.__codesShown.push(code); });
};
look();
new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
return true;)JS";

class PageBack : public LanguageWindowTest {
protected:
    std::string screenshot_prefix() const override { return "page-back-" + code() + "-"; }

    void TearDown() override {
        // A held answer never outlives the test's window.
        service->release_held();
        LanguageWindowTest::TearDown();
    }

    json codes_shown() { return run("return window.__codesShown || null;"); }

    // What Home says of the connection: the phase, the button's lines, the type.
    std::string home_says() {
        press(".sidebar a[href='/']");
        EXPECT_TRUE(wait_for("document.querySelector('.status-phase') !== null"));
        return text_of(".status-card") + " | " + text_of(".connect-button");
    }

    bool stands_on(const std::string& path) {
        return run("return window.location.pathname === arguments[0] &&"
                   " Array.prototype.map.call(document.querySelectorAll('.sidebar a[aria-current=page]'),"
                   "   function (a) { return a.getAttribute('href'); }).join() === arguments[0];",
                   json::array({path})) == true;
    }

    void walk() {
        step("start-up, the node chosen, connected in proxy mode");
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        choose_type_and_node("proxy");
        click(".connect-button");
        ASSERT_TRUE(shows(".status-phase", text()("runtime.phase.connected"), std::chrono::seconds(90)))
            << "the notice shown: " << text_of("[data-scene=notice]");

        step("diagnostics unlocked, the run pressed and held at its report");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        FakeScript held;
        held.hold = true;
        service->script(kReportAsks, held);
        click("[data-section=full-run] button", text()("diagnostics.run"));
        ASSERT_TRUE(service->wait_held(1, std::chrono::seconds(240))) << "the run never asked the service directly";
        const std::string before = home_says();
        EXPECT_NE(before.find(text()("home.diagnosticsConnection")), std::string::npos) << before;
        ASSERT_NO_FATAL_FAILURE(shot("home-during-run"));
        press(".sidebar a[href='/diagnostics']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
        ASSERT_NO_FATAL_FAILURE(shot("during-run"));

        step("the web process ends mid-run: the page comes back where the person was");
        ASSERT_NO_FATAL_FAILURE(end_web_process_until_page_back());
        ASSERT_EQ(run(kWatchCodes), true);
        ASSERT_NO_FATAL_FAILURE(shot("back-during-run"));
        EXPECT_TRUE(wait_until([&] { return stands_on("/diagnostics"); }))
            << "the page came back on " << run("return window.location.pathname;").dump() << " with "
            << run("return Array.prototype.map.call(document.querySelectorAll('.sidebar a[aria-current=page]'),"
                   " function (a) { return a.getAttribute('href'); });")
                   .dump()
            << " marked";
        const std::string run_button = "document.querySelector('[data-section=full-run] button')";
        EXPECT_TRUE(wait_for(run_button + " !== null && " + run_button + ".disabled && " + run_button +
                             ".textContent === " + json(text()("diagnostics.running")).dump()))
            << text_of("main");
        // The page's start reached the node list (the service asked for it
        // again) while the run still held the node selection.
        EXPECT_TRUE(wait_until([&] { return service->requests_to(kNodeList).size() >= 2; }, std::chrono::seconds(60)))
            << "the page back never asked for the node list";
        // The list's commit follows its answer at once; a toast of it stays 4 s.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(run("return " + run_button + ".disabled;"), true) << "the run ended before the page's node list came";
        ASSERT_NO_FATAL_FAILURE(shot("back-on-its-screen"));
        EXPECT_EQ(home_says(), before) << "Home before the page came back: " << before;
        ASSERT_NO_FATAL_FAILURE(shot("home-back-during-run"));

        step("the run ends: its result on its screen, no code shown throughout");
        service->release_held();
        press(".sidebar a[href='/diagnostics']");
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run] [data-field=finished]') !== null && !" +
                                 run_button + ".disabled",
                             std::chrono::seconds(120)))
            << text_of("[data-section=full-run]");
        ASSERT_NO_FATAL_FAILURE(shot("back-run-ended"));
        press(".identity-chip");
        ASSERT_NO_FATAL_FAILURE(shot("identity-menu"));
        press(".identity-chip");
        EXPECT_EQ(codes_shown(), json::array()) << "native codes on the page";

        step("disconnect");
        press(".sidebar a[href='/']");
        click(".connect-button");
        EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(60)));

        step("a run begun from Off, held at its report: Home says the same of its connection before and after");
        service->hold_again();
        service->script(kReportAsks, held);
        press(".sidebar a[href='/diagnostics']");
        click("[data-section=full-run] button", text()("diagnostics.run"));
        ASSERT_TRUE(service->wait_held(1, std::chrono::seconds(240))) << "the run never asked the service directly";
        const std::string from_off = home_says();
        ASSERT_NO_FATAL_FAILURE(shot("home-during-run-from-off"));
        ASSERT_NO_FATAL_FAILURE(end_web_process_until_page_back());
        ASSERT_EQ(run(kWatchCodes), true);
        EXPECT_TRUE(wait_until([&] { return service->requests_to(kNodeList).size() >= 3; }, std::chrono::seconds(60)))
            << "the page back never asked for the node list";
        EXPECT_EQ(home_says(), from_off) << "Home before the page came back: " << from_off;
        ASSERT_NO_FATAL_FAILURE(shot("home-back-during-run-from-off"));
        service->release_held();
        press(".sidebar a[href='/diagnostics']");
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run] [data-field=finished]') !== null && !" +
                                 run_button + ".disabled",
                             std::chrono::seconds(120)))
            << text_of("[data-section=full-run]");
        press(".sidebar a[href='/']");
        EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(60)));
        EXPECT_EQ(codes_shown(), json::array()) << "native codes on the page";
        end_every_copy(pyrrox_executable());
    }
};

class PageBackInEnglish : public PageBack {
protected:
    std::string code() const override { return "en"; }
};

class PageBackInGerman : public PageBack {
protected:
    std::string ui_language() const override { return "de-DE"; }
    std::string code() const override { return "de"; }
};

class PageBackInArabic : public PageBack {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
};

TEST_F(PageBackInEnglish, ItStandsWhereThePersonWasShowsTheRunAndNoCode) { walk(); }
TEST_F(PageBackInGerman, ItStandsWhereThePersonWasShowsTheRunAndNoCode) { walk(); }
TEST_F(PageBackInArabic, ItStandsWhereThePersonWasShowsTheRunAndNoCode) { walk(); }

}  // namespace
}  // namespace pyrrox::testing
