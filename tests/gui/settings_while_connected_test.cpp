// Settings changed around a connection, in the real window, with clicks
// where the page shows its buttons. With Program routing active in TUN, a
// tick of "Measure node quality" or "Limited multiplexing" never shows the
// rules failing. A connect pressed right after TUN was
// chosen, with a program rule saved and program routing off, or on until the
// change to Proxy switched it off, is taken every time; ticking "Measure
// node quality" or "Limited multiplexing" while connected in TUN applies
// without a reconnect, and the next click is taken at once; Program routing
// chosen while connected, also after such a tick, reaches the running kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "gui/client_window_test.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

constexpr const char* kRefusal = "Something changed in the meantime. Please try again.";

class SettingsWhileConnected : public ClientWindowTest {
protected:
    // The language pack's file name.
    virtual std::string code() const { return "en"; }
    std::string screenshot_prefix() const override { return "settings-while-connected-" + code() + "-"; }

    // A text of the page's catalogue in the test's language.
    std::string text(const std::string& key) const {
        std::ifstream in(source_dir() / "frontend" / "src" / "i18n" / "packs" / (code() + ".json"));
        return json::parse(in).at(key).get<std::string>();
    }

    void open_screen(const std::string& path, const std::string& ready) {
        click(".sidebar a[href='" + path + "']");
        ASSERT_TRUE(wait_for("document.querySelector(" + json(ready).dump() + ") !== null")) << text_of("main");
    }

