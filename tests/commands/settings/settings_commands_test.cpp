// The settings commits and the node list through the dispatcher on the
// recording shell, on a temporary machine: what is stored under which
// revision, what the shared view shows at once, what reaches the runtime
// intent, and the one rebuild of a shared state whose holder failed.
#include "commands/settings/settings_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "../runtime/runtime_command_fixture.h"
#include "app/dispatcher/dispatcher.h"
#include "commands/settings/apply_nodes.h"
#include "commands/runtime/runtime_command_services.h"
#include "foundation/atomic_file.h"
#include "foundation/ui_language.h"
#include "platform/files.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/account/session_store/session_state.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::settings_commands {
namespace {

using namespace runtime::testing_support;
using nlohmann::json;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
namespace store = pyrrox::settings;

constexpr const char* kPage = "pyrrox-app://localhost/index.html";

// The stored settings moved to `revision` by empty commits, as earlier saves left them.
void store_up_to(std::uint64_t revision) {
    for (;;) {
        auto loaded = store::load_app_settings();
        ASSERT_TRUE(loaded) << loaded.error();
        if (loaded->revision >= revision) return;
        auto saved = store::save_settings_snapshot(loaded->revision, {});
        ASSERT_TRUE(saved) << saved.error();
    }
}

store::SettingsSnapshot stored() {
    auto loaded = store::load_app_settings();
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : store::SettingsSnapshot{};
}

class SettingsCommands : public ::testing::Test {
protected:
    SettingsCommands() : services(passing_posture()) {
        states.manage(shared, "SharedState");
        states.manage(session, "SessionState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        shell.set_invoke_handler(app::dispatcher::invoke_handler(handle));
        change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.active_node_id = "a";
        });
        store_up_to(5);
        auto view = shared->lock();
        (*view)->nodes = {vless_node("a")};
        (*view)->active_node_id = "a";
        (*view)->proxy_type = ProxyType::Proxy;
    }

    ~SettingsCommands() override {
        EXPECT_EQ(operation_gate::lock_diagnostics_operation_gate()->active_operations, 0u);
    }

    static runtime::RuntimeCommandServices passing_posture() {
        runtime::RuntimeCommandServices services;
        services.require_security_posture = []() -> Result<void> { return success(); };
        services.ensure_runtime_host_running = []() -> Result<void> { return fail("no host in this test"); };
        return services;
    }

