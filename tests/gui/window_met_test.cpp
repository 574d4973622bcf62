// The window as a person meets it, in English, German and Arabic: every
// field typed into with key presses and every button clicked with the pointer
// where the page shows it. The rule dialog takes typing in each of its fields
// and saves a rule of each kind (a process name, a program file, a folder);
// Settings says why the kill switch is off and its clear-cache button waits
// for the question's answer (cancelled here: no panel follows); on the
// sign-up and the sign-in form the policy box, empty beside the form's
// error, takes the one click made; the sign-in form says what each field
// takes, takes no more, and answers a wrong password in the person's
// language; a plan's only price is its total; the Diagnostics screen counts
// its taps in the language's plural, says in words why a self test from Off
// was limited and marks it old once the connection changed, and offers the
// test-case choices in words; the header stays usable while a connection is
// made, and on Home the busy label and spinner of a connect and a disconnect
// lie beside the cards, never over their labels; program routing that is
// off says so and announces nothing in TUN;
// the first close says that the client stays in the tray. Every changed
// screen is kept in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "gui/language_window_test.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

class WindowMet : public LanguageWindowTest {
protected:
    std::string screenshot_prefix() const override { return "window-met-" + code() + "-"; }

    // Every toast the page shows from now on, in window.__toasts.
    void note_toasts() {
        run(R"JS(
window.__toasts = [];
var note = function () {
  var toast = document.querySelector('[data-scene=notice] .toast-text');
  var said = toast ? toast.textContent : null;
  if (said && window.__toasts[window.__toasts.length - 1] !== said) window.__toasts.push(said);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });)JS");
    }

    // The saved program-routing rules as the native side holds them.
    json saved_rules() {
        const json state = invoke("get_program_routing_state").value("value", json::object());
        return state.value("snapshot", json::object()).value("settings", json::object()).value("rules", json::array());
    }

    void walk() {
        step("start-up");
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(rule_dialog_takes_typing());
        ASSERT_NO_FATAL_FAILURE(settings_say_why());
        ASSERT_NO_FATAL_FAILURE(sign_in_says_what_each_field_takes());
        ASSERT_NO_FATAL_FAILURE(diagnostics_in_words());
        ASSERT_NO_FATAL_FAILURE(connection_and_close());
    }

    void rule_dialog_takes_typing();
    void settings_say_why();
    void sign_in_says_what_each_field_takes();
    // The form's policy box, empty with an error shown, clicked once: ticked
    // and the error gone; kept as `shot_name`.
    void policy_box_takes_one_click(const std::string& shot_name);
    void diagnostics_in_words();
    void connection_and_close();

    // From now on, while a connection change is under way on Home, every
    // drawn part of its busy sign (the overlay's and the circle's) measured
    // against every label of the status and traffic cards; see busy_overlaps().
    void watch_busy_sign();
    // "<busy part> over <label>" for each pair whose boxes intersect, and how
    // often the sign was measured: {overlaps, measured}.
    json busy_overlaps();
};

// The busy sign's drawn parts and the cards' labels, measured whenever the
// page changes while a change is under way on Home.
constexpr const char* kWatchBusySign = R"JS(
window.__busy = { overlaps: [], measured: 0 };
var drawn = function (e) {
  var r = e.getBoundingClientRect();
  var style = getComputedStyle(e);
  return r.width > 1 && r.height > 1 && style.visibility !== 'hidden' && style.clip !== 'rect(0px, 0px, 0px, 0px)' ? r : null;
};
var measure = function () {
  if (!document.querySelector('[data-scene=switching]') || !document.querySelector('.home-connect')) return;
  var sign = Array.prototype.filter.call(
    document.querySelectorAll('[data-scene=switching] .spinner, [data-scene=switching] p, .home-connect .connect-spinner,'
      + ' .home-connect .connect-state, .home-switching p'),
    function (e) { return drawn(e) && !e.closest('.visually-hidden'); });
  var labels = document.querySelectorAll('.status-card .status-phase, .status-card dt, .status-card dd,'
    + ' .traffic-card .traffic-clock span, .traffic-card strong, .traffic-card dt, .traffic-card dd,'
    + ' .traffic-card figcaption, .traffic-axis li');
  window.__busy.measured += 1;
  sign.forEach(function (part) {
    var a = drawn(part);
    Array.prototype.forEach.call(labels, function (label) {
      var b = drawn(label);
      if (!b) return;
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
        var said = (part.className || part.tagName) + ' "' + part.textContent.trim() + '" over "' + label.textContent.trim() + '"';
        if (window.__busy.overlaps.indexOf(said) < 0) window.__busy.overlaps.push(said);
      }
    });
  });
};
new MutationObserver(measure).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });)JS";