    // Every toast and every switching overlay the page shows from now on, in
    // window.__toasts and window.__overlays.
    void note_toasts_and_overlays() {
        run(R"JS(
window.__toasts = [];
window.__overlays = [];
var note = function () {
  var toast = document.querySelector('[data-scene=notice] .toast-text');
  var said = toast ? toast.textContent : null;
  if (said && window.__toasts[window.__toasts.length - 1] !== said) window.__toasts.push(said);
  var overlay = document.querySelector('[data-scene=switching]');
  var shown = overlay ? overlay.textContent : null;
  if (shown && window.__overlays[window.__overlays.length - 1] !== shown) window.__overlays.push(shown);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });)JS");
    }

    // One process-name rule typed into the rule dialog and saved (program routing stays off).
    void save_a_program_rule() {
        step("a program rule saved");
        ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
        click(".pr-toolbar button.pr-primary", "Add rule");
        ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') !== null"));
        click("[data-scene=rule-dialog] .pr-choices button", "Process name");
        ASSERT_NO_FATAL_FAILURE(type_keys_into("[data-scene=rule-dialog] input[name=processName]", "chrome.exe"));
        click("[data-scene=rule-dialog] .pr-dialog-buttons button.pr-primary");
        ASSERT_TRUE(wait_for("document.querySelector('[data-scene=rule-dialog]') === null"));
        json rules;
        ASSERT_TRUE(wait_until(
            [&] {
                const json state = invoke("get_program_routing_state").value("value", json::object());
                rules = state.value("snapshot", json::object()).value("settings", json::object()).value("rules", json::array());
                return rules.size() == 1;
            },
            std::chrono::seconds(20)))
            << rules.dump();
    }

    // The connection type `label` pressed on the settings screen until the page shows it chosen.
    void choose_type_on_settings(const std::string& label) {
        ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-section=type]"));
        click("[data-section=type] button", label);
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent === " +
                             json(label).dump()))
            << text_of("[data-section=type]");
    }

    json toasts() { return run("return window.__toasts;"); }

    // From now on, each text key the mode's status line shows, once per
    // change, in window.__modeLine (a list begun anew at each call).
    void note_mode_line() {
        run(R"JS(
window.__modeLine = [];
var note = function () {
  var line = document.querySelector('[data-section=mode] [data-status]');
  var said = line ? line.dataset.status : null;
  if (said && window.__modeLine[window.__modeLine.length - 1] !== said) window.__modeLine.push(said);
};
note();
if (window.__modeObserver) window.__modeObserver.disconnect();
window.__modeObserver = new MutationObserver(note);
window.__modeObserver.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });)JS");
    }

    // The page's own timing marks so far, each "<name>@<ms>".
    json marks() {
        return run(
            "return performance.getEntriesByType('mark').map(function (m) { return m.name + '@' + Math.round(m.startTime); });");
    }

    // The program-routing settings as the native store holds them.
    json saved_program_routing() {
        const json state = invoke("get_program_routing_state").value("value", json::object());
        return state.value("snapshot", json::object()).value("settings", json::object());
    }

    // A script that is true once the settings screen shows the type `label`
    // chosen and its buttons take clicks again (the change answered).
    static std::string type_chosen_and_settled(const std::string& label) {
        return "(function () { var b = document.querySelector('[data-section=type] button[aria-pressed=true]');"
               " return b !== null && b.textContent === " +
               json(label).dump() + " && !b.disabled; })()";
    }

    // Signed in, one program rule saved (program routing off), connected in TUN.
    void connect_in_tun_with_a_rule() {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(save_a_program_rule());
    step("connected in TUN");
    ASSERT_NO_FATAL_FAILURE(choose_type_on_settings(text("type.tun")));
    click(".sidebar a[href='/']");
    connect_and_wait(text("runtime.phase.connected"), "tun");
    }

    // The runtime view once an intent revision after `connected`'s is the
    // applied one (`applied`), else the last view read within 20 s.
    json revision_applied_after(const json& connected, bool& applied) {
        json view;
        applied = wait_until(
            [&] {
                view = runtime_view();
                return view.value("intentRevision", 0) > connected.value("intentRevision", 0) &&
                       view.value("appliedIntentRevision", -1) == view.value("intentRevision", -2);
            },
            std::chrono::seconds(20));
        return view;
    }

    // "Program routing" pressed on the settings screen (open), and the mode's
    // status line read on screen, as it changes, until it says the running
    // connection applied the rules; never "cannot be confirmed" on the way.
    // With `first_read_may_be_limited`, the page's first reading after the
    // click may still be one taken while the host was taking a new revision
    // (which the state reports as not observable, and which the click's read
    // shares when it was under way): "cannot be confirmed" is then allowed
    // only before the line first shows the kernel at work on the rules.
    void choose_program_routing_until_applied(const std::string& shot_name, bool first_read_may_be_limited = false) {
        note_mode_line();
        click("[data-section=mode] button", text("route.program"));
        const bool settled = wait_for(
            "(function () { var l = document.querySelector('[data-section=mode] [data-status]');"
            " return l !== null && l.dataset.status === 'program.hotApplied'; })()",
            std::chrono::seconds(30));
        const json line = run("return window.__modeLine;");
        std::cerr << "[ note ] the mode's status line: " << line.dump() << "\n";
        EXPECT_TRUE(settled) << "the line rests on " << text_of("[data-section=mode] [data-status]") << " after "
                             << line.dump()
                             << "; the state: " << invoke("get_program_routing_state").dump().substr(0, 3000);
        auto from = line.begin();
        if (first_read_may_be_limited) {
            from = std::find_if(line.begin(), line.end(), [](const json& key) {
                return key == "program.preloading" || key == "program.hotEnabling" || key == "program.modeEnablePending";
            });
        }
        EXPECT_EQ(std::find(from, line.end(), "program.hotLimited"), line.end()) << line.dump();
        EXPECT_TRUE(shows("[data-section=mode] [data-status]", text("route.program") + " · " + text("program.hotApplied")));
        ASSERT_NO_FATAL_FAILURE(shot(shot_name));
    }

    // Node-quality sampling and limited multiplexing ticked one right after
    // the other while connected in TUN: both taken, no reconnect.
    void sampling_and_multiplexing();
};

