// The window as a person meets it with the keyboard and the pointer, in
// English and Arabic: a screen opened from a scrolled one shows its top; every
// dialog and question takes the focus, keeps Tab inside, closes on Escape and
// gives the focus back to what opened it, and the identity menu closes on
// Escape and on a press outside it; Home names program routing as the mode,
// a rule search and the running programs that find nothing say so, and a rule
// deleted while connected shows its application in words, never the warning
// that the rules cannot be confirmed. Only key presses and pointer clicks;
// every screen kept in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/language_window_test.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

constexpr const char* kPane = ".layout-content";

class ScreensAndDialogs : public LanguageWindowTest {
protected:
    std::string screenshot_prefix() const override { return "screens-and-dialogs-" + code() + "-"; }

    int pane_offset() { return run("return Math.round(document.querySelector('.layout-content').scrollTop);").get<int>(); }

    // A click on a still part of the screen (`spot`, no control), then End,
    // as a person scrolls the content to its end from the keyboard; then the
    // pane left to come to rest (the view may scroll smoothly).
    void scroll_pane_down(const std::string& spot) {
        click(spot);
        ASSERT_NO_FATAL_FAILURE(press_key(kKeyEnd));
        int last = -1;
        wait_until(
            [&] {
                const int now = pane_offset();
                const bool resting = now == last && now > 0;
                last = now;
                return resting;
            },
            std::chrono::seconds(5));
    }

    // A step named at run time (the scenario keeps the name it is given).
    void named_step(const std::string& name) {
        step_names.push_back(std::make_unique<std::string>(name));
        step(step_names.back()->c_str());
    }
    std::vector<std::unique_ptr<std::string>> step_names;

    // Whether the focus is inside `css`.
    bool focus_inside(const std::string& css) {
        return run("var e = document.activeElement; return !!(e && e !== document.body && e.closest(arguments[0]));",
                   json::array({css})) == true;
    }
    std::string focused() {
        return run("var e = document.activeElement; return e ? (e.tagName + ' ' + (e.textContent || '').trim().slice(0, 40)) : 'nothing';")
            .get<std::string>();
    }

    // The dialog `css` holds the focus through Tab and Shift+Tab (as many
    // presses as it has controls and more), and Escape closes it.
    void expect_keyboard_held_then_escaped(const std::string& css, const std::string& name) {
        EXPECT_TRUE(wait_until([&] { return focus_inside(css); }, std::chrono::seconds(5)))
            << name << ": the focus stayed on " << focused();
        const int controls = run("return document.querySelector(arguments[0]).querySelectorAll('button, a[href], input, select').length;",
                                 json::array({css}))
                                 .get<int>();
        for (int press = 0; press < controls + 2; ++press) {
            ASSERT_NO_FATAL_FAILURE(press_key(kKeyTab));
            EXPECT_TRUE(focus_inside(css)) << name << ": Tab " << press + 1 << " left the dialog for " << focused();
        }
        for (int press = 0; press < 2; ++press) {
            ASSERT_NO_FATAL_FAILURE(press_key(kKeyTab, kKeyShift));
            EXPECT_TRUE(focus_inside(css)) << name << ": Shift+Tab left the dialog for " << focused();
        }
        ASSERT_NO_FATAL_FAILURE(shot("dialog-" + name));
        ASSERT_NO_FATAL_FAILURE(press_key(kKeyEscape));
        EXPECT_TRUE(wait_for("document.querySelector(" + json(css).dump() + ") === null", std::chrono::seconds(5)))
            << name << ": Escape did not close it";
    }

    void walk() {
        step("start-up: the welcome notice takes the keyboard");
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        ASSERT_TRUE(wait_for("document.querySelector('[data-scene=home-notice]') !== null", std::chrono::seconds(30)))
            << "the service's notice did not come";
        ASSERT_NO_FATAL_FAILURE(expect_keyboard_held_then_escaped("[data-scene=home-notice]", "welcome-notice"));

        step("sign in");
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in());
        ASSERT_NO_FATAL_FAILURE(wait_signed_in());

