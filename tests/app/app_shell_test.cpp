// The GUI role's start on the recording shell: the shared record's first
// values, the cache-startup probe and its channel, the managed states, the
// window taken over and created hidden, the page-load hook, the test settings
// and the ways a start ends.
#include "app/app_shell.h"

#include "app/deep_links.h"
#include <gtest/gtest.h>

#include <cstdio>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <regex>
#include <thread>

#include "foundation/build_info.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/local_startup/startup_report.h"
#include "foundation/thread.h"
#include "foundation/timestamp.h"
#include "platform/registry.h"
#include "platform/test_switches.h"
#include "services/cache_clear/store/state_file.h"
#include "services/gui/embedded_assets/packed_assets.h"
#include "services/state/sealed_store/device_id.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::app {
namespace {

using namespace std::chrono_literals;
// Not `json`: in one unit with other files that name pyrrox::json.
using Json = nlohmann::json;
using platform::WindowEvent;
using testing::FakeDesktopShell;

constexpr const char* kShellTestPage = "pyrrox-app://localhost/index.html";
constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";

app_context::AppContext shell_test_context() {
    return app_context::generate_app_context(
        std::make_unique<embedded_assets::PackedAssets>(embedded_assets::frontend_table()));
}

platform::WindowSpec shell_test_window(std::string label, bool visible) {
    platform::WindowSpec spec;
    spec.label = std::move(label);
    spec.visible = visible;
    return spec;
}

void write_settings_text(const std::string& text) {
    auto path = settings::settings_file_path();
    ASSERT_TRUE(path) << path.error();
    std::ofstream(*path, std::ios::binary) << text;
}

struct SharedStateCase {
    std::string name;
    std::optional<std::string> settings_text;
    std::optional<platform::RegistryValue> machine_guid;  // none: the value removed
    std::string proxy_type;
    std::string proxy_mode;
    bool device_id_derived;
};

TEST(BuildSharedState, StartsOffWithTheSettingsProxyTypeAndModeAndTheDeviceId) {
    const std::string proxy_rule_kill = R"({"revision": 3, "settings": {"language": "en", "proxyType": "proxy",)"
                                        R"( "proxyMode": "rule", "killSwitchEnabled": true}})";
    const std::vector<SharedStateCase> cases = {
        {"no settings file", std::nullopt, platform::RegistryValue::sz("4c4c4544-0042-3510-8052-b2c04f4d4e31"), "tun",
         "global", true},
        {"stored proxy, rule and kill switch", proxy_rule_kill,
         platform::RegistryValue::sz("4c4c4544-0042-3510-8052-b2c04f4d4e31"), "proxy", "rule", true},
        {"unreadable settings", std::string("{not json"), platform::RegistryValue::sz("guid"), "tun", "global", true},
        {"MachineGuid of another type", proxy_rule_kill, platform::RegistryValue::of_dword(7), "proxy", "rule", false},
        {"MachineGuid missing", std::nullopt, std::nullopt, "tun", "global", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        if (c.settings_text) write_settings_text(*c.settings_text);
        if (c.machine_guid) {
            ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::LocalMachine, kCryptographyKey,
                                                     "MachineGuid", *c.machine_guid));
        } else {
            ASSERT_TRUE(platform::registry_delete_value(platform::RegistryHive::LocalMachine, kCryptographyKey,
                                                        "MachineGuid"));
        }
        testing::FakeTime time;
        auto state = build_shared_state(time);
        auto view = state->lock();
        ASSERT_TRUE(view);
        auto value = (*view)->to_value();
        ASSERT_TRUE(value) << value.error();
        const Json& v = *value;
        EXPECT_EQ(v["proxyType"], c.proxy_type);
        EXPECT_EQ(v["proxyMode"], c.proxy_mode);
        EXPECT_EQ(v["killSwitchEnabled"], false);
        const std::string device_id = c.device_id_derived ? sealed_store::stable_device_id().value() : "";
        EXPECT_EQ(v["deviceInfo"], (Json{{"version", "1.1.145"}, {"platform", "win32"}, {"deviceId", device_id},
                                         {"liveChatUrl", std::string(build_info::kLiveChatUrl)}}));
        if (c.device_id_derived) {
            EXPECT_EQ(device_id.size(), 36u);
        }

        const std::string now = timestamp::format_rfc3339_utc(time.wall_now());
        EXPECT_EQ(v["switchState"], (Json{{"phase", "idle"}, {"pendingNodeId", nullptr}, {"attempts", 0},
                                          {"maxAttempts", 0}, {"lastSuccessfulNodeId", nullptr},
                                          {"message", nullptr}, {"lastError", nullptr}, {"updatedAt", now}}));
        EXPECT_EQ(v["proxyHealth"], (Json{{"socksPort", 22108}, {"httpPort", 22109}, {"processRunning", false},
                                          {"portsReady", false}, {"lastCheckAt", now}}));
        for (const char* off : {"proxyStatus", "runtimeStatus", "runtimeUiPhase"}) EXPECT_EQ(v[off], "off") << off;
        EXPECT_EQ(v["sessionActive"], false);
        EXPECT_EQ(v["nodes"], Json::array());
        EXPECT_EQ(v["intentRevision"], 0);
        EXPECT_EQ(v["ipv6EgressState"], (Json{{"available", nullptr}, {"checkedAt", nullptr},
                                              {"failureReason", nullptr}, {"networkSignature", nullptr},
                                              {"publicIp", nullptr}}));
        EXPECT_EQ(v["requestedIpStrategy"], "ipv4");
        EXPECT_EQ(v["effectiveIpStrategy"], "ipv4");
        EXPECT_EQ(v["protectionPlan"]["protectDnsRoutes"], true);
        EXPECT_EQ(v["routingRuleState"]["activeSource"], "none");
    }
}