TEST_F(SettingsWhileConnected, AConnectPressedRightAfterChoosingTunIsTakenTenTimesInARow) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(save_a_program_rule());
    for (int round = 1; round <= 10; ++round) {
        const std::string name = "round " + std::to_string(round);
        step(("proxy chosen and settled, " + name).c_str());
        ASSERT_NO_FATAL_FAILURE(choose_type_on_settings("Proxy"));
        ASSERT_TRUE(wait_until([&] { return runtime_view().value("proxyType", "") == "proxy"; })) << name;

        step(("TUN chosen, then home and connect at once, " + name).c_str());
        note_toasts_and_overlays();
        click("[data-section=type] button", "TUN");
        click(".sidebar a[href='/']");
        click(".connect-button");
        const bool connected = shows(".status-phase", "Connected", std::chrono::seconds(60));
        const json said = toasts();
        EXPECT_TRUE(connected) << name << ": the page showed " << text_of(".status-phase") << ", toasts " << said.dump()
                               << ", marks " << marks().dump();
        for (const auto& text : said) EXPECT_NE(text, kRefusal) << name << ": the press was refused";
        const json view = runtime_view();
        EXPECT_EQ(view.value("proxyType", ""), "tun") << name;
        EXPECT_EQ(view.value("runtimeStatus", ""), "connected") << name << ": " << view.dump().substr(0, 600);
        if (round == 1) {
            ASSERT_NO_FATAL_FAILURE(shot("connected-after-type-change"));
        }
        if (::testing::Test::HasFailure()) return;

        step(("disconnect, " + name).c_str());
        click(".connect-button");
        ASSERT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(60))) << name;
    }
}

// Program routing switched on in TUN, then Proxy chosen (the question that
// switches it off answered "Yes"), then TUN again and connect pressed, ten
// times: in odd rounds at once after the choice, in even ones as soon as the
// screen shows TUN chosen (the commit answered, its runtime events still on
// their way).
TEST_F(SettingsWhileConnected, AConnectPressedRightAfterChoosingTunWithProgramRoutingOnIsTakenTenTimesInARow) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(save_a_program_rule());
    const std::string proxy = text("type.proxy");
    const std::string tun = text("type.tun");
    for (int round = 1; round <= 10; ++round) {
        const std::string name = "round " + std::to_string(round);
        step(("program routing switched on in TUN, " + name).c_str());
        ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
        click(".pr-switch-row input[type=checkbox]");
        ASSERT_TRUE(wait_until([&] { return saved_program_routing().value("enabled", false); }, std::chrono::seconds(20)))
            << name << ": " << saved_program_routing().dump();

        step(("proxy chosen and the question answered, " + name).c_str());
        ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-section=type]"));
        click("[data-section=type] button", proxy);
        ASSERT_TRUE(answer_native_yes(proxy)) << name << ": no question before program routing went off";
        ASSERT_TRUE(wait_until([&] { return runtime_view().value("proxyType", "") == "proxy"; })) << name;
        ASSERT_TRUE(wait_for(type_chosen_and_settled(proxy))) << name << ": " << text_of("[data-section=type]");
        EXPECT_FALSE(saved_program_routing().value("enabled", true)) << name;

        step(("TUN chosen, then home and connect, " + name).c_str());
        note_toasts_and_overlays();
        click("[data-section=type] button", tun);
        if (round % 2 == 0) {
            ASSERT_TRUE(wait_for(type_chosen_and_settled(tun))) << name;
        }
        click(".sidebar a[href='/']");
        click(".connect-button");
        const bool connected = shows(".status-phase", text("runtime.phase.connected"), std::chrono::seconds(60));
        const json said = toasts();
        EXPECT_TRUE(connected) << name << ": the page showed " << text_of(".status-phase") << ", toasts " << said.dump()
                               << ", marks " << marks().dump();
        for (const auto& shown : said) EXPECT_NE(shown, kRefusal) << name << ": the press was refused";
        const json view = runtime_view();
        EXPECT_EQ(view.value("proxyType", ""), "tun") << name;
        EXPECT_EQ(view.value("runtimeStatus", ""), "connected") << name << ": " << view.dump().substr(0, 600);
        if (round == 1) {
            ASSERT_NO_FATAL_FAILURE(shot("connected-after-program-routing-went-off"));
        }
        if (::testing::Test::HasFailure()) return;

        step(("disconnect, " + name).c_str());
        click(".connect-button");
        ASSERT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60))) << name;
    }
}