        ASSERT_NO_FATAL_FAILURE(screens_open_at_their_top());
        ASSERT_NO_FATAL_FAILURE(dialogs_take_the_keyboard());
        ASSERT_NO_FATAL_FAILURE(screens_say_the_state());
    }

    void screens_open_at_their_top();
    void dialogs_take_the_keyboard();
    void screens_say_the_state();

};

void ScreensAndDialogs::screens_open_at_their_top() {
    // From a screen scrolled to its end, the control a person clicks next;
    // the new screen's title must be the first thing under the header.
    struct Move {
        const char* name;
        const char* from;
        const char* from_ready;
        const char* spot;  // a still part of it, clicked before End
        const char* control;
        const char* ready;
    };
    const Move moves[] = {
        {"change-password", "/setting", "[data-screen=setting]", "main .screen-title", "[data-section=account] a[href='/reset-password']", "main input[type=password]"},
        {"about", "/setting", "[data-screen=setting]", "main .screen-title", ".sidebar a[href='/about']", "[data-action=version-line]"},
        {"program-routing", "/setting", "[data-screen=setting]", "main .screen-title", ".sidebar a[href='/program-routing']", "main.program-routing .screen-title"},
        {"settings", "/", ".connect-button", ".status-card .status-phase", ".sidebar a[href='/setting']", "[data-screen=setting]"},
    };
    for (const Move& move : moves) {
        named_step(std::string("a screen opened from a scrolled one: ") + move.name);
        ASSERT_NO_FATAL_FAILURE(open_screen(move.from, move.from_ready));
        ASSERT_NO_FATAL_FAILURE(scroll_pane_down(move.spot));
        const int before = pane_offset();
        click(move.control);
        ASSERT_TRUE(wait_for(std::string("document.querySelector(\"") + move.ready + "\") !== null")) << text_of("main");
        // The click aims at the control in view; what counts is the offset the pane had when it was pressed.
        ASSERT_GT(before, 0) << move.from << " did not scroll, so nothing is shown by this move";
        EXPECT_TRUE(wait_until([&] { return pane_offset() == 0; }, std::chrono::seconds(3)))
            << move.name << " opened at the offset " << pane_offset() << " (the screen before was at " << before << ")";
        const json title = run(R"JS(
var title = document.querySelector('main .screen-title'), pane = document.querySelector('.layout-content');
if (!title) return 'no title';
return title.getBoundingClientRect().top >= pane.getBoundingClientRect().top - 1 &&
       title.getBoundingClientRect().bottom <= pane.getBoundingClientRect().bottom ? 'shown' : 'out of view';)JS");
        EXPECT_EQ(title, "shown") << move.name;
        ASSERT_NO_FATAL_FAILURE(shot("top-of-" + std::string(move.name)));
    }
}

