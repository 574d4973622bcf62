// The kill switch turned off in the settings and then in the runtime intent,
// with the intent's settings revision raised to the settings', retried only
// while another writer keeps moving the intent.
#include "services/recovery/startup_recovery_run/global_tun_fallback.h"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
#include "support/background_process.h"
#include "support/temp_machine.h"

namespace pyrrox::startup_recovery_run {
namespace {

using runtime_state::RuntimeIntentV2;

void store_settings(std::uint64_t revision, bool kill_switch) {
    settings::SettingsSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.settings.kill_switch_enabled = kill_switch;
    std::ofstream(settings::settings_file_path().value(), std::ios::binary) << snapshot.to_file_text();
}

RuntimeIntentV2 intent_at(std::uint64_t revision, bool kill_switch, std::uint64_t settings_revision) {
    RuntimeIntentV2 intent;
    intent.revision = revision;
    intent.kill_switch_enabled = kill_switch;
    intent.settings_revision = settings_revision;
    intent.desired_running = true;
    intent.active_node_id = "node-7";
    intent.updated_at = "2025-01-01T00:00:00+00:00";
    return intent;
}

platform::Path intent_path() { return runtime_state_store::runtime_state_paths().value().intent; }

void store_intent(const RuntimeIntentV2& intent) {
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(intent_path(), intent).ok());
}

RuntimeIntentV2 stored_intent() { return runtime_state_store::prepare_runtime_state_dir().value(); }

TEST(GlobalTunFallback, SettingsAndIntentEndWithTheKillSwitchOffAndTheLargerSettingsRevision) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> settings_revision;  // none: an unreadable settings file
        bool settings_kill_switch;
        RuntimeIntentV2 intent;
        std::optional<std::uint64_t> target;
        std::uint64_t settings_after;
        std::optional<RuntimeIntentV2> intent_after;  // none: the intent file is left as it was
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"already off and in step", 5, false, intent_at(3, false, 5), 5, 5, std::nullopt, {}},
        {"on in the settings at 4", 4, true, intent_at(3, true, 4), 5, 5, intent_at(4, false, 5), {}},
        {"off, intent behind the settings", 5, false, intent_at(3, false, 3), 5, 5, intent_at(4, false, 5), {}},
        {"intent ahead of the settings", 5, true, intent_at(3, true, 9), 6, 6, intent_at(4, false, 9), {}},
        {"settings unreadable", std::nullopt, false, intent_at(2, true, 3), std::nullopt, 0, intent_at(3, false, 3),
         {"global-tun-fallback-settings-disable: "}},
        {"intent revision at its end", 5, false, intent_at(std::numeric_limits<std::uint64_t>::max(), true, 5), 5, 5,
         std::nullopt, {"global-tun-fallback-intent-disable: runtime intent revision overflow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        if (c.settings_revision) {
            store_settings(*c.settings_revision, c.settings_kill_switch);
        } else {
            std::ofstream(settings::settings_file_path().value(), std::ios::binary) << "{\"revision\": ";
        }
        store_intent(c.intent);
        const std::string intent_before = testing::read_file(intent_path().string());

        std::vector<std::string> errors;
        EXPECT_EQ(disable_global_tun_fallback(errors), c.target);

        ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors[0]);
        for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_TRUE(errors[i].starts_with(c.errors[i])) << errors[i];
        if (c.settings_revision) {
            auto settings_after = settings::load_app_settings();
            ASSERT_TRUE(settings_after.ok()) << settings_after.error();
            EXPECT_EQ(settings_after->revision, c.settings_after);
            EXPECT_FALSE(settings_after->settings.kill_switch_enabled);
        }
        if (!c.intent_after) {
            EXPECT_EQ(testing::read_file(intent_path().string()), intent_before);
            continue;
        }
        RuntimeIntentV2 after = stored_intent();
        EXPECT_EQ(after.revision, c.intent_after->revision);
        EXPECT_FALSE(after.kill_switch_enabled);
        EXPECT_EQ(after.settings_revision, c.intent_after->settings_revision);
        EXPECT_NE(after.updated_at, c.intent.updated_at);
        // Nothing else of the intent changes.
        after.revision = c.intent.revision;
        after.kill_switch_enabled = c.intent.kill_switch_enabled;
        after.settings_revision = c.intent.settings_revision;
        after.updated_at = c.intent.updated_at;
        EXPECT_EQ(after, c.intent);
    }
}

TEST(GlobalTunFallback, AWriterMovingTheIntentOnEveryAttemptExhaustsEightAttempts) {
    struct Case {
        int moves;  // how many reads are followed by another writer's intent
        int reads;
        std::vector<std::string> errors;
        bool written_by_us;
    };
    const Case cases[] = {
        {100, 8, {"global-tun-fallback-intent-disable: revision retry limit exceeded"}, false},
        {2, 3, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moves);
        testing::TempMachine machine;
        store_settings(5, false);
        store_intent(intent_at(10, true, 5));
        auto services = GlobalTunFallbackServices::real();
        int reads = 0;
        services.read_intent = [&]() -> Result<RuntimeIntentV2> {
            auto read = runtime_state_store::prepare_runtime_state_dir();
            if (read && reads++ < c.moves) {
                // Another writer stages a new intent, kill switch still on, before our lock.
                RuntimeIntentV2 moved = *read;
                moved.revision += 1;
                moved.updated_at = "2025-01-02T00:00:00+00:00";
                store_intent(moved);
            }
            return read;
        };
        std::vector<std::string> errors;
        EXPECT_EQ(disable_global_tun_fallback(errors, services), 5u);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(errors, c.errors);
        RuntimeIntentV2 after = stored_intent();
        if (c.written_by_us) {
            EXPECT_EQ(after.revision, 10u + c.moves + 1);
            EXPECT_FALSE(after.kill_switch_enabled);
        } else {
            EXPECT_EQ(after.revision, 18u);
            EXPECT_TRUE(after.kill_switch_enabled);
            EXPECT_EQ(after.updated_at, "2025-01-02T00:00:00+00:00");
        }
    }
}

TEST(GlobalTunFallback, AFailedCommitOrIntentReadIsOneLabelledText) {
    testing::TempMachine machine;
    store_settings(4, true);
    store_intent(intent_at(3, true, 4));
    auto services = GlobalTunFallbackServices::real();
    services.save_settings = [](std::uint64_t expected, settings::SettingsPatch) -> Result<settings::SettingsSnapshot> {
        return fail("settings revision conflict expected=" + std::to_string(expected) + " actual=5");
    };
    std::vector<std::string> errors;
    EXPECT_EQ(disable_global_tun_fallback(errors, services), std::nullopt);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "global-tun-fallback-settings-disable: settings revision conflict expected=4 actual=5"});
    // The intent is still switched off, at its own settings revision.
    EXPECT_FALSE(stored_intent().kill_switch_enabled);
    EXPECT_EQ(stored_intent().settings_revision, 4u);

    services = GlobalTunFallbackServices::real();
    services.read_intent = []() -> Result<RuntimeIntentV2> { return fail("runtime state lock timeout (x)"); };
    errors.clear();
    disable_global_tun_fallback(errors, services);
    EXPECT_EQ(errors, std::vector<std::string>{"global-tun-fallback-intent-read: runtime state lock timeout (x)"});
}

}  // namespace
}  // namespace pyrrox::startup_recovery_run
