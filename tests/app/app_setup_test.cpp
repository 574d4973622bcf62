// App set-up on the recording shell: its order (startup recovery on the
// calling thread before the emitter starts, only with the switch on), the
// tray in the settings' or the system's language, the scheme registration and
// this start's links, and the parts that fail without stopping set-up.
#include "app/app_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/deep_links.h"
#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "platform/dialog_buttons.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_desktop_shell.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::app {
namespace {

// Each test changes parts, links or the machine first and then calls setup_app_after_startup
// itself, since the fixture never runs set-up on its own. Results are read from four places: the
// order list, the recording shell, the simulated registry and the startup events.
class AppSetup : public ::testing::Test {
protected:
    AppSetup() {
        // Taken before the test body runs, so that optional_ui_events can tell this test's events
        // from those already in the process-wide ring.
        events_before = local_startup::snapshot_local_startup_status().events;
        platform::WindowSpec main;
        main.label = "main";
        main.visible = false;
        EXPECT_TRUE(shell.create_window(main));
        links = std::make_shared<DeepLinkComponent>(std::vector<std::string>{"pyrrox", "zarodeduv"});
        states.manage(links, "DeepLinkComponent");
        parts.executable = R"(C:\Program Files\Pyrrox\pyrrox.exe)";
        // Records which thread it ran on instead of asserting, so one comparison of the order list
        // checks both the position of recovery and its thread.
        parts.startup_recovery = [this] {
            order.push_back("recovery on " + std::string(std::this_thread::get_id() == caller ? "caller" : "other"));
        };
        // Only the name is kept and the body is dropped: no thread starts and nothing runs in the
        // background. The tests therefore see the order of the start requests, not the work of the
        // threads.
        parts.start_thread = [this](std::string name, std::function<void()>) -> Result<void> {
            order.push_back("thread " + name);
            return success();
        };
    }

    // The events this test recorded: the process's ring keeps earlier tests' too.
    std::vector<std::string> optional_ui_events() {
        // The ring may have dropped its oldest entries, so the old count is no index into the new
        // list. The loop looks for the longest tail of the earlier snapshot that is also the head
        // of the present one. With a, b, c before and b, c, d now, an overlap of 3 fails, 2
        // matches, and only d counts as new. With no overlap at all, every event counts as new.
        const auto after = local_startup::snapshot_local_startup_status().events;
        std::size_t overlap = std::min(events_before.size(), after.size());
        while (overlap > 0 && !std::equal(events_before.end() - static_cast<std::ptrdiff_t>(overlap),
                                          events_before.end(), after.begin())) {
            --overlap;
        }
        std::vector<std::string> out;
        for (auto event = after.begin() + static_cast<std::ptrdiff_t>(overlap); event != after.end(); ++event) {
            if (event->stage == "optional_ui_service") {
                // Code and elapsed time are joined, so a tray failure recorded with 0 ms reads
                // "tray_unavailable/0".
                out.push_back(event->code + "/" + std::to_string(event->elapsed_ms));
            }
        }
        return out;
    }

    // Reads below the current user's hive. Any failed read gives nullopt, so a test that expects
    // no value sees a missing key and an unreadable one alike.
    std::optional<std::string> registry_text(const std::string& key, const std::string& name = "") {
        auto got = platform::registry_get_value(platform::RegistryHive::CurrentUser, key, name);
        if (!got) return std::nullopt;
        return got->text;
    }

    // Declared first, so it is constructed before the shell, the pools and the handle, and
    // destroyed after them.
    testing::StartupReportMachine quiet;
    testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 2, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 2, 0, std::chrono::milliseconds(1000)}};
    // Built from the four members above it, so it has to stay declared after them.
    commands::AppHandle app{shell, states, tasks, blocking};
    std::shared_ptr<DeepLinkComponent> links;
    std::vector<local_startup::StartupEvent> events_before;
    AppSetupParts parts;
    std::vector<std::string> order;
    // Set while the fixture is constructed, on the same thread that later runs the test body and
    // calls set-up.
    std::thread::id caller = std::this_thread::get_id();
};