void ScreensAndDialogs::dialogs_take_the_keyboard() {
    // What a person clicks to open each dialog, the dialog, and the control
    // the focus must come back to once Escape closed it.
    struct Dialog {
        const char* name;
        std::function<void()> open;
        const char* dialog;
        const char* opener;
    };
    const std::string sign_out = text()("setting.logout");
    const Dialog dialogs[] = {
        {"sign-out-question",
         [&] {
             click(".identity-chip");
             click(".identity-actions button", sign_out);
         },
         ".identity [role=alertdialog]", ".identity-actions button:last-child"},
        {"rule-dialog",
         [&] {
             ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
             click(".pr-toolbar button.pr-primary", text()("type.requestRules.add"));
         },
         "[data-scene=rule-dialog]", ".pr-toolbar button.pr-primary"},
        {"tray-notice", [&] { click(".layout-header .icon-button", "×"); }, "[data-scene=tray-notice]",
         ".layout-header .icon-button:last-of-type"},
    };
    for (const Dialog& d : dialogs) {
        named_step(std::string("a dialog and the keyboard: ") + d.name);
        ASSERT_NO_FATAL_FAILURE(d.open());
        ASSERT_TRUE(wait_for(std::string("document.querySelector(\"") + d.dialog + "\") !== null")) << d.name << " did not open";
        ASSERT_NO_FATAL_FAILURE(expect_keyboard_held_then_escaped(d.dialog, d.name));
        EXPECT_TRUE(wait_until([&] { return focus_inside(d.opener); }, std::chrono::seconds(3)))
            << d.name << ": the focus went to " << focused() << ", not back to what opened it";
    }

    step("the identity menu: Escape closes it, then a press outside it does");
    ASSERT_TRUE(wait_for("document.querySelector('.identity-menu') === null"));
    click(".identity-chip");
    ASSERT_TRUE(wait_for("document.querySelector('.identity-menu') !== null"));
    ASSERT_NO_FATAL_FAILURE(press_key(kKeyEscape));
    EXPECT_TRUE(wait_for("document.querySelector('.identity-menu') === null", std::chrono::seconds(5))) << "Escape left the menu open";
    click(".identity-chip");
    ASSERT_TRUE(wait_for("document.querySelector('.identity-menu') !== null"));
    ASSERT_NO_FATAL_FAILURE(shot("identity-menu-open"));
    click("main .screen-title");
    EXPECT_TRUE(wait_for("document.querySelector('.identity-menu') === null", std::chrono::seconds(5)))
        << "a press outside left the menu open";
}