// A question holds its window until it is answered. With program routing on
// in TUN, "Global" on the settings screen asks whether to switch it off; the
// display has no window manager (as in CI and a kiosk). While the question is
// open a click on "Measure node quality" changes nothing, the question is
// still there seconds later (a click once took it away after 3 s), and
// Escape answers it "No": program routing stays on and the mode unchanged.
TEST_F(SettingsWhileConnected, AQuestionHoldsItsWindowUntilItIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(save_a_program_rule());
    ASSERT_NO_FATAL_FAILURE(choose_type_on_settings(text("type.tun")));
    step("program routing switched on");
    ASSERT_NO_FATAL_FAILURE(open_screen("/program-routing", "main.program-routing"));
    click(".pr-switch-row input[type=checkbox]");
    ASSERT_TRUE(wait_until([&] { return saved_program_routing().value("enabled", false); }, std::chrono::seconds(20)))
        << saved_program_routing().dump();

    step("Global chosen: the question opens");
    ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-section=mode]"));
    const auto sampling_saved = [&] {
        return invoke("get_settings").value("value", json::object())["settings"].value("nodeQualitySamplingEnabled", false);
    };
    const bool sampling = sampling_saved();
    const std::string mode = runtime_view().value("proxyMode", "");
    const std::string global = text("mode.global");
    // Where a person's pointer finds "Measure node quality", followed through
    // the scroll the click on "Global" makes (under the question the page
    // lets nothing be found by the point).
    int row_x = 0, row_y = 0;
    ASSERT_NO_FATAL_FAILURE(pointer_target("[data-section=profile] .settings-row", text("general.nodeQualitySampling"), row_x, row_y));
    const auto row_box = [&] {
        return run("var r = document.querySelectorAll('[data-section=profile] .settings-row')[0].getBoundingClientRect();"
                   " return [r.left + r.width / 2, r.top + r.height / 2];");
    };
    const json aimed_at = row_box();
    click("[data-section=mode] button", global);
    std::optional<WindowOnDisplay> question;
    ASSERT_TRUE(wait_until([&] { return (question = window_titled(global)) && question->mapped; }, std::chrono::seconds(20)))
        << "no question before program routing would go off";
    ASSERT_NO_FATAL_FAILURE(shot_display("question-open"));

    step("a click on the window beside the question");
    const json now_at = row_box();
    const double scale = row_x / aimed_at[0].get<double>();
    auto clicked = session->click_at(static_cast<int>(row_x + (now_at[0].get<double>() - aimed_at[0].get<double>()) * scale),
                                     static_cast<int>(row_y + (now_at[1].get<double>() - aimed_at[1].get<double>()) * scale));
    EXPECT_TRUE(clicked) << clicked.error();
    // Longer than the 3 s after which the question once went by itself.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    question = window_titled(global);
    EXPECT_TRUE(question && question->mapped) << "the question went without an answer";
    EXPECT_EQ(sampling_saved(), sampling) << "the click beside the question was taken";
    EXPECT_EQ(run("return document.querySelectorAll('[data-section=profile] .settings-row input')[0].checked;"), sampling);
    ASSERT_NO_FATAL_FAILURE(shot_display("question-after-a-click-beside-it"));

    step("Escape answers the question No");
    ASSERT_TRUE(question);
    EXPECT_EQ(run_process("/usr/bin/xdotool", {"windowfocus", "--sync", question->id}, {}).exit_code, 0);
    EXPECT_EQ(run_process("/usr/bin/xdotool", {"key", "--clearmodifiers", "Escape"}, {}).exit_code, 0);
    EXPECT_TRUE(wait_until([&] { auto now = window_titled(global); return !now || !now->mapped; }))
        << "Escape did not answer the question";
    EXPECT_TRUE(wait_for("(function () { var b = document.querySelector('[data-section=mode] button[aria-pressed=true]');"
                         " return b !== null && b.textContent !== " + json(global).dump() + " && !b.disabled; })()"))
        << text_of("[data-section=mode]");
    EXPECT_TRUE(saved_program_routing().value("enabled", false)) << saved_program_routing().dump();
    EXPECT_EQ(runtime_view().value("proxyMode", ""), mode) << runtime_view().dump().substr(0, 600);
    ASSERT_NO_FATAL_FAILURE(shot("after-no"));
}

