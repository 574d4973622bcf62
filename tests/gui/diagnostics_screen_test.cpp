// The Diagnostics screen as a person meets it, in German and in Arabic, on an
// account without nodes (the device's own session): a recording begun
// through the page's bridge while Home is shown is on the manual card, with
// its stop, once the screen opens, and its end through the bridge shows
// there too while the screen stays open (the card offers its start again);
// a start pressed while a one-click run begun through the bridge holds the
// operation gate (its report's request to the account service held by the
// test) is refused in the person's words, never in the system's English;
// the window's web process ended during that run, the page comes back on
// Home reading the state afresh: the screen is still offered and shows the
// run under way, then its end once it wrote its report, and again after the
// web process ends once more; a
// run pressed on the screen fails its connect (no node) and every step's
// status stays inside its cell. Every step leaves its screenshot in
// <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gui/language_window_test.h"
#include "support/fake_account_service.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// The address the report's API section asks directly, every proxy off.
constexpr const char* kDirectlyAskedRoot = "/";

// A command sent through the page's bridge, not from the card: its answer as
// {ok, value} or {ok: false, error}.
constexpr const char* kThroughTheBridge = R"JS(
var done = arguments[arguments.length - 1];
window.__PYRROX_IPC__.invoke(arguments[0], arguments[1]).then(
  function (value) { done({ ok: true, value: value === undefined ? null : value }); },
  function (error) { done({ ok: false, error: String(error && error.message ? error.message : error) }); });
)JS";

// A one-click run through the page's bridge, left running: its end lands in
// window.__bridgeRun.
constexpr const char* kRunThroughTheBridge = R"JS(
window.__bridgeRun = null;
window.__PYRROX_IPC__.invoke('run_full_diagnostics', { options: { scope: 'full', redaction: 'default',
    allowTemporaryConnection: true, timeoutSeconds: 90, mediaAbTest: true, targetNodeName: null } }).then(
  function () { window.__bridgeRun = 'ended'; }, function (error) { window.__bridgeRun = 'failed: ' + String(error); });
return true;
)JS";

// Each step's cell whose name or status runs out of it: "<step>: <text>
// <overflow in px>" (nothing when every text stays inside its cell).
constexpr const char* kCellsOverflowing = R"JS(
var out = [];
document.querySelectorAll('[data-section=full-run] .steps li').forEach(function (cell) {
  var box = cell.getBoundingClientRect();
  var style = getComputedStyle(cell);
  // The content area's own scale shrinks the drawn boxes, not the computed padding.
  var scale = box.width / cell.offsetWidth;
  var left = box.left + parseFloat(style.paddingLeft) * scale;
  var right = box.right - parseFloat(style.paddingRight) * scale;
  if (cell.scrollWidth > cell.clientWidth) out.push(cell.dataset.step + ': scrolls by ' + (cell.scrollWidth - cell.clientWidth));
  cell.querySelectorAll('span').forEach(function (span) {
    var range = document.createRange();
    range.selectNodeContents(span);
    var text = range.getBoundingClientRect();
    if (span.scrollWidth > span.clientWidth) out.push(cell.dataset.step + ': ' + span.textContent + ' scrolls');
    if (text.left < left - 0.5 || text.right > right + 0.5) {
      out.push(cell.dataset.step + ': ' + span.textContent + ' ' + Math.max(left - text.left, text.right - right).toFixed(1));
    }
  });
});
return out;
)JS";

class DiagnosticsScreen : public LanguageWindowTest {
protected:
    bool with_nodes() const override { return false; }
    std::string screenshot_prefix() const override { return "diagnostics-screen-" + code() + "-"; }

    void TearDown() override {
        // A held answer never outlives the test's window.
        service->release_held();
        LanguageWindowTest::TearDown();
    }

    nlohmann::json bridge(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        return run_async(kThroughTheBridge, nlohmann::json::array({command, args}));
    }

    std::string card() { return text_of("[data-section=manual]"); }

    // The section's button that reads `label`, enabled, as a person finds it.
    bool section_offers(const std::string& section, const std::string& label) {
        return run("var label = arguments[1];"
                   "return Array.prototype.some.call(document.querySelectorAll('[data-section=' + arguments[0] + '] button'),"
                   " function (b) { return b.textContent === label && !b.disabled; });",
                   nlohmann::json::array({section, label})) == true;
    }
    bool card_offers(const std::string& label) { return section_offers("manual", label); }