void ScreensAndDialogs::screens_say_the_state() {
    step("settings: TUN, then the mode program routing");
    ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-screen=setting]"));
    click("[data-section=type] button", text()("type.tun"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent === " +
                         json(text()("type.tun")).dump()));
    click("[data-section=mode] button", text()("route.program"));
    // Pressed from the click on; the change ended once the buttons take clicks again.
    ASSERT_TRUE(wait_for("(function () { var b = document.querySelector('[data-section=mode] button[aria-pressed=true]');"
                         " return b.textContent === " + json(text()("route.program")).dump() + " && !b.disabled; })()",
                         std::chrono::seconds(20)))
        << text_of("[data-section=mode]") << "; the notice: " << text_of("[data-scene=notice]");

    step("home: the mode line names program routing");
    ASSERT_NO_FATAL_FAILURE(open_screen("/", ".connect-button"));
    EXPECT_TRUE(shows(".status-labels [data-field=mode]", text()("route.program")));
    ASSERT_NO_FATAL_FAILURE(shot("home-mode-program-routing"));

    step("program routing: the running programs that Refresh finds none of say so");
    ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
    click(".pr-toolbar button.pr-primary", text()("type.requestRules.add"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog] input[name=search]') !== null"));
    click("[data-scene=rule-dialog] .pr-running .pr-toolbar button", text()("program.refresh"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog] .pr-candidates li') === null", std::chrono::seconds(10)))
        << text_of("[data-scene=rule-dialog] .pr-candidates");
    EXPECT_TRUE(shows("[data-scene=rule-dialog] [data-state=no-programs]", text()("program.noRunningPrograms")));
    ASSERT_NO_FATAL_FAILURE(shot("no-running-programs"));

    step("program routing: a process-name rule typed and saved");
    click("[data-scene=rule-dialog] .pr-choices button", text()("program.fuzzyMatch"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into("[data-scene=rule-dialog] input[name=processName]", "chrome.exe"));
    click("[data-scene=rule-dialog] .pr-dialog-buttons button.pr-primary");
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') === null")) << text_of("[data-scene=rule-dialog]");
    EXPECT_TRUE(wait_for("document.querySelectorAll('.pr-rule').length === 1"));

    step("program routing: a rule search that matches nothing says so");
    ASSERT_NO_FATAL_FAILURE(type_keys_into(".pr-rules input[type=search]", "zzz"));
    EXPECT_TRUE(shows(".pr-rules [data-state=no-match]", text()("program.noMatchingRules")));
    ASSERT_NO_FATAL_FAILURE(shot("no-matching-rule"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(".pr-rules input[type=search]", ""));
    EXPECT_TRUE(wait_for("document.querySelectorAll('.pr-rule').length === 1"));

    step("connect in TUN with program routing on");
    ASSERT_NO_FATAL_FAILURE(open_screen("/", ".connect-button"));
    connect_and_wait(text()("runtime.phase.connected"), "tun");
    const std::string applied = "· " + text()("program.hotApplied");
    EXPECT_TRUE(shows("[data-summary=program-routing] [data-status]", applied + " · 1", std::chrono::seconds(30)));

    step("program routing: the rule deleted while connected; its application said in words");
    ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing .pr-rule"));
    // Every status line the screen shows from now on, as a person sees them.
    run(R"JS(
window.__statusSeen = [];
var note = function () {
  var line = document.querySelector('.pr-status');
  var said = line ? line.dataset.status + ' ' + line.textContent.trim() : null;
  if (said && window.__statusSeen[window.__statusSeen.length - 1] !== said) window.__statusSeen.push(said);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
note();)JS");
    click(".pr-rule button.pr-danger", text()("program.delete"));
    ASSERT_TRUE(answer_native_yes(text()("program.deleteTitle"))) << "no question before the rule went";
    EXPECT_TRUE(wait_for("document.querySelectorAll('.pr-rule').length === 0"));
    // What the native side reported meanwhile, for a failure to name.
    json states = json::array();
    const std::string done = text()("program.hotApplied") + " · 0";
    EXPECT_TRUE(wait_until(
        [&] {
            const json state = invoke("get_program_routing_state").value("value", json::object());
            const json hot = state.value("hot", json::object());
            json brief = {{"revision", state.value("snapshot", json::object()).value("revision", json())},
                          {"applying", state.value("applying", json())},
                          {"pending", state.value("pending", json())},
                          {"observationLimited", state.value("observationLimited", json())},
                          {"failed", state.value("failed", json())}};
            if (hot.is_object()) {
                for (const char* key : {"phase", "partial", "stage", "error", "contentReady", "queuedRevision", "accepted"})
                    brief[key] = hot.value(key, json());
            }
            if (states.empty() || states.back() != brief) states.push_back(brief);
            return text_of(".pr-status") == done;
        },
        std::chrono::seconds(30)))
        << run("return window.__statusSeen;").dump() << "\nthe native states: " << states.dump();
    std::cerr << "[ note ] the native states after the delete: " << states.dump() << "\n";
    const json seen = run("return window.__statusSeen;");
    std::cerr << "[ note ] the status lines after the delete: " << seen.dump() << "\n";
    // Once the deletion is saved, the line never again says the old rule is active.
    bool saved = false;
    for (const auto& said : seen) {
        const std::string line = said.get<std::string>();
        EXPECT_EQ(line.rfind("program.hotLimited", 0), std::string::npos)
            << "the warning showed while the deletion was applied: " << seen.dump();
        if (line.rfind("program.saving", 0) == 0) {
            saved = true;
        } else if (saved) {
            EXPECT_NE(line, "program.hotApplied " + applied.substr(2) + " · 1") << "the deleted rule was still said to be active: " << seen.dump();
        }
    }
    ASSERT_NO_FATAL_FAILURE(shot("rule-deleted-applied"));

    step("disconnect");
    ASSERT_NO_FATAL_FAILURE(open_screen("/", ".connect-button"));
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(60)));
}

class ScreensAndDialogsInEnglish : public ScreensAndDialogs {
protected:
    std::string code() const override { return "en"; }
};

class ScreensAndDialogsInArabic : public ScreensAndDialogs {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
};

TEST_F(ScreensAndDialogsInEnglish, TheKeyboardThePointerAndTheStateAsItIs) { walk(); }
TEST_F(ScreensAndDialogsInArabic, TheKeyboardThePointerAndTheStateAsItIs) { walk(); }

}  // namespace
}  // namespace pyrrox::testing