// Program routing chosen as the mode on the settings screen while connected
// in TUN with one rule: the mode's status line moves on to what the running
// connection does with the rules, never resting on "cannot be confirmed".
TEST_F(SettingsWhileConnected, ProgramRoutingChosenWhileConnectedSaysWhereItStands) {
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_with_a_rule());

    step("Program routing chosen on the settings screen");
    ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-section=mode]"));
    ASSERT_NO_FATAL_FAILURE(choose_program_routing_until_applied("program-routing-chosen-while-connected"));

    // A tick that changes no rule: the mode's line never says the rules
    // failed or cannot be confirmed, and no toast says so either.
    note_toasts_and_overlays();
    for (const char* key : {"general.nodeQualitySampling", "general.limitedMux", "general.nodeQualitySampling",
                            "general.limitedMux"}) {
        step((std::string("ticked while the rules are active: ") + key).c_str());
        note_mode_line();
        const json before = runtime_view();
        click("[data-section=profile] .settings-row", text(key));
        bool applied = false;
        const json taken = revision_applied_after(before, applied);
        EXPECT_TRUE(applied) << taken.dump().substr(0, 600);
        // The host's own re-reading of the rules after it took the revision.
        EXPECT_TRUE(wait_until([&] {
            const json state = invoke("get_program_routing_state").value("value", json::object());
            const json hot = state.value("hot", json());
            return hot.is_object() && hot.value("phase", "") == "applied" && !state.value("observationLimited", true);
        })) << invoke("get_program_routing_state").dump().substr(0, 2000);
        EXPECT_TRUE(shows("[data-section=mode] [data-status]", text("route.program") + " · " + text("program.hotApplied")));
        const json line = run("return window.__modeLine;");
        std::cerr << "[ note ] the mode's status line after " << key << ": " << line.dump() << "\n";
        for (const char* failing : {"program.hotFailed", "program.hotLimited"})
            EXPECT_EQ(std::find(line.begin(), line.end(), failing), line.end()) << line.dump();
    }
    EXPECT_EQ(toasts(), json::array());

    step("disconnect");
    click(".sidebar a[href='/']");
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)));
}

// The same after "Measure node quality" was ticked while connected: the
// commit moved the intent revision and the host took it for the connection
// that runs, without a reconnect; the kernel's program rules go with it, so
// choosing Program routing afterwards still reaches the running kernel (they
// were once left behind as an earlier connection's, and the line read "cannot
// be confirmed" until the next reconnect).
TEST_F(SettingsWhileConnected, ProgramRoutingChosenAfterASettingTickedWhileConnectedReachesTheRunningKernel) {
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_with_a_rule());
    const json connected = runtime_view();

    step("node-quality sampling ticked, taken without a reconnect");
    ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-section=profile]"));
    click("[data-section=profile] .settings-row", text("general.nodeQualitySampling"));
    bool applied = false;
    const json taken = revision_applied_after(connected, applied);
    ASSERT_TRUE(applied) << taken.dump().substr(0, 600);
    ASSERT_EQ(taken["startedAt"], connected["startedAt"]) << "the tick rebuilt the connection";

    step("Program routing chosen on the settings screen");
    ASSERT_NO_FATAL_FAILURE(choose_program_routing_until_applied("program-routing-chosen-after-a-tick", true));
    const json hot = invoke("get_program_routing_state").value("value", json::object()).value("hot", json());
    EXPECT_TRUE(hot.is_object() && hot.value("confirmedEnabled", json()) == true) << hot.dump().substr(0, 1500);
    EXPECT_EQ(runtime_view()["startedAt"], connected["startedAt"]) << "the connection was rebuilt";

    step("disconnect");
    click(".sidebar a[href='/']");
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)));
}