// A probe that answers when the test lets it.
struct HeldProbe {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::string answer = "held probe answer";
    // Once released, the real reading instead of the answer above.
    bool real_reading = false;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::function<void(AnswerSender<CacheStartupAnswer>)> probe() {
        return [this](AnswerSender<CacheStartupAnswer> sender) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
            if (real_reading) {
                lock.unlock();
                run_cache_startup_probe(std::move(sender));
                return;
            }
            sender.send(CacheStartupAnswer(fail(answer)));
        };
    }
};

TEST(CacheStartupProbe, AnAnswerWithinTheWaitIsKeptAndALateOneStaysOnTheChannel) {
    testing::TempMachine machine;
    auto quick = start_cache_startup_probe(run_cache_startup_probe, 5s);
    ASSERT_TRUE(quick.answer.has_value());
    // No state file yet: the store of this user, new and unwritten.
    ASSERT_TRUE(*quick.answer) << quick.answer->error();
    EXPECT_EQ((*quick.answer)->store.state_revision, 0u);
    EXPECT_EQ((*quick.answer)->store.owner_sid, (*quick.answer)->environment.user_sid);
    EXPECT_FALSE(std::filesystem::exists(
        cache_clear::cache_clear_state_path((*quick.answer)->environment.roaming_app_data)));
    EXPECT_TRUE(quick.channel.has_value());

    HeldProbe held;
    const auto started = std::chrono::steady_clock::now();
    auto slow = start_cache_startup_probe(held.probe(), kCacheStartupProbeWait);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(slow.answer.has_value());
    EXPECT_GE(waited, kCacheStartupProbeWait);
    EXPECT_LT(waited, 5s);
    ASSERT_TRUE(slow.channel.has_value());
    held.release();
    auto late = slow.channel->receive_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->error(), "held probe answer");
}