    void walk() {
        step("start-up on the device's own session");
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        step("unlock diagnostics");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=manual]') !== null"));
        EXPECT_TRUE(wait_until([&] { return card_offers(text()("diagnostics.manualStart")); })) << card();

        step("a recording begun through the bridge while Home is shown");
        ASSERT_NO_FATAL_FAILURE(open_screen("/", ".connect-button"));
        const nlohmann::json started = bridge("start_manual_diagnostics");
        ASSERT_EQ(started.value("ok", false), true) << started.dump().substr(0, 1000);
        ASSERT_NO_FATAL_FAILURE(open_screen("/diagnostics", "[data-section=manual]"));
        EXPECT_TRUE(wait_until([&] { return card_offers(text()("diagnostics.manualStop")); })) << card();
        EXPECT_NE(card().find(text()("diagnostics.manualActive")), std::string::npos) << card();
        EXPECT_FALSE(card_offers(text()("diagnostics.manualStart"))) << card();
        ASSERT_NO_FATAL_FAILURE(shot("recording-begun-elsewhere"));

        step("its end through the bridge, the screen open");
        const nlohmann::json stopped = bridge("stop_manual_diagnostics");
        ASSERT_EQ(stopped.value("ok", false), true) << stopped.dump().substr(0, 1000);
        EXPECT_TRUE(wait_until([&] { return card_offers(text()("diagnostics.manualStart")); })) << card();
        EXPECT_EQ(card().find(text()("diagnostics.manualActive")), std::string::npos) << card();
        ASSERT_NO_FATAL_FAILURE(shot("recording-ended-elsewhere"));

        step("a start pressed while a one-click run begun through the bridge holds the gate");
        FakeScript held;
        held.hold = true;
        service->script(kDirectlyAskedRoot, held);
        ASSERT_EQ(run(kRunThroughTheBridge), true);
        ASSERT_TRUE(service->wait_held(1, std::chrono::seconds(240))) << "the run never asked the service directly";
        click("[data-section=manual] button", text()("diagnostics.manualStart"));
        EXPECT_TRUE(shows("[data-section=manual] [data-field=manual-error]", text()("diagnostics.manualRefused.fullRun")))
            << card();
        EXPECT_EQ(card().find("one-click diagnostics are running"), std::string::npos) << card();
        // The refusal shows at once; the start comes back once the card has read the state again.
        EXPECT_TRUE(wait_until([&] { return card_offers(text()("diagnostics.manualStart")); })) << card();
        ASSERT_NO_FATAL_FAILURE(shot("start-refused-during-run"));