class SettingsWhileConnectedInArabic : public SettingsWhileConnected {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string code() const override { return "ar"; }
};

TEST_F(SettingsWhileConnected, SamplingAndMultiplexingApplyWithoutAReconnectAndTheNextClickIsTaken) {
    sampling_and_multiplexing();
}

TEST_F(SettingsWhileConnectedInArabic, SamplingAndMultiplexingApplyWithoutAReconnectAndTheNextClickIsTaken) {
    sampling_and_multiplexing();
}

void SettingsWhileConnected::sampling_and_multiplexing() {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    step("connected in TUN");
    ASSERT_NO_FATAL_FAILURE(choose_type_on_settings(text("type.tun")));
    click(".sidebar a[href='/']");
    connect_and_wait(text("runtime.phase.connected"), "tun");
    const json connected = runtime_view();
    ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 600);

    step("sampling and multiplexing ticked one right after the other");
    ASSERT_NO_FATAL_FAILURE(open_screen("/setting", "[data-section=profile]"));
    note_toasts_and_overlays();
    const json settings_before = invoke("get_settings").value("value", json::object());
    const bool sampling = settings_before["settings"].value("nodeQualitySamplingEnabled", true);
    const bool mux = settings_before["settings"].value("limitedMuxEnabled", false);
    click("[data-section=profile] .settings-row", text("general.nodeQualitySampling"));
    click("[data-section=profile] .settings-row", text("general.limitedMux"));
    json stored;
    EXPECT_TRUE(wait_until(
        [&] {
            stored = invoke("get_settings").value("value", json::object());
            return stored["settings"].value("nodeQualitySamplingEnabled", sampling) == !sampling &&
                   stored["settings"].value("limitedMuxEnabled", mux) == !mux;
        },
        std::chrono::seconds(20)))
        << "both clicks taken: " << stored.dump();
    EXPECT_EQ(run("return document.querySelectorAll('[data-section=profile] .settings-row input')[0].checked;"), !sampling);
    EXPECT_EQ(run("return document.querySelectorAll('[data-section=profile] .settings-row input')[1].checked;"), !mux);
    // A mode change would restart the connection: the screen says so before it.
    EXPECT_TRUE(shows("[data-section=mode] [data-field=mode-reconnects]", text("general.modeReconnects")));
    run("document.querySelector('[data-section=profile]').scrollIntoView({ block: 'center' });");
    ASSERT_NO_FATAL_FAILURE(shot("settings-ticked-while-connected"));

    step("the connection stayed as it was");
    // Each commit moved the intent revision; the host takes the new revision
    // as applied to the connection that runs: no new attempt, the same start.
    bool applied = false;
    const json view = revision_applied_after(connected, applied);
    EXPECT_TRUE(applied) << view.dump().substr(0, 600);
    EXPECT_EQ(view.value("runtimeStatus", ""), "connected");
    // A rebuild passes through "connecting": a transition of its own.
    EXPECT_TRUE(connected["lastTransitionAt"].is_string()) << connected.dump().substr(0, 600);
    EXPECT_EQ(view["lastTransitionAt"], connected["lastTransitionAt"]) << "the connection was rebuilt";
    EXPECT_EQ(view["startedAt"], connected["startedAt"]);
    EXPECT_EQ(view["connectionStartedAt"], connected["connectionStartedAt"]);
    EXPECT_EQ(run("return window.__overlays;"), json::array()) << "an overlay covered the screen";
    EXPECT_EQ(toasts(), json::array());

    step("disconnect");
    click(".sidebar a[href='/']");
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)));
}

}  // namespace
}  // namespace pyrrox::testing