    std::string call(const std::string& command, json payload) {
        auto answer = shell.invoke("main", command, std::move(payload), kPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    std::vector<std::string> recorded() {
        auto guard = diagnostics->lock();
        return diagnostics->sequence;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    runtime::ScopedRuntimeCommandServices services;
    pyrrox::testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    std::shared_ptr<session_store::SessionState> session = std::make_shared<session_store::SessionState>();
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle handle{shell, states, tasks, blocking};
};

struct CommitCase {
    const char* name;
    json patch;
    // The page saw the revision before the stored one.
    bool stale;
    // Empty: committed at the next revision with the settings `check` accepts.
    std::string failure;
    std::function<void(const store::AppSettings&)> check;
};

TEST_F(SettingsCommands, CommitsStoreTheNextRevisionOrNothing) {
    const json nine_nulls = json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr});
    json eight = nine_nulls;
    eight.erase(8);
    json ten = nine_nulls;
    ten.push_back(nullptr);
    json nine_null_keys = json::object();
    for (const char* key : {"language", "proxyType", "proxyMode", "killSwitchEnabled", "requestRules",
                            "controlPlaneDirectDomains", "networkProfile", "nodeQualitySamplingEnabled",
                            "limitedMuxEnabled"}) {
        nine_null_keys[key] = nullptr;
    }
    const store::AppSettings at_five = stored().settings;
    auto unchanged = [at_five](const store::AppSettings& now) { EXPECT_EQ(now, at_five); };
    const std::string conflict = "settings_revision_conflict expected=";
    const std::vector<CommitCase> cases = {
        {"the kill switch asked on", json{{"killSwitchEnabled", true}}, false, "",
         [](const store::AppSettings& now) { EXPECT_FALSE(now.kill_switch_enabled); }},
        {"an empty patch", json::object(), false, "", unchanged},
        {"nine null keys and an unknown one", [&] {
             json p = nine_null_keys;
             p["somethingElse"] = 1;
             return p;
         }(), false, "", unchanged},
        {"an array of nine nulls", nine_nulls, false, "", unchanged},
        {"a stale revision", json{{"proxyMode", "rule"}}, true, conflict, nullptr},
        {"an array of eight", eight, false,
         "invalid args `patch` for command `commit_settings`: invalid length 8, expected struct SettingsPatch with 9 "
         "elements",
         nullptr},
        {"an array of ten", ten, false,
         "invalid args `patch` for command `commit_settings`: invalid length 10, expected fewer elements in array",
         nullptr},
        {"an unknown mode", json{{"proxyMode", "smart"}}, false,
         "invalid args `patch` for command `commit_settings`: unknown variant `smart`, expected `rule` or `global`",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t r = stored().revision;
        {
            auto guard = diagnostics->lock();
            diagnostics->sequence.clear();
            diagnostics->events.clear();
        }
        const auto intent_before = intent_on_disk();
        const auto view_before = *(*shared->lock());
        const std::uint64_t expected = c.stale ? r - 1 : r;
        const std::string answer = call("commit_settings", json{{"expectedRevision", expected}, {"patch", c.patch}});
        if (!c.failure.empty()) {
            if (c.stale) {
                EXPECT_EQ(answer, "failed: " + c.failure + std::to_string(r - 1) + " actual=" + std::to_string(r));
            } else {
                EXPECT_EQ(answer, "failed: " + c.failure);
            }
            EXPECT_EQ(stored().revision, r);
            EXPECT_EQ(intent_on_disk(), intent_before);
            EXPECT_EQ(*(*shared->lock()), view_before);
            // Only a patch that read reaches the request event.
            EXPECT_EQ(recorded(), c.stale ? std::vector<std::string>{"settings.commit.request"}
                                          : std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
        const json snapshot = json::parse(answer.substr(4));
        EXPECT_EQ(snapshot.begin().key(), "revision");
        EXPECT_EQ(snapshot["revision"], r + 1);
        EXPECT_EQ(snapshot["settings"]["killSwitchEnabled"], false);
        const auto now = stored();
        EXPECT_EQ(now.revision, r + 1);
        c.check(now.settings);
        // The outbox carried the revision into the intent.
        EXPECT_EQ(intent_on_disk().settings_revision, r + 1);
        EXPECT_FALSE((*shared->lock())->kill_switch_enabled);
        EXPECT_EQ(recorded(), std::vector<std::string>{"settings.commit.request"});
        auto guard = diagnostics->lock();
        EXPECT_EQ(diagnostics->events.at(0).details, json({{"expectedRevision", r}}));
        EXPECT_FALSE(diagnostics->events.at(0).must_write);
    }
}

// A damaged settings.json (cut short, a wrong type, not JSON, not UTF-8) no
// longer blocks the screens: get_settings shows the defaults, the file is kept
// aside byte for byte under a name of its own (earlier ones stay) with the
// defaults in its place, the page is told once, and the next commit builds on them. The same through a
// commit that meets the damage first.
TEST_F(SettingsCommands, ADamagedSettingsFileIsKeptAsideAndTheDefaultsServe) {
    const platform::Path current = store::settings_file_path().value();
    const std::string good = stored().to_file_text();
    const std::pair<const char*, std::string> damaged[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"wrong type", R"({"revision": 7, "settings": {"killSwitchEnabled": "yes"}})"},
        {"not JSON", "settings, but not JSON\n"},
        {"not UTF-8", std::string("{\"revision\": 7, \"settings\": {\"language\": \"\xC3\x28\"}}")},
    };
    store::AppSettings defaults;
    defaults.language = detect_ui_language();
    const json default_answer = json::parse(store::SettingsSnapshot{0, defaults}.serialize());
    std::vector<std::pair<platform::Path, std::string>> kept;
    for (bool commit_first : {false, true}) {
        for (const auto& [name, bytes] : damaged) {
            SCOPED_TRACE(std::string(name) + (commit_first ? ", commit first" : ", get_settings first"));
            ASSERT_TRUE(write_file_atomically(current, bytes));
            platform::Path aside = current;
            aside += kept.empty() ? std::string(".damaged") : ".damaged-" + std::to_string(kept.size() + 1);
            kept.emplace_back(aside, bytes);
            const json commit{{"expectedRevision", 0}, {"patch", {{"proxyMode", "rule"}}}};

            json first;
            if (!commit_first) {
                const std::string shown = call("get_settings", json::object());
                ASSERT_TRUE(shown.starts_with("ok: ")) << shown;
                first = json::parse(shown.substr(4));
                EXPECT_EQ(first["damagedSettingsKeptAs"], aside.string());
                first.erase("damagedSettingsKeptAs");
                EXPECT_EQ(first, default_answer);
                const store::SettingsSnapshot defaults_snapshot{0, defaults};
                EXPECT_EQ(platform::read_file(current).value(), defaults_snapshot.to_file_text());
                const std::string again = call("get_settings", json::object());
                EXPECT_EQ(json::parse(again.substr(4)), default_answer) << again;
            }
            const std::string committed = call("commit_settings", commit);
            ASSERT_TRUE(committed.starts_with("ok: ")) << committed;
            json answer = json::parse(committed.substr(4));
            EXPECT_EQ(answer["revision"], 1);
            EXPECT_EQ(answer["settings"]["proxyMode"], "rule");
            EXPECT_EQ(answer.contains("damagedSettingsKeptAs"), commit_first);
            if (commit_first) {
                EXPECT_EQ(answer["damagedSettingsKeptAs"], aside.string());
            }

            auto reread = store::load_app_settings();
            ASSERT_TRUE(reread) << reread.error();
            EXPECT_EQ(reread->revision, 1u);
            EXPECT_EQ(reread->settings.proxy_mode, ProxyMode::Rule);
            EXPECT_FALSE(json::parse(call("get_settings", json::object()).substr(4)).contains("damagedSettingsKeptAs"));
            for (const auto& [path, content] : kept) {
                auto text = platform::read_file(path);
                ASSERT_TRUE(text) << path << ": " << text.error();
                EXPECT_EQ(*text, content) << path;
            }
        }
    }
}

TEST_F(SettingsCommands, ATunRulePatchChangesTheViewAtOnce) {
    const std::string answer =
        call("commit_settings", json{{"expectedRevision", 5}, {"patch", {{"proxyType", "tun"}, {"proxyMode", "rule"}}}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    auto view = shared->lock();
    EXPECT_EQ((*view)->proxy_type, ProxyType::Tun);
    EXPECT_EQ((*view)->proxy_mode, ProxyMode::Rule);
    // The rest of the view stays.
    EXPECT_EQ((*view)->nodes.size(), 1u);
    auto intent = intent_on_disk();
    EXPECT_EQ(intent.proxy_type, ProxyType::Tun);
    EXPECT_EQ(intent.proxy_mode, ProxyMode::Rule);
}

TEST_F(SettingsCommands, SaveAppSettingsRefusesAnIncompleteRecordAndStoresAWholeOneOnTheStoredRevision) {
    store::SettingsPatch earlier;
    earlier.proxy_type = ProxyType::Proxy;
    earlier.network_profile = store::NetworkProfile::Throughput;
    ASSERT_TRUE(store::save_settings_snapshot(5, earlier));
    store::AppSettings defaults;
    defaults.language = detect_ui_language();

    // The record replaces the stored one whole: one that leaves settings out
    // is refused, never taken as their defaults.
    const json full = json::parse(defaults.serialize());
    json without_two = full;
    without_two.erase("proxyType");
    without_two.erase("limitedMuxEnabled");
    const std::string incomplete = "failed: invalid args `settings` for command `save_app_settings`: "
                                   "app settings incomplete: missing=";
    EXPECT_EQ(call("save_app_settings", json{{"settings", json::object()}}),
              incomplete + "language,proxyType,proxyMode,killSwitchEnabled,requestRules,controlPlaneDirectDomains,"
                           "networkProfile,nodeQualitySamplingEnabled,limitedMuxEnabled");
    EXPECT_EQ(call("save_app_settings", json{{"settings", without_two}}), incomplete + "proxyType,limitedMuxEnabled");
    EXPECT_EQ(call("save_app_settings", json{{"settings", json::array({defaults.language, "tun"})}}),
              incomplete + "proxyMode,killSwitchEnabled,requestRules,controlPlaneDirectDomains,networkProfile,"
                           "nodeQualitySamplingEnabled,limitedMuxEnabled");
    EXPECT_EQ(stored().revision, 6u);
    EXPECT_EQ(stored().settings.proxy_type, ProxyType::Proxy);
    EXPECT_TRUE(recorded().empty());

    const std::string answer = call("save_app_settings", json{{"settings", full}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_EQ(json::parse(answer.substr(4)), json::parse(defaults.serialize()));
    EXPECT_EQ(stored().revision, 7u);
    EXPECT_EQ(stored().settings, defaults);
    auto guard = diagnostics->lock();
    ASSERT_EQ(diagnostics->sequence, std::vector<std::string>{"settings.save_app_settings.request"});
    EXPECT_EQ(diagnostics->events[0].message, "Save app settings requested");
    EXPECT_EQ(diagnostics->events[0].details,
              json({{"language", defaults.language}, {"proxyType", "tun"}, {"proxyMode", "global"},
                           {"killSwitchEnabled", false}, {"controlPlaneDirectDomains", json::array()},
                           {"requestRuleCount", 0}}));
    guard.unlock();
    json null_type_settings = full;
    null_type_settings["proxyType"] = nullptr;
    const std::string null_type = call("save_app_settings", json{{"settings", null_type_settings}});
    EXPECT_TRUE(null_type.starts_with(
        "failed: invalid args `settings` for command `save_app_settings`: invalid type: null"))
        << null_type;
    EXPECT_EQ(stored().revision, 7u);
}

TEST_F(SettingsCommands, RequestRulesAreStoredAsReceivedOnTheStoredRevisionAndReadBackTheSame) {
    // Text that would break a hand-written document: quotes, a backslash, a
    // line break and the end of an array of objects.
    const json odd = {{"id", "r\"1"}, {"pattern", "a\"b\\c\nd\"}]"}, {"action", "block"}, {"enabled", true}};
    const json plain = {{"id", "r2"}, {"pattern", "*.example.org"}, {"action", "forceProxy"}, {"enabled", false}};
    EXPECT_EQ(call("save_request_rules", json{{"rules", json::array({odd, plain})}}), "ok: null");
    EXPECT_EQ(stored().revision, 6u);
    ASSERT_EQ(stored().settings.request_rules.size(), 2u);
    EXPECT_EQ(stored().settings.request_rules[0].pattern, "a\"b\\c\nd\"}]");
    const std::string read_back = call("get_request_rules", json::object());
    ASSERT_TRUE(read_back.starts_with("ok: ")) << read_back;
    EXPECT_EQ(json::parse(read_back.substr(4)), json::array({odd, plain}));

    // The last writer wins, even with nothing: an empty list is stored too.
    EXPECT_EQ(call("save_request_rules", json{{"rules", json::array()}}), "ok: null");
    EXPECT_EQ(stored().revision, 7u);
    EXPECT_TRUE(stored().settings.request_rules.empty());
    {
        auto guard = diagnostics->lock();
        ASSERT_EQ(diagnostics->sequence, (std::vector<std::string>{"settings.save_request_rules.request",
                                                                    "settings.save_request_rules.request"}));
        EXPECT_EQ(diagnostics->events[0].message, "Save request rules requested");
        EXPECT_EQ(diagnostics->events[0].details, json({{"ruleCount", 2}}));
        EXPECT_FALSE(diagnostics->events[0].must_write);
        EXPECT_EQ(diagnostics->events[1].details, json({{"ruleCount", 0}}));
    }

    // A rule the reader refuses: the dispatcher's text, nothing recorded or stored.
    const std::string unknown = call("save_request_rules", json{{"rules", json::array({{{"id", "x"}, {"pattern", "p"},
                                                                                         {"action", "allow"},
                                                                                         {"enabled", true}}})}});
    EXPECT_TRUE(unknown.starts_with("failed: invalid args `rules` for command `save_request_rules`: unknown variant "
                                    "`allow`"))
        << unknown;
    EXPECT_EQ(recorded().size(), 2u);
    EXPECT_EQ(stored().revision, 7u);
}

TEST_F(SettingsCommands, TheGatesRefuseInTheirOrder) {
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true;
    EXPECT_EQ(call("commit_settings", json{{"expectedRevision", 5}, {"patch", json::object()}}),
              "failed: diagnostics_settings_locked");
    const json settings = json::parse(store::AppSettings{}.serialize());
    EXPECT_EQ(call("save_app_settings", json{{"settings", settings}}), "failed: diagnostics_settings_locked");
    EXPECT_EQ(call("save_request_rules", json{{"rules", json::array()}}), "failed: diagnostics_settings_locked");
    EXPECT_TRUE(recorded().empty());
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;

    // The startup gate comes after the request event: recorded, nothing stored.
    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    EXPECT_EQ(call("commit_settings", json{{"expectedRevision", 5}, {"patch", json::object()}}),
              "failed: local_startup_not_ready");
    EXPECT_EQ(call("save_app_settings", json{{"settings", settings}}), "failed: local_startup_not_ready");
    EXPECT_EQ(call("save_request_rules", json{{"rules", json::array()}}), "failed: local_startup_not_ready");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"settings.commit.request", "settings.save_app_settings.request",
                                                    "settings.save_request_rules.request"}));
    EXPECT_EQ(stored().revision, 5u);
}

TEST_F(SettingsCommands, ABrokenSharedStateIsRebuiltByTheSettingsCommitAlone) {
    ASSERT_ANY_THROW({
        auto view = shared->lock();
        throw std::runtime_error("a holder failed");
    });
    // Every other holder still refuses it.
    EXPECT_EQ(call("select_node", json{{"nodeId", "a"}}), "failed: failed to lock shared state");
    const std::uint64_t intent_revision = intent_on_disk().revision;

    const std::string answer =
        call("commit_settings", json{{"expectedRevision", 5}, {"patch", {{"proxyMode", "rule"}}}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    {
        auto view = shared->lock();
        ASSERT_TRUE(view.has_value());
        // Start-up values plus the persisted state; the old node list is gone.
        EXPECT_TRUE((*view)->nodes.empty());
        EXPECT_EQ((*view)->active_node_id, "a");
        EXPECT_EQ((*view)->intent_revision, intent_revision);
        EXPECT_FALSE((*view)->device_info.version.empty());
        EXPECT_EQ((*view)->proxy_mode, ProxyMode::Rule);
        EXPECT_FALSE((*view)->kill_switch_enabled);
    }
    auto guard = diagnostics->lock();
    ASSERT_EQ(diagnostics->sequence,
              (std::vector<std::string>{"kernel.select_node.request", "settings.commit.request",
                                        "settings.shared_state.poison_recovered"}));
    EXPECT_EQ(diagnostics->events[2].message, "Committed settings were applied after recovering the shared-state mutex");
    EXPECT_EQ(diagnostics->events[2].details, json({{"settingsRevision", 6}}));
}

TEST_F(SettingsCommands, TheNodeListArrivesUnderTheCurrentSessionWhateverItsAuthEpoch) {
    {
        auto fields = session->lock();
        ASSERT_TRUE(fields);
        (*fields)->epoch = 3;
    }
    const json node = json::parse(vless_node("a").serialize());
    const std::string current =
        call("apply_nodes", json{{"nodes", json::array({node})}, {"authEpoch", 999}, {"sessionOperationEpoch", 3}});
    ASSERT_TRUE(current.starts_with("ok: ")) << current;
    EXPECT_EQ(json::parse(current.substr(4))["committed"], true);
    expect_no_node_secrets(current);
    const std::string stale =
        call("apply_nodes", json{{"nodes", json::array()}, {"authEpoch", 3}, {"sessionOperationEpoch", 2}});
    ASSERT_TRUE(stale.starts_with("ok: ")) << stale;
    EXPECT_EQ(json::parse(stale.substr(4))["committed"], false);
    EXPECT_EQ((*shared->lock())->nodes.size(), 1u);

    json many = json::array();
    for (std::size_t i = 0; i <= kMaxNodeListLength; ++i) many.push_back(node);
    EXPECT_EQ(call("apply_nodes", json{{"nodes", many}, {"authEpoch", 0}, {"sessionOperationEpoch", 3}}),
              "failed: invalid args `nodes` for command `apply_nodes`: too many nodes: 10001, at most 10000");
}

}  // namespace
}  // namespace pyrrox::commands::settings_commands
