// The window as a person meets it, in English and Arabic, typing and clicking:
// the service's notice that arrives while the e-mail is typed on the sign-in
// screen waits for the person's pause, opens in a pause of 1.5 s and stays
// through one of 3 s without taking the focus or any key; the password field
// clicked through its backdrop takes the keys typed next; the notice takes
// the focus at the person's Tab (English) or Enter (Arabic), which sends
// nothing under it unseen; a deleted
// rule's strip says which rule went and goes when a rule of that name is
// added again; a TUN connect with program routing off reads "Connecting..."
// from the press to "Connected" and says nothing of rules meanwhile; when
// the window's web process ends while connected, the page comes back
// showing the connection. Every changed screen is kept in
// <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/language_window_test.h"
#include "support/processes.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

constexpr const char* kNoticePath = "/miniapi/user/notice/details";
constexpr const char* kIdentifier = "input[name=identifier]";
constexpr const char* kNotice = "[data-scene=home-notice]";
constexpr const char* kProcessName = "chrome.exe";
// The WebDriver key value of Shift.
constexpr const char* kShiftKey = "\uE008";
constexpr const char* kPassword = "input[name=password]";

// A point of the field arguments[0] that the page draws under what lies on
// top there: {x, y, top} (the topmost element's tag and class), {none} when
// the field is nowhere under the point.
constexpr const char* kPointUnderTheTop = R"JS(
var field = document.querySelector(arguments[0]);
var zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;
var r = field.getBoundingClientRect();
for (var scale of [1, zoom]) {
  var x = Math.round((r.left + r.width / 2) * scale), y = Math.round((r.top + r.height / 2) * scale);
  var at = document.elementsFromPoint(x, y);
  if (at.indexOf(field) >= 0) return { x: x, y: y, top: at[0].tagName + '.' + at[0].className };
}
return { none: true };)JS";

class KeysKept : public LanguageWindowTest {
protected:
    std::string screenshot_prefix() const override { return "keys-kept-" + code() + "-"; }
    // The key that turns the person from the field to the notice.
    virtual const char* turning_key() const = 0;

    std::string field_value(const std::string& css) {
        const json value = run("var e = document.querySelector(arguments[0]); return e ? e.value : null;", json::array({css}));
        return value.is_string() ? value.get<std::string>() : "<no field>";
    }

    bool notice_due() {
        return run("return performance.getEntriesByName('pyrrox:home-notice:due').length > 0;") == true;
    }

    void walk() {
        // The service holds its notice until the person is typing.
        service->script(kNoticePath, FakeScript{.hold = true});
        step("start-up");
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        ASSERT_TRUE(service->wait_held(1, std::chrono::seconds(60))) << "the page never asked for the service's notice";
        ASSERT_NO_FATAL_FAILURE(sign_in_while_the_notice_comes());
        ASSERT_NO_FATAL_FAILURE(the_undo_strip_says_what_went());
        ASSERT_NO_FATAL_FAILURE(connect_in_tun_with_program_routing_off());
        end_every_copy(pyrrox_executable());
    }

    void sign_in_while_the_notice_comes();
    void the_undo_strip_says_what_went();
    void connect_in_tun_with_program_routing_off();
};