// A start on the recording shell, with a probe and a context of the test's.
class ShellStart : public ::testing::Test {
protected:
    ShellStart() {
        AppShellParts parts;
        parts.open_shell = [this](const platform::DesktopShellOptions& options)
            -> Result<std::unique_ptr<platform::DesktopShell>> {
            ++opened;
            opened_with = options;
            if (open_failure) return fail(*open_failure);
            auto made = std::make_unique<FakeDesktopShell>();
            fake = made.get();
            return std::unique_ptr<platform::DesktopShell>(std::move(made));
        };
        held.real_reading = true;
        parts.cache_startup_probe = held.probe();
        parts.probe_wait = 10ms;
        parts.generate_context = [this] {
            if (context_panic) throw std::runtime_error(*context_panic);
            return shell_test_context();
        };
        parts.tasks = &tasks;
        parts.blocking = &blocking;
        // Local start-up runs on the test's clock: a startup view nobody
        // acknowledges passes its deadline at once.
        parts.startup_network_phase = [](std::uint64_t run) {
            local_startup::finish_startup_network_phase_of_run(run, true);
        };
        parts.clock = &time;
        parts.sleeper = &time;
        // The runtime view's emitter and the cache purge would outlive the
        // test's application: they have tests of their own.
        parts.start_thread = [](std::string name, std::function<void()> body) -> Result<void> {
            if (name.rfind("pyrrox-runtime-state-emitter", 0) == 0 || name == "cache-purge") return success();
            return start_detached_thread(std::move(name), std::move(body));
        };
        app = std::make_unique<AppShell>(std::move(parts));
        set_main_window_shown(false);
    }
    ~ShellStart() override {
        held.release();
        // The coordinator uses the shell until its run has ended, and the
        // report writer the machine until it is idle.
        (void)start_up_settled();
        (void)local_startup::wait_startup_report_writer_idle(std::chrono::seconds(10));
    }

    // Waits for the coordinator's run to end, `polls` times 1 ms at most.
    static bool start_up_settled(int polls = 10000) {
        if (local_startup::snapshot_local_startup_status().phase == "notStarted") return true;
        for (int i = 0; i < polls; ++i) {
            if (!local_startup::snapshot_local_startup_status().worker_active) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // The probe answers only after the shell's wait, with the machine's
    // reading: the cache-clear start-up takes it from the channel.
    std::optional<int> start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "pyrrox");
        auto started = app->start(args);
        held.release();
        return started;
    }

    std::vector<std::string> operations_since(std::size_t from) {
        auto all = fake->operations();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    HeldProbe held;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 4, 4, 0, std::chrono::milliseconds(1000)}};
    int opened = 0;
    platform::DesktopShellOptions opened_with;
    std::optional<std::string> open_failure;
    std::optional<std::string> context_panic;
    FakeDesktopShell* fake = nullptr;
    std::unique_ptr<AppShell> app;
};