TEST_F(AppSetup, RecoveryRunsOnTheCallingThreadBeforeTheEmitterOnlyWithTheSwitchOn) {
    ASSERT_TRUE(setup_app_after_startup(app, true, parts));
    EXPECT_EQ(order, (std::vector<std::string>{"recovery on caller", "thread pyrrox-runtime-state-emitter",
                                               "thread manual-diagnostic-resume"}));
    // The second set-up appends to the same list. Without the clear, the entries of the first run
    // would hide whether recovery was left out.
    order.clear();
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    EXPECT_EQ(order, (std::vector<std::string>{"thread pyrrox-runtime-state-emitter",
                                               "thread manual-diagnostic-resume"}));
}

TEST_F(AppSetup, TheResumeThreadRunsTheManualResume) {
    int resumes = 0;
    parts.manual_resume = [&] { ++resumes; };
    // Replaces the fixture's starter: the resume body runs inline, the emitter's is still dropped.
    // The count is therefore final when set-up returns and needs no lock.
    parts.start_thread = [this](std::string name, std::function<void()> body) -> Result<void> {
        order.push_back("thread " + name);
        if (name == "manual-diagnostic-resume") body();
        return success();
    };
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    EXPECT_EQ(resumes, 1);
}

TEST_F(AppSetup, FitsTheMainWindowBuildsTheTrayAndRegistersBothSchemes) {
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    // The main window was fitted and its close box hides it: a close request keeps it.
    EXPECT_TRUE(shell.inject_close_request("main"));

    const auto tray = shell.tray();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->spec.tooltip, "pyrrox");
    EXPECT_FALSE(tray->spec.menu_on_left_click);
    EXPECT_EQ(tray->image_width, 32u);
    EXPECT_EQ(tray->image_height, 32u);
    ASSERT_EQ(tray->spec.items.size(), 4u);
    EXPECT_EQ(tray->spec.items[2].id, "clear-cache-restart");

    // The same path as parts.executable. It contains a space, so the open command must keep it in
    // quotes, or Windows could split it at "Program"; the link in %1 is quoted as well.
    const std::string exe = R"(C:\Program Files\Pyrrox\pyrrox.exe)";
    for (const std::string scheme : {"pyrrox", "zarodeduv"}) {
        const std::string key = "Software\\Classes\\" + scheme;
        EXPECT_EQ(registry_text(key), "URL:" + scheme + " protocol");
        EXPECT_EQ(registry_text(key, "URL Protocol"), "");
        EXPECT_EQ(registry_text(key + "\\DefaultIcon"), exe + ",0");
        EXPECT_EQ(registry_text(key + "\\shell\\open\\command"), "\"" + exe + "\" \"%1\"");
    }
    EXPECT_TRUE(optional_ui_events().empty());
    // No start link: nothing told, nothing revealed for it.
    EXPECT_TRUE(shell.emitted().empty());

    // The tray's handlers reach the application: "open" reveals the window.
    shell.click_tray_item("open");
    auto operations = shell.operations();
    // Only the last three operations are compared, because set-up has already logged others on the
    // same shell.
    EXPECT_EQ(std::vector<std::string>(operations.end() - 3, operations.end()),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

TEST_F(AppSetup, UnreadableSettingsOnAGermanSystemGiveTheGermanLabels) {
    quiet.machine.set("preferredUiLanguages", nlohmann::json::array({"de-DE"}));
    std::ofstream(settings::settings_file_path().value(), std::ios::binary) << "{\"revision\": ";
    // Proves that the cut-off JSON really fails to load. If it loaded, the German labels below
    // would say nothing about the fallback to the system's language.
    ASSERT_FALSE(settings::load_app_settings());
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    const auto tray = shell.tray();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->spec.items[0].label, "Hauptfenster öffnen");
    EXPECT_EQ(tray->spec.items[3].label, "Beenden");
    EXPECT_EQ(shell.interface_language(), "DE");
}

TEST_F(AppSetup, TheShellsOwnDialogsSpeakTheClientsLanguageNotTheSystems) {
    quiet.machine.set("preferredUiLanguages", nlohmann::json::array({"de-DE"}));
    settings::SettingsPatch arabic;
    arabic.language = "AR";
    // The system stays German while the saved settings say Arabic, so whichever language appears
    // shows which source won.
    ASSERT_TRUE(settings::save_settings_snapshot(settings::load_app_settings().value().revision, arabic));
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    EXPECT_EQ(shell.interface_language(), "AR");
    // Looked up by the language the shell reports rather than by a literal, so the check covers
    // the path from the settings through the shell to the button words.
    const auto& words = platform::dialog_button_texts(shell.interface_language());
    EXPECT_EQ(words.yes, "نعم");
    EXPECT_EQ(words.no, "لا");
    ASSERT_TRUE(shell.tray().has_value());
    EXPECT_EQ(shell.tray()->spec.items[3].label, "إنهاء");
}