void WindowMet::watch_busy_sign() { run(kWatchBusySign); }

json WindowMet::busy_overlaps() { return run("return window.__busy;"); }

constexpr const char* kDialog = "[data-scene=rule-dialog]";

std::string in_dialog(const std::string& css) { return std::string(kDialog) + " " + css; }

void WindowMet::rule_dialog_takes_typing() {
    step("program routing: a process-name rule, typed");
    ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
    click(".pr-toolbar button.pr-primary", text()("type.requestRules.add"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') !== null"));
    click(in_dialog(".pr-choices button"), text()("program.fuzzyMatch"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=processName]"), "chrome.exe"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=title]"), "Chrome"));
    // From the name, Tab reaches the exit; the arrow key takes the next choice.
    ASSERT_NO_FATAL_FAILURE(press_key(kKeyTab));
    ASSERT_TRUE(wait_for("document.activeElement === document.querySelector('[data-scene=rule-dialog] select[name=action]')"));
    ASSERT_NO_FATAL_FAILURE(press_key(kKeyArrowDown));
    EXPECT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog] select[name=action]').value === 'direct'"))
        << run("return document.querySelector('[data-scene=rule-dialog] select[name=action]').value;").dump();
    ASSERT_NO_FATAL_FAILURE(shot("rule-process-name"));
    click(in_dialog(".pr-dialog-buttons button.pr-primary"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') === null")) << text_of(kDialog);

    step("program routing: a program-file rule, typed");
    click(".pr-toolbar button.pr-primary", text()("type.requestRules.add"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog] input[name=search]') !== null"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=search]"), "acme"));
    click(in_dialog(".pr-choices button"), text()("program.manual"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=executablePath]"), "C:\\Program Files\\Acme\\acme.exe"));
    // One program, not its folder.
    click(in_dialog(".pr-check input"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog] .pr-check input').checked === false"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=title]"), "Acme"));
    ASSERT_NO_FATAL_FAILURE(shot("rule-program-file"));
    click(in_dialog(".pr-dialog-buttons button.pr-primary"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') === null")) << text_of(kDialog);

    step("program routing: a folder rule, typed");
    click(".pr-toolbar button.pr-primary", text()("type.requestRules.add"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') !== null"));
    click(in_dialog(".pr-choices button"), text()("program.manual"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=directory]"), "C:\\Tools\\Suite"));
    ASSERT_NO_FATAL_FAILURE(type_keys_into(in_dialog("input[name=title]"), "Suite"));
    ASSERT_NO_FATAL_FAILURE(shot("rule-folder"));
    click(in_dialog(".pr-dialog-buttons button.pr-primary"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') === null")) << text_of(kDialog);

    step("program routing: the three rules saved as typed");
    json rules;
    EXPECT_TRUE(wait_until([&] { return (rules = saved_rules()).size() == 3; }, std::chrono::seconds(20))) << rules.dump();
    const auto find = [&](const std::string& kind) {
        for (const auto& rule : rules)
            if (rule.value("matchKind", "") == kind) return rule;
        return json::object();
    };
    const json name_rule = find("processName"), file_rule = find("executablePath"), folder_rule = find("executableDirectory");
    EXPECT_EQ(name_rule.value("matchValue", ""), "chrome.exe") << rules.dump();
    EXPECT_EQ(name_rule.value("displayName", ""), "Chrome") << rules.dump();
    EXPECT_EQ(name_rule.value("action", ""), "direct") << rules.dump();
    EXPECT_EQ(file_rule.value("matchValue", ""), "C:\\Program Files\\Acme\\acme.exe") << rules.dump();
    EXPECT_EQ(file_rule.value("displayName", ""), "Acme") << rules.dump();
    EXPECT_EQ(folder_rule.value("matchValue", ""), "C:\\Tools\\Suite") << rules.dump();
    EXPECT_EQ(folder_rule.value("displayName", ""), "Suite") << rules.dump();
    EXPECT_EQ(run("return document.querySelectorAll('.pr-rule').length;"), 3);
    ASSERT_NO_FATAL_FAILURE(shot("rules"));
}

void WindowMet::settings_say_why() {
    step("settings: the kill switch says why it is off");
    ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-field=kill-switch-reason]"));
    EXPECT_TRUE(shows("[data-field=kill-switch-reason]", text()("type.killSwitch.unavailable")));
    run("document.querySelector('[data-row=kill-switch]').scrollIntoView({ block: 'center' });");
    ASSERT_NO_FATAL_FAILURE(shot("settings-kill-switch"));

    step("settings: the clear-cache button waits while its question is open; cancelled, nothing follows");
    click("[data-action=clear-cache]");
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=cache-clear]') !== null"));
    EXPECT_TRUE(shows("[data-action=clear-cache]", text()("setting.clearCacheRestart")));
    ASSERT_NO_FATAL_FAILURE(shot_display("cache-clear-question-open"));
    ASSERT_NO_FATAL_FAILURE(cancel_cache_clear_question());
    EXPECT_TRUE(wait_for("document.querySelector('[data-scene=cache-clear]') === null")) << text_of("[data-scene=cache-clear]");
    EXPECT_TRUE(shows("[data-action=clear-cache]", text()("setting.clearCacheRestart")));
    EXPECT_EQ(invoke("get_cache_clear_status").value("value", json::object()), nullptr);
}

void WindowMet::policy_box_takes_one_click(const std::string& shot_name) {
    click(".policy input");
    EXPECT_TRUE(wait_for("document.querySelector('.auth-form .form-error') === null"))
        << "the error stayed: " << text_of(".auth-form .form-error");
    // The page has drawn the form again by now (the error went): the box is
    // as the click left it.
    EXPECT_EQ(run("return document.querySelector('.policy input').checked;"), true)
        << "the box stayed empty after the one click";
    ASSERT_NO_FATAL_FAILURE(shot(shot_name));
}

void WindowMet::sign_in_says_what_each_field_takes() {
    step("sign-up: Enter in an empty form shows its error; one click on the policy box ticks it and the error goes");
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    click(".auth-links a", text()("login.signup"));
    ASSERT_TRUE(wait_for("document.querySelector('input[name=username]') !== null")) << text_of("main");
    click("input[name=username]");
    ASSERT_NO_FATAL_FAILURE(press_key(kKeyEnter));
    ASSERT_TRUE(wait_for("document.querySelector('.auth-form .form-error') !== null")) << text_of("main");
    ASSERT_NO_FATAL_FAILURE(policy_box_takes_one_click("sign-up-policy-ticked"));
    click(".auth-links a", text()("route.login"));

    step("sign-in: each field says what it takes and takes no more");
    ASSERT_TRUE(wait_for("document.querySelector('input[name=identifier]') !== null")) << text_of("main");
    EXPECT_TRUE(shows("#field-hint-identifier", text()("validation.limit.identifier")));
    EXPECT_TRUE(shows("#field-hint-password", text()("validation.limit.password")));
    click("input[name=identifier]");
    auto typed = session->type_keys(std::string(300, 'a') + "@example.com");
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(run("return document.querySelector('input[name=identifier]').value.length;"), 254);
    ASSERT_NO_FATAL_FAILURE(shot("sign-in-limits"));

    step("sign-in: Enter with the policy box empty says so; one click on the box ticks it and the error goes");
    ASSERT_NO_FATAL_FAILURE(type_into("identifier", kAccount.email));
    ASSERT_NO_FATAL_FAILURE(type_into("password", "wrong-pass-1"));
    ASSERT_NO_FATAL_FAILURE(press_key(kKeyEnter));
    EXPECT_TRUE(shows(".auth-form .form-error", text()("policy.accept")));
    ASSERT_NO_FATAL_FAILURE(policy_box_takes_one_click("sign-in-policy-ticked"));

    step("sign-in: a wrong password is answered in the person's language");
    click(".auth-form button[type=submit]");
    EXPECT_TRUE(shows(".auth-form .form-error", text()("api.answer.incorrectCredentials")));
    ASSERT_NO_FATAL_FAILURE(shot("sign-in-wrong-password"));

    step("sign-in: the right password");
    ASSERT_NO_FATAL_FAILURE(type_into("password", kAccount.password));
    click(".auth-form button[type=submit]");
    ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)));
    EXPECT_TRUE(shows(".identity-name", kAccount.username, std::chrono::seconds(20)));
    close_home_notice();

    step("plans: the only price of a plan is its total");
    ASSERT_NO_FATAL_FAILURE(open_screen("/plans", ".plan-summary"));
    EXPECT_TRUE(wait_for("document.querySelector('.plan-option[aria-pressed=true]') !== null")) << text_of("main");
    const std::string total = text_of(".plan-summary strong");
    EXPECT_NE(total.find("9.90"), std::string::npos) << total;
    EXPECT_TRUE(wait_for("document.querySelector('.plan-summary button').disabled === false"));
    ASSERT_NO_FATAL_FAILURE(shot("plans"));
}

void WindowMet::diagnostics_in_words() {
    step("about: the taps count down in the language's plural");
    ASSERT_NO_FATAL_FAILURE(open_screen("/about", "[data-action=version-line]"));
    note_toasts();
    for (int tap = 0; tap < 9; ++tap) click("[data-action=version-line]");
    EXPECT_TRUE(shows("[data-scene=notice] .toast-text", text().plural("diagnostics.unlock.remaining", "one", 1)));
    ASSERT_NO_FATAL_FAILURE(shot("one-more-tap"));
    click("[data-action=version-line]");
    ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"));
    ASSERT_NO_FATAL_FAILURE(open_screen("/diagnostics", "[data-screen=diagnostics]"));

    step("diagnostics: a self test from Off says in words why it was limited");
    click("[data-action=self-test]");
    ASSERT_TRUE(wait_for("document.querySelector('[data-self-test-status]') !== null", std::chrono::seconds(120)))
        << text_of("[data-section=self-test]");
    EXPECT_EQ(run("return document.querySelector('[data-self-test-status]').dataset.selfTestStatus;"), "limited");
    const json reasons = run("return Array.prototype.map.call(document.querySelectorAll('[data-section=self-test] [data-field=reason]'), "
                             "function (e) { return e.textContent; });");
    const std::string label = text()("diagnostics.selfTestReason") + ": ";
    EXPECT_EQ(reasons, json::array({label + text()("diagnostics.selfTestReasons.sitesUnavailable"),
                                    label + text()("diagnostics.selfTestReasons.measurementUnavailable")}));
    // The result file's path reads left to right, whole, in either direction.
    EXPECT_EQ(run("return document.querySelector('[data-field=result-path] bdi').dir;"), "ltr");
    ASSERT_NO_FATAL_FAILURE(shot("self-test-limited"));
}

void WindowMet::connection_and_close() {
    step("connect in TUN: the header stays usable while the connection is made");
    choose_type_and_node("tun");
    note_toasts();
    run(R"JS(
window.__headerUnderOverlay = null;
var look = function () {
  if (window.__headerUnderOverlay !== null || !document.querySelector('[data-scene=switching]')) return;
  var close = document.querySelector('.layout-header .icon-button:last-of-type');
  var zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;
  var r = close.getBoundingClientRect();
  var at = document.elementFromPoint((r.left + r.width / 2) * zoom, (r.top + r.height / 2) * zoom);
  window.__headerUnderOverlay = at === close || close.contains(at) ? 'usable' : (at ? at.className : 'nothing');
};
new MutationObserver(look).observe(document.body, { subtree: true, childList: true });)JS");
    watch_busy_sign();
    click(".connect-button");
    if (wait_for("document.querySelector('.home-connect[data-busy]') !== null", std::chrono::seconds(20))) {
        ASSERT_NO_FATAL_FAILURE(shot("home-connecting"));
    }
    EXPECT_TRUE(shows(".status-phase", text()("runtime.phase.connected"), std::chrono::seconds(90)))
        << "the notice shown: " << text_of("[data-scene=notice]");
    EXPECT_EQ(run("return window.__headerUnderOverlay;"), "usable");
    // The busy label and spinner lie beside the cards, never over their labels.
    const json connecting = busy_overlaps();
    EXPECT_GT(connecting.value("measured", 0), 0) << "the busy sign was never seen while connecting";
    EXPECT_EQ(connecting.value("overlaps", json::array()), json::array()) << connecting.dump();

    step("program routing off in TUN: its words say so, nothing about rules announced");
    EXPECT_TRUE(shows("[data-summary=program-routing] [data-status]", "· " + text()("program.disabledState"), std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(shot("home-tun-program-routing-off"));
    const json toasts = run("return window.__toasts;");
    for (const auto& said : toasts) {
        EXPECT_NE(said, text()("program.preloaded")) << toasts.dump();
        EXPECT_NE(said, text()("program.hotApplied")) << toasts.dump();
    }

    step("diagnostics: the self test of before the connection changed is marked old");
    ASSERT_NO_FATAL_FAILURE(open_screen("/diagnostics", "[data-screen=diagnostics]"));
    EXPECT_TRUE(shows("[data-section=self-test] [data-field=old]", text()("diagnostics.selfTestStale")));
    ASSERT_NO_FATAL_FAILURE(shot("self-test-old"));

    step("diagnostics: the test-case choices in words");
    click("[data-section=manual] button", text()("diagnostics.manualStart"));
    ASSERT_TRUE(wait_for("document.querySelector('[data-action=case-begin]') !== null", std::chrono::seconds(60)))
        << text_of("[data-section=manual]") << "; the notice: " << text_of("[data-scene=notice]");
    const json targets = run("return Array.prototype.map.call(document.querySelectorAll('[data-field=case-target] option'), "
                             "function (o) { return o.textContent; });");
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), text()("diagnostics.caseTargetOther"));
    const json expected = run("return Array.prototype.map.call(document.querySelectorAll('[data-field=case-expected] option'), "
                              "function (o) { return o.textContent; });");
    EXPECT_EQ(expected, json::array({text()("diagnostics.expected.unspecified"), text()("diagnostics.expected.direct"),
                                     text()("diagnostics.expected.selectedProxy")}));
    run("document.querySelector('[data-field=case-expected]').scrollIntoView({ block: 'center' });");
    ASSERT_NO_FATAL_FAILURE(shot("manual-case-choices"));

    step("diagnostics: an open test case shown by its target and the time it began");
    click("[data-action=case-begin]");
    ASSERT_TRUE(wait_for("document.querySelector('[data-field=open-case]') !== null", std::chrono::seconds(30)))
        << text_of("[data-section=manual]") << "; the notice: " << text_of("[data-scene=notice]");
    const json open_case = invoke("get_manual_diagnostics_state").value("value", json::object()).value("activeTestCase", json::object());
    const std::string shown = text_of("[data-field=open-case]");
    const std::string target = targets.at(0).get<std::string>();
    const std::string began = text()("diagnostics.caseOpenSince", {{"name", target}, {"time", "\x01"}});
    // The target named and the words that lead to its time (a case shown
    // without its time reads otherwise); the case's own id nowhere.
    const std::string before_time = began.substr(0, began.find('\x01'));
    EXPECT_EQ(shown.rfind(before_time, 0), 0u) << shown << " begins otherwise than " << before_time;
    EXPECT_EQ(shown.find(open_case.value("caseId", "<no case>")), std::string::npos) << shown;
    EXPECT_NE(shown.find(text()("diagnostics.expected.unspecified")), std::string::npos) << shown;
    ASSERT_NO_FATAL_FAILURE(shot("manual-case-open"));
    click("[data-action=case-end]");
    EXPECT_TRUE(wait_for("document.querySelector('[data-field=open-case]') === null", std::chrono::seconds(30)));
    click("[data-section=manual] button", text()("diagnostics.manualStop"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-action=open-manual-report]') !== null", std::chrono::seconds(60)))
        << text_of("[data-section=manual]");

    step("disconnect: the busy sign beside the cards");
    click(".sidebar a[href='/']");
    ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null"));
    watch_busy_sign();
    click(".connect-button");
    if (wait_for("document.querySelector('.home-connect[data-busy]') !== null", std::chrono::seconds(20))) {
        ASSERT_NO_FATAL_FAILURE(shot("home-disconnecting"));
    }
    EXPECT_TRUE(shows(".status-phase", text()("toggle.off"), std::chrono::seconds(60)));
    const json disconnecting = busy_overlaps();
    EXPECT_GT(disconnecting.value("measured", 0), 0) << "the busy sign was never seen while disconnecting";
    EXPECT_EQ(disconnecting.value("overlaps", json::array()), json::array()) << disconnecting.dump();

    step("close: the first time it says the client stays in the tray");
    click(".layout-header .icon-button", "×");
    ASSERT_TRUE(wait_for("document.querySelector('[data-scene=tray-notice]') !== null"));
    EXPECT_TRUE(shows("#tray-notice-text", text()("header.trayNoticeText")));
    ASSERT_NO_FATAL_FAILURE(shot("tray-notice"));
    click_leaving("[data-action=close-to-tray]");
    // The window goes from the display; the client keeps running, in the tray.
    EXPECT_TRUE(wait_until([] {
        const auto main = window_titled("pyrrox");
        return !main || !main->mapped;
    })) << "the window is still on the display";
    EXPECT_GT(window_pid(), 0) << "the client did not keep running";
    // The page answers the driver no more; the client is ended from outside.
    end_every_copy(pyrrox_executable());
}

class WindowMetInEnglish : public WindowMet {
protected:
    std::string code() const override { return "en"; }
};

class WindowMetInGerman : public WindowMet {
protected:
    std::string ui_language() const override { return "de-DE"; }
    std::string code() const override { return "de"; }
};

class WindowMetInArabic : public WindowMet {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
};

TEST_F(WindowMetInEnglish, EveryFieldTypedEveryWordTheLanguagesOwn) { walk(); }
TEST_F(WindowMetInGerman, EveryFieldTypedEveryWordTheLanguagesOwn) { walk(); }
TEST_F(WindowMetInArabic, EveryFieldTypedEveryWordTheLanguagesOwn) { walk(); }

}  // namespace
}  // namespace pyrrox::testing