TEST_F(ShellStart, RegistersTheFiveStatesTakesOverMainAndCreatesItHiddenWhenTheLoopRuns) {
    ASSERT_EQ(start(), std::nullopt);
    // The five states in order, then the deep-link component's.
    EXPECT_EQ(app->states().names(), (std::vector<std::string>{"SharedState", "SessionState", "KernelProcessState",
                                                               "MainWindowShowState", "TrafficStatsState",
                                                               "DeepLinkComponent"}));
    // The probe had not answered within its wait: its channel goes on with the set-up step.
    EXPECT_FALSE(app->probe_outcome().answer.has_value());
    ASSERT_TRUE(app->probe_outcome().channel.has_value());

    ASSERT_EQ(app->window_definitions().size(), 1u);
    EXPECT_EQ(app->window_definitions()[0].label, "main");
    EXPECT_FALSE(app->context().window("main")->create);
    EXPECT_EQ(opened_with.application_scheme, "pyrrox-app");
    EXPECT_FALSE(opened_with.test_automation);
    ASSERT_NE(fake, nullptr);
    EXPECT_TRUE(fake->created().empty());  // nothing before the loop runs

    EXPECT_EQ(app->run(), 0);
    // The startup view made it; unacknowledged, start-up ended "limited".
    ASSERT_TRUE(start_up_settled());
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "limited");
    ASSERT_EQ(fake->created().size(), 1u);
    const platform::WindowSpec main = fake->created()[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, platform::WindowPage::app_path("index.html"));
    EXPECT_EQ(main.title, "pyrrox");
    EXPECT_EQ(main.inner_size, (platform::LogicalSize{1152, 756}));
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorations);
    EXPECT_FALSE(main.resizable);
    EXPECT_FALSE(main.centered);
    EXPECT_TRUE(main.bridge);
    EXPECT_FALSE(main.data_folder.has_value());
    // Its page comes from the application scheme's handler over the packed front end.
    auto schemes = fake->schemes();
    ASSERT_EQ(schemes.count("pyrrox-app"), 1u);
    platform::SchemeRequest page_request;
    page_request.path = "/index.html";
    auto page = schemes["pyrrox-app"](page_request);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html"), std::string::npos);
    bool under_policy = false;
    for (const auto& [name, value] : page.headers) under_policy = under_policy || name == "Content-Security-Policy";
    EXPECT_TRUE(under_policy);
    // It opens in the colour of the page's start-up scenes, the entry page's
    // own background: no light frame before the page paints.
    ASSERT_TRUE(main.background.has_value());
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", main.background->red, main.background->green,
                  main.background->blue);
    EXPECT_TRUE(std::regex_search(page.body, std::regex(std::string("background: ?") + colour))) << colour;

    // The answer that came later reached the cache-clear start-up: it found the store readable.
    bool read_late = false;
    for (const auto& event : local_startup::snapshot_local_startup_status().events) {
        read_late = read_late || (event.stage == "metadata" && event.code == "readable");
    }
    EXPECT_TRUE(read_late);

    // The commands reach the dispatcher, from the main window at the application's origin.
    // The question is the shell's dialog host's; nobody answers it here, nothing is scripted: cancelled.
    auto answer = fake->invoke("main", "choose_cache_clear_options", Json{{"language", "EN"}}, kShellTestPage);
    ASSERT_TRUE(answer->wait());
    EXPECT_EQ(answer->body(), "null");
    EXPECT_EQ(fake->task_dialogs().size(), 1u);
    answer = fake->invoke("main", "clear_cache_and_relaunch", Json{{"source", "Tray"}}, "https://example.com/");
    ASSERT_TRUE(answer->wait());
    EXPECT_EQ(answer->body(), "Command clear_cache_and_relaunch is not allowed from this window");
}

TEST_F(ShellStart, AMainWindowWhosePageSendsBackItsNonceEndsStartUpReady) {
    // The page: it loads, asks with a wrong nonce, then with its own.
    std::vector<std::string> answers;
    time.on_sleep = [&](std::chrono::nanoseconds) {
        auto main = fake ? fake->window("main") : std::nullopt;
        if (!main || !answers.empty()) return;
        std::smatch found;
        ASSERT_EQ(main->spec.initialization_scripts.size(), 1u);
        ASSERT_TRUE(std::regex_search(main->spec.initialization_scripts[0], found, std::regex("value:'([^']*)'")));
        fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
        for (const std::string& nonce : {std::string("00000000-0000-4000-8000-000000000000"), found[1].str()}) {
            auto answer = fake->invoke("main", "get_local_startup_status", Json{{"viewNonce", nonce}}, kShellTestPage);
            ASSERT_TRUE(answer->wait(std::chrono::seconds(60)));
            answers.push_back(answer->body());
            if (answers.size() == 1) {
                EXPECT_FALSE(local_startup::startup_view_acknowledged());
            }
        }
    };
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_EQ(app->run(), 0);
    // The coordinator's end is waited for; the minute is a safety net for a loaded machine.
    ASSERT_TRUE(start_up_settled(60000));
    ASSERT_EQ(answers.size(), 2u);
    // Answered before the coordinator published: nothing ready yet.
    EXPECT_NE(answers[1].find("\"profileReady\":false"), std::string::npos) << answers[1];
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "ready");
    EXPECT_TRUE(local_startup::check_local_startup_ready());
    EXPECT_TRUE(fake->window("main")->visible);
    // The wait window was made on the main loop and closed for ready.
    fake->run_posted();
    if (const auto made = fake->status_window()) {
        EXPECT_TRUE(made->destroyed);
        EXPECT_EQ(made->shows, 0);
    }
    EXPECT_EQ(fake->exit_code(), std::nullopt);
}