void KeysKept::sign_in_while_the_notice_comes() {
    step("sign-in: the notice arrives while the e-mail is typed");
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    click(kIdentifier);
    const std::string in_the_field = std::string("document.activeElement === document.querySelector('") + kIdentifier + "')";
    ASSERT_TRUE(wait_for(in_the_field));
    const std::string email = kAccount.email;
    const std::string first = email.substr(0, 5);
    const std::string second = email.substr(5, 4);
    auto typed = session->type_keys(first);
    ASSERT_TRUE(typed) << typed.error();
    service->release_held();
    // Still at the field until the notice is in (Shift alone changes nothing
    // in it), as a person goes on typing whenever the notice comes.
    ASSERT_TRUE(wait_until(
        [&] {
            if (notice_due()) return true;
            press_key(kShiftKey);
            return false;
        },
        std::chrono::seconds(20)))
        << "the notice never reached the page";

    step("sign-in: the person pauses 1.5 s, then 3 s, in the middle of the address");
    // The notice opens in the pause, in its place and words, and leaves the
    // focus in the field: what the person types on lands there.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(wait_for(std::string("document.querySelector('") + kNotice + "') !== null", std::chrono::seconds(20)))
        << "the notice did not open in the pause";
    EXPECT_EQ(text_of(std::string(kNotice) + " h2"), "Welcome");
    EXPECT_EQ(text_of(std::string(kNotice) + " .home-notice-content"), "Service notice");
    EXPECT_EQ(run("return performance.getEntriesByName('pyrrox:dialog-held:home-notice').length;"), 1)
        << "the notice was not held while the keys came";
    EXPECT_TRUE(wait_for(in_the_field)) << "the notice took the focus from the field";
    ASSERT_NO_FATAL_FAILURE(shot("notice-in-the-pause"));
    typed = session->type_keys(second);
    ASSERT_TRUE(typed) << typed.error();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(wait_for(in_the_field)) << "the focus left the field in the second pause";
    typed = session->type_keys(email.substr(first.size() + second.size()));
    ASSERT_TRUE(typed) << typed.error();
    // Every key landed in the field, none in the notice; typed once.
    EXPECT_EQ(field_value(kIdentifier), email);
    EXPECT_TRUE(wait_for(std::string("document.querySelector('") + kNotice + "') !== null")) << "the notice went unseen";
    EXPECT_TRUE(wait_for(in_the_field));
    ASSERT_NO_FATAL_FAILURE(shot("sign-in-typed-while-the-notice-came"));

    step("sign-in: the password field, clicked through the notice's backdrop, takes the keys typed next");
    const json behind = run(kPointUnderTheTop, json::array({kPassword}));
    ASSERT_TRUE(behind.contains("x")) << behind.dump();
    EXPECT_NE(behind.value("top", "").find("dialog-backdrop"), std::string::npos)
        << "the password field is not under the notice's backdrop: " << behind.dump();
    auto pressed = session->click_at(behind["x"].get<int>(), behind["y"].get<int>());
    ASSERT_TRUE(pressed) << pressed.error();
    const std::string in_the_password = std::string("document.activeElement === document.querySelector('") + kPassword + "')";
    EXPECT_TRUE(wait_for(in_the_password))
        << "the focus went to " << run("return document.activeElement ? document.activeElement.outerHTML.slice(0, 160) : null;").dump();
    typed = session->type_keys(kAccount.password);
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(field_value(kPassword), kAccount.password) << "the keys typed after the click were lost";
    EXPECT_EQ(field_value(kIdentifier), email);
    EXPECT_TRUE(wait_for(std::string("document.querySelector('") + kNotice + "') !== null"));
    ASSERT_NO_FATAL_FAILURE(shot("password-typed-behind-the-notice"));

    step("sign-in: the turning key (Tab; Enter, which would send the form unseen) turns to the notice, "
         "its Close gives the password field back");
    press_key(turning_key());
    EXPECT_TRUE(wait_for(std::string("document.querySelector('") + kNotice + "').contains(document.activeElement)"))
        << "the notice did not take the focus at the key";
    EXPECT_EQ(run("var s = getComputedStyle(document.activeElement);"
                  " return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;"),
              true)
        << "the notice's control shows no sign of the focus";
    // Nothing was sent under the notice: no error of the form waits there unseen.
    EXPECT_EQ(run("return document.querySelector('.auth-form .form-error') === null;"), true)
        << text_of(".auth-form .form-error");
    ASSERT_NO_FATAL_FAILURE(shot("notice-after-the-turning-key"));
    click(std::string(kNotice) + " button", text()("common.close"));
    ASSERT_TRUE(wait_for(std::string("document.querySelector('") + kNotice + "') === null"));
    EXPECT_EQ(field_value(kIdentifier), email);
    // Back where the person was: the password field typed in last, not the
    // e-mail field the notice opened over.
    EXPECT_TRUE(wait_for(in_the_password))
        << "the focus came back to " << run("return document.activeElement ? document.activeElement.outerHTML.slice(0, 160) : null;").dump();

    step("sign-in: the password, the policy, the account");
    ASSERT_NO_FATAL_FAILURE(type_into("password", kAccount.password));
    click(".policy input");
    click(".auth-form button[type=submit]");
    ASSERT_NO_FATAL_FAILURE(wait_signed_in());
    EXPECT_EQ(service->requests_to(kNoticePath).size(), 1u);
}