        step("the web process ends during the run: the page comes back and reads the state afresh");
        const auto reports = [] {
            std::size_t count = 0;
            std::error_code error;
            for (auto it = std::filesystem::directory_iterator(diagnostics_report_folder(), error);
                 !error && it != std::filesystem::directory_iterator(); it.increment(error))
                ++count;
            return count;
        };
        const std::size_t reports_before = reports();
        ASSERT_NO_FATAL_FAILURE(end_web_process_until_page_back());
        close_home_notice();
        // Back where the person was, its sidebar entry marked.
        EXPECT_TRUE(wait_for("window.location.pathname === '/diagnostics' && "
                             "document.querySelector(\".sidebar a[aria-current=page]\") !== null && "
                             "document.querySelector(\".sidebar a[aria-current=page]\").getAttribute('href') === '/diagnostics'"))
            << "the page came back on " << run("return window.location.pathname;").dump();
        ASSERT_NO_FATAL_FAILURE(shot("back-during-run"));
        // The screen the person unlocked is still offered, and shows the run
        // under way: the button says it runs, the steps so far are listed.
        ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"))
            << "the page came back with the diagnostics screen locked";
        press(".sidebar a[href='/diagnostics']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
        const std::string run_button = "document.querySelector('[data-section=full-run] button')";
        EXPECT_TRUE(wait_for(run_button + ".disabled && " + run_button + ".textContent === " +
                             nlohmann::json(text()("diagnostics.running")).dump()))
            << text_of("[data-section=full-run]");
        EXPECT_TRUE(wait_for("document.querySelector('[data-step=connect]') !== null && "
                             "document.querySelector('[data-step=connect]').dataset.state === 'failed'"))
            << text_of("[data-section=full-run]");
        ASSERT_NO_FATAL_FAILURE(shot("back-during-run-on-its-screen"));
        // The run goes on without the page that began it, to its report,
        // and the screen shows its end without a press.
        service->release_held();
        EXPECT_TRUE(wait_until([&] { return reports() > reports_before; }, std::chrono::seconds(240)))
            << "the run begun before the web process ended wrote no report";
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run] [data-field=finished]') !== null && !" +
                                 run_button + ".disabled",
                             std::chrono::seconds(60)))
            << text_of("[data-section=full-run]");
        EXPECT_TRUE(section_offers("full-run", text()("diagnostics.openReport"))) << text_of("[data-section=full-run]");
        EXPECT_NE(text_of("[data-section=full-run] [data-field=summary]"), "") << text_of("[data-section=full-run]");
        ASSERT_NO_FATAL_FAILURE(shot("back-run-ended"));
        // A page that starts afresh once more shows that result again.
        ASSERT_NO_FATAL_FAILURE(end_web_process_until_page_back());
        close_home_notice();
        ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"))
            << "the page came back with the diagnostics screen locked";
        press(".sidebar a[href='/diagnostics']");
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run] [data-field=finished]') !== null"))
            << text_of("[data-section=full-run]");
        EXPECT_TRUE(section_offers("full-run", text()("diagnostics.openReport"))) << text_of("[data-section=full-run]");
        ASSERT_NO_FATAL_FAILURE(shot("back-after-run-ended"));
        press(".sidebar a[href='/']");
        EXPECT_TRUE(shows(".status-phase", text()("toggle.off")));
        press(".sidebar a[href='/diagnostics']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));

        step("a run pressed on the screen: its connect fails, every status inside its cell");
        // The earlier run writes its report a moment before it lets go of
        // its mark: a press in that moment is refused in words, and the
        // person presses again once the button offers the run.
        const std::string finished =
            "document.querySelector('[data-section=full-run] [data-field=finished]') !== null && "
            "document.querySelector('[data-step=connect]').dataset.state === 'failed'";
        const std::string refused =
            "(function () { var e = document.querySelector('[data-section=full-run] .settings-error');"
            " var b = document.querySelector('[data-section=full-run] button');"
            " return e !== null && e.textContent === 'diagnostics already running' && b !== null && !b.disabled; })()";
        for (int press = 0; press < 60; ++press) {
            ASSERT_NO_FATAL_FAILURE(click("[data-section=full-run] button", text()("diagnostics.run")));
            ASSERT_TRUE(wait_for(finished + " || " + refused, std::chrono::seconds(240)))
                << text_of("[data-section=full-run]");
            if (run("return " + finished + ";") == true) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(run("return " + finished + ";"), true) << "every press was refused: " << text_of("[data-section=full-run]");
        EXPECT_EQ(text_of("[data-step=connect] span:last-child"), text()("diagnostics.progressFailed"));
        const nlohmann::json overflowing = run(kCellsOverflowing);
        EXPECT_EQ(overflowing, nlohmann::json::array()) << overflowing.dump();
        run("document.querySelector('[data-section=full-run] .steps').scrollIntoView({ block: 'center' });");
        ASSERT_NO_FATAL_FAILURE(shot("steps-completed"));
    }
};

class DiagnosticsScreenInGerman : public DiagnosticsScreen {
protected:
    std::string ui_language() const override { return "de-DE"; }
    std::string code() const override { return "de"; }
};

class DiagnosticsScreenInArabic : public DiagnosticsScreen {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
};

TEST_F(DiagnosticsScreenInGerman, TheCardFollowsTheRecordingAndEveryWordFitsItsCell) { walk(); }
TEST_F(DiagnosticsScreenInArabic, TheCardFollowsTheRecordingAndEveryWordFitsItsCell) { walk(); }

}  // namespace
}  // namespace pyrrox::testing