TEST_F(ShellStart, ASecondStartHandsItsLinkToTheFirstAndEndsWithZeroBeforeAnyShell) {
    ASSERT_EQ(start({"--test-automation", "pyrrox://invite?code=abc"}), std::nullopt);
    auto* links = app->states().get<DeepLinkComponent>();
    ASSERT_NE(links, nullptr);
    // The test switch is no argument of the user's: the link is this start's.
    EXPECT_EQ(links->current().value(), (std::optional<std::vector<std::string>>{{"pyrrox://invite?code=abc"}}));
    ASSERT_EQ(opened, 1);

    AppShellParts parts;
    parts.open_shell = [this](const platform::DesktopShellOptions&) -> Result<std::unique_ptr<platform::DesktopShell>> {
        ++opened;
        return fail("a second start opens no shell");
    };
    parts.cache_startup_probe = run_cache_startup_probe;
    parts.generate_context = [] { return shell_test_context(); };
    parts.tasks = &tasks;
    parts.blocking = &blocking;
    AppShell second(std::move(parts));
    EXPECT_EQ(second.start({"pyrrox", "pyrrox://plans/"}), 0);
    EXPECT_EQ(opened, 1);

    // The first takes it on its loop's thread: the link, then the window.
    ASSERT_TRUE(testing::wait_until([&] { return fake->run_posted() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(links->current().value(), (std::optional<std::vector<std::string>>{{"pyrrox://plans/"}}));
    const auto emitted = fake->emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"deep-link://new-url", R"(["pyrrox://plans/"])"}));

    // A second start without a link only reveals; the current link stays.
    AppShellParts plain;
    plain.open_shell = [](const platform::DesktopShellOptions&) -> Result<std::unique_ptr<platform::DesktopShell>> {
        return fail("a second start opens no shell");
    };
    plain.cache_startup_probe = run_cache_startup_probe;
    plain.generate_context = [] { return shell_test_context(); };
    plain.tasks = &tasks;
    plain.blocking = &blocking;
    AppShell third(std::move(plain));
    EXPECT_EQ(third.start({"pyrrox", "pyrrox://a", "pyrrox://b"}), 0);
    ASSERT_TRUE(testing::wait_until([&] { return fake->run_posted() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(fake->emitted().size(), 1u);
    EXPECT_EQ(links->current().value(), (std::optional<std::vector<std::string>>{{"pyrrox://plans/"}}));

    // The first runs on; its start-up settles as any other.
    EXPECT_EQ(app->run(), 0);
    ASSERT_TRUE(start_up_settled());
}

TEST_F(ShellStart, TheMainWindowIsRevealedOnceByItsFirstFinishedPageLoad) {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_EQ(app->run(), 0);
    ASSERT_TRUE(start_up_settled());
    set_main_window_shown(false);
    ASSERT_TRUE(fake->create_window(shell_test_window("other", false)));
    auto* shown = app->states().get<MainWindowShowState>();
    ASSERT_NE(shown, nullptr);
    const std::vector<std::string> reveal = {"unminimize main", "show main", "focus main"};

    std::size_t mark = fake->operations().size();
    fake->inject_page_load("main", WindowEvent::Kind::page_load_started, kShellTestPage);
    fake->inject_page_load("other", WindowEvent::Kind::page_load_finished, kShellTestPage);
    EXPECT_EQ(operations_since(mark), std::vector<std::string>());
    EXPECT_FALSE(fake->window("main")->visible);
    EXPECT_FALSE(main_window_shown());

    fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
    EXPECT_EQ(operations_since(mark), reveal);
    EXPECT_TRUE(fake->window("main")->visible);
    EXPECT_TRUE(**shown->shown.lock());
    EXPECT_TRUE(main_window_shown());

    mark = fake->operations().size();
    fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
    EXPECT_EQ(operations_since(mark), std::vector<std::string>());

    // The main window made anew lowers the flag: its next load reveals it again.
    **shown->shown.lock() = false;
    fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
    EXPECT_EQ(operations_since(mark), reveal);

    // With the state's mutex broken every finished load reveals it.
    try {
        auto held_lock = shown->shown.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    ASSERT_FALSE(shown->shown.lock().has_value());
    mark = fake->operations().size();
    fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
    fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
    EXPECT_EQ(operations_since(mark).size(), 2 * reveal.size());

    // A main window that is gone reveals nothing.
    ASSERT_TRUE(fake->destroy("main"));
    mark = fake->operations().size();
    fake->inject_page_load("main", WindowEvent::Kind::page_load_finished, kShellTestPage);
    EXPECT_EQ(operations_since(mark), std::vector<std::string>());
}

TEST_F(ShellStart, TestSettingsReachTheirHooksOnlyBesideTestAutomation) {
    std::vector<std::string> taken;
    platform::register_test_setting("h57-shell-start-setting", [&](std::string_view value) -> Result<void> {
        taken.emplace_back(value);
        return success();
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start({"--test-setting", "h57-shell-start-setting=1"}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pyrrox: test setting refused: h57-shell-start-setting\n");
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(opened, 0);  // the start ended before anything was built

    ASSERT_EQ(start({"--test-automation", "--test-setting", "h57-shell-start-setting=on"}), std::nullopt);
    EXPECT_EQ(taken, std::vector<std::string>{"on"});
    EXPECT_TRUE(opened_with.test_automation);
}

TEST_F(ShellStart, AStartThatCannotGoOnEndsWith101) {
    std::vector<std::string> panics;
    panic::Hook previous = panic::take_hook();
    panic::set_hook([&](const panic::PanicInfo& info) { panics.push_back(info.message.value_or("")); });

    // The context's creation panics: a one-line notice, no shell.
    context_panic = "a constant does not hold";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(), kFatalStartExitCode);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "pyrrox: the generated application context panicked during its creation: a constant does not hold\n");
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(panics.empty());
    panic::set_hook(std::move(previous));
}

TEST_F(ShellStart, NoShellOrAFailedSetUpIsAFaultOfTheStart) {
    std::vector<std::string> panics;
    panic::Hook previous = panic::take_hook();
    panic::set_hook([&](const panic::PanicInfo& info) { panics.push_back(info.message.value_or("")); });

    open_failure = "no display";
    EXPECT_EQ(start(), kFatalStartExitCode);
    EXPECT_EQ(panics, std::vector<std::string>{"no display"});

    // No thread for the startup coordinator: the set-up step fails.
    open_failure.reset();
    panics.clear();
    AppShellParts parts;
    parts.open_shell = [this](const platform::DesktopShellOptions&) -> Result<std::unique_ptr<platform::DesktopShell>> {
        auto made = std::make_unique<FakeDesktopShell>();
        fake = made.get();
        return std::unique_ptr<platform::DesktopShell>(std::move(made));
    };
    parts.cache_startup_probe = run_cache_startup_probe;
    parts.generate_context = [] { return shell_test_context(); };
    parts.tasks = &tasks;
    parts.blocking = &blocking;
    parts.start_thread = [](std::string name, std::function<void()> body) -> Result<void> {
        if (name.rfind("cache-startup-worker", 0) == 0) return fail("no threads left");
        return start_detached_thread(std::move(name), std::move(body));
    };
    AppShell second(std::move(parts));
    ASSERT_EQ(second.start({"pyrrox"}), std::nullopt);
    EXPECT_EQ(second.run(), kFatalStartExitCode);
    EXPECT_EQ(fake->exit_code(), kFatalStartExitCode);
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0], "cache_clear_startup_worker_failed");
    panic::set_hook(std::move(previous));
}

}  // namespace
}  // namespace pyrrox::app