void KeysKept::the_undo_strip_says_what_went() {
    step("program routing: a process-name rule added");
    ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
    const auto add_rule = [&] {
        click(".pr-toolbar button.pr-primary", text()("type.requestRules.add"));
        ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') !== null"));
        click("[data-scene=rule-dialog] .pr-choices button", text()("program.fuzzyMatch"));
        ASSERT_NO_FATAL_FAILURE(type_keys_into("[data-scene=rule-dialog] input[name=processName]", kProcessName));
        click("[data-scene=rule-dialog] .pr-dialog-buttons button.pr-primary");
        ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') === null")) << text_of("[data-scene=rule-dialog]");
    };
    ASSERT_NO_FATAL_FAILURE(add_rule());
    ASSERT_TRUE(wait_for("document.querySelectorAll('.pr-rule').length === 1"));

    step("program routing: deleted, the strip says which rule went");
    click(".pr-rule button.pr-danger", text()("program.delete"));
    // The native question, kept for a person to look at its words.
    EXPECT_TRUE(wait_until([&] {
        const auto question = window_titled(text()("program.deleteTitle"));
        return question && question->mapped;
    }));
    ASSERT_NO_FATAL_FAILURE(shot_display("delete-question"));
    ASSERT_TRUE(answer_native_yes(text()("program.deleteTitle"))) << "no question before the rule went";
    ASSERT_TRUE(wait_for("document.querySelector('.pr-undo') !== null")) << text_of("main");
    EXPECT_EQ(text_of(".pr-undo [data-field=undo-text]"), text()("program.ruleDeleted", {{"name", kProcessName}}));
    EXPECT_EQ(text_of(".pr-undo button"), text()("program.undo"));
    EXPECT_EQ(run("return document.querySelectorAll('.pr-rule').length;"), 0);

    step("program routing: the same name added again, the strip goes and the name shows once");
    // Whether the strip still stood as the rule came back (while its undo lasts).
    run(R"JS(
window.__stripAsTheRuleCameBack = null;
window.__ruleObserver = new MutationObserver(function () {
  if (window.__stripAsTheRuleCameBack === null && document.querySelectorAll('.pr-rule').length === 1)
    window.__stripAsTheRuleCameBack = document.querySelector('.pr-undo') !== null;
});
window.__ruleObserver.observe(document.querySelector('main'), { subtree: true, childList: true });)JS");
    ASSERT_NO_FATAL_FAILURE(add_rule());
    EXPECT_TRUE(wait_for("window.__stripAsTheRuleCameBack !== null"));
    EXPECT_EQ(run("window.__ruleObserver.disconnect(); return window.__stripAsTheRuleCameBack;"), false)
        << "the strip offered the deleted rule back beside the one added again";
    EXPECT_TRUE(wait_for("document.querySelector('.pr-undo') === null")) << text_of(".pr-undo");
    // The text nodes that name the program: all of them inside the rule's row.
    const json names = run(R"JS(
var name = arguments[0], inMain = 0, inRule = 0;
var walker = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
for (var node = walker.nextNode(); node; node = walker.nextNode()) {
  if (node.textContent.indexOf(name) < 0) continue;
  inMain++;
  if (node.parentElement.closest('.pr-rule')) inRule++;
}
return [inMain, inRule];)JS",
                           json::array({kProcessName}));
    EXPECT_EQ(run("return document.querySelectorAll('.pr-rule').length;"), 1);
    // Only the rule's own row names it: no strip beside it.
    ASSERT_TRUE(names.is_array() && names.size() == 2) << names.dump();
    EXPECT_GT(names[1].get<int>(), 0) << text_of("main");
    EXPECT_EQ(names[0], names[1]) << text_of("main");
    ASSERT_NO_FATAL_FAILURE(shot("rule-added-again"));

    step("program routing: deleted again, the strip as a person sees it");
    click(".pr-rule button.pr-danger", text()("program.delete"));
    ASSERT_TRUE(answer_native_yes(text()("program.deleteTitle"))) << "no question before the rule went";
    EXPECT_TRUE(shows(".pr-undo [data-field=undo-text]", text()("program.ruleDeleted", {{"name", kProcessName}})));
    ASSERT_NO_FATAL_FAILURE(shot("rule-deleted-strip"));
}