TEST_F(AppSetup, ATrayThatCannotBeBuiltIsRecordedAndSetUpGoesOn) {
    shell.fail_tray("the tray image cannot be decoded");
    ASSERT_TRUE(setup_app_after_startup(app, true, parts));
    EXPECT_FALSE(shell.tray().has_value());
    EXPECT_EQ(optional_ui_events(), std::vector<std::string>{"tray_unavailable/0"});
    // The second scheme is the one checked: its key exists only if registration went through the
    // whole list after the tray had failed.
    EXPECT_TRUE(registry_text("Software\\Classes\\zarodeduv").has_value());
    EXPECT_EQ(order, (std::vector<std::string>{"recovery on caller", "thread pyrrox-runtime-state-emitter",
                                               "thread manual-diagnostic-resume"}));
}

TEST_F(AppSetup, ARefusedRegistrationIsRecordedAndTheLaterSchemesAreNotTried) {
    platform::sim::FaultSpec refused;
    refused.call = "RegSetValueExW";
    refused.status = 5;
    // The refused key belongs to the first scheme in the component's list. Registration stops
    // there, which leaves one event and no key for the second scheme, while the tray and both
    // thread starts are unaffected.
    refused.key = "HKCU\\Software\\Classes\\pyrrox\\DefaultIcon\\";
    ASSERT_TRUE(platform::sim::add_fault(refused));
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    EXPECT_EQ(optional_ui_events(), std::vector<std::string>{"deep_link_registration_unavailable/0"});
    EXPECT_FALSE(registry_text("Software\\Classes\\zarodeduv").has_value());
    EXPECT_TRUE(shell.tray().has_value());
    EXPECT_EQ(order, (std::vector<std::string>{"thread pyrrox-runtime-state-emitter",
                                               "thread manual-diagnostic-resume"}));
}

TEST_F(AppSetup, AStartLinkIsToldOnceWithoutRevealingAndLaterLinksReachTheListener) {
    // Must come before set-up, which is what tells the page about the start's link. The first
    // argument stands for the program's name.
    links->take_start_arguments({"pyrrox", "pyrrox://invite?code=abc"});
    ASSERT_TRUE(setup_app_after_startup(app, false, parts));
    auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "deep-link-opened");
    EXPECT_EQ(emitted[0].second, R"([{"url":"pyrrox://invite?code=abc","path":"invite","params":[["code","abc"]]}])");
    // A reveal begins with "unminimize main", so its absence shows that the window was not brought
    // forward for the start link.
    for (const auto& operation : shell.operations()) EXPECT_NE(operation, "unminimize main");

    // A second start's link: told through the listener, and the window comes forward.
    ASSERT_TRUE(links->take_second_start(shell, {"pyrrox", "pyrrox://plans/"}));
    // The shell's log accumulates: one entry from the start link plus two for this one makes 3. A
    // start link told again would make it more.
    emitted = shell.emitted();
    // The recording shell logs an event once its listeners ran: the page's
    // event, told by the internal event's listener, comes first.
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>{
                              "deep-link-opened", R"([{"url":"pyrrox://plans/","path":"plans","params":[]}])"}));
    EXPECT_EQ(emitted[2], (std::pair<std::string, std::string>{"deep-link://new-url", R"(["pyrrox://plans/"])"}));
    auto operations = shell.operations();
    EXPECT_EQ(std::vector<std::string>(operations.end() - 3, operations.end()),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

TEST_F(AppSetup, WithoutTheComponentTheObservationIsRecordedUnavailable) {
    // Holds no DeepLinkComponent but shares the shell and the pools with the fixture's handle.
    // Set-up still succeeds, and the missing component leaves exactly one event.
    commands::ManagedStates bare;
    commands::AppHandle bare_app{shell, bare, tasks, blocking};
    ASSERT_TRUE(setup_app_after_startup(bare_app, false, parts));
    EXPECT_EQ(optional_ui_events(), std::vector<std::string>{"deep_link_observation_unavailable/0"});
}

}  // namespace
}  // namespace pyrrox::app