void KeysKept::connect_in_tun_with_program_routing_off() {
    step("connect in TUN with program routing off: the press reads Connecting... until Connected");
    choose_type_and_node("tun");
    ASSERT_TRUE(wait_for("document.querySelector('[data-summary=program-routing] [data-status]') !== null"));
    EXPECT_TRUE(shows("[data-summary=program-routing] [data-status]", "· " + text()("program.disabledState")));
    // Every text the button's first line and the program-routing line show from now on.
    run(R"JS(
window.__seen = { button: [], routing: [] };
var text = function (e) { return e ? e.textContent.trim() : null; };
var note = function () {
  var button = document.querySelector('.connect-state');
  var routing = document.querySelector('[data-summary=program-routing] [data-status]');
  var add = function (list, text) { if (text !== null && list[list.length - 1] !== text) list.push(text); };
  add(window.__seen.button, text(button));
  add(window.__seen.routing, text(routing));
};
note();
window.__seenObserver = new MutationObserver(note);
window.__seenObserver.observe(document.body, { subtree: true, childList: true, characterData: true });)JS");
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text()("runtime.phase.connected"), std::chrono::seconds(90)))
        << "the notice shown: " << text_of("[data-scene=notice]");
    // The kernel settles what a connect leaves to clean up; the page reads it.
    json state;
    EXPECT_TRUE(wait_until(
        [&] {
            state = invoke("get_program_routing_state").value("value", json::object());
            const json hot = state.value("hot", json::object());
            const std::string cleanup = hot.value("cleanupState", "");
            return state.value("sessionActive", false) && !hot.value("cleanupPending", false) && cleanup != "pending" &&
                   cleanup != "working";
        },
        std::chrono::seconds(30)))
        << state.dump().substr(0, 1500);
    ASSERT_NO_FATAL_FAILURE(shot("connected-tun-program-routing-off"));
    const json seen = run("window.__seenObserver.disconnect(); return window.__seen;");
    std::cerr << "[ note ] the button and the program-routing line from the press on: " << seen.dump() << "\n";
    EXPECT_EQ(seen["button"], json::array({text()("toggle.off"), text()("runtime.phase.connecting"), text()("toggle.on")}))
        << seen.dump();
    EXPECT_EQ(seen["routing"], json::array({"· " + text()("program.disabledState")})) << seen.dump();

    step("connected: the web process ends, the page comes back and shows the connection as it is");
    ASSERT_NO_FATAL_FAILURE(end_web_process_until_page_back());
    close_home_notice();
    EXPECT_TRUE(shows(".status-phase", text()("runtime.phase.connected")));
    EXPECT_TRUE(shows(".connect-state", text()("toggle.on")));
    ASSERT_NO_FATAL_FAILURE(shot("connected-after-the-web-process-ended"));

    step("disconnect");
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(60)));
}

class KeysKeptInEnglish : public KeysKept {
protected:
    std::string code() const override { return "en"; }
    const char* turning_key() const override { return kKeyTab; }
};

class KeysKeptInArabic : public KeysKept {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
    const char* turning_key() const override { return kKeyEnter; }
};

TEST_F(KeysKeptInEnglish, TheNoticeWaitsForThePauseTheStripSaysWhatWentTheConnectReadsOneWord) { walk(); }
TEST_F(KeysKeptInArabic, TheNoticeWaitsForThePauseTheStripSaysWhatWentTheConnectReadsOneWord) { walk(); }

}  // namespace
}  // namespace pyrrox::testing
