/*
 * Turns the kill switch off in the saved settings and then in the runtime intent, adding failures
 * to the caller's list as labelled texts instead of stopping. The settings step yields the
 * revision that the intent should reach. The intent step reads first, then writes under locks, and
 * starts over when the intent's revision moved in between.
 */
#include "services/startup_recovery_run/global_tun_fallback.h"

#include <algorithm>

#include "foundation/timestamp.h"
#include "services/runtime_state_store/state_files.h"
#include "services/runtime_state_store/state_loader.h"
#include "services/settings/settings_store.h"
#include "services/startup_recovery/coordinator_lock.h"
#include "vocabulary/text.h"

namespace pyrrox::startup_recovery_run {

namespace {

using runtime_state::RuntimeIntentV2;

std::optional<std::uint64_t> disable_in_settings(std::vector<std::string>& errors,
                                                 const GlobalTunFallbackServices& services) {
    auto snapshot = services.load_settings();
    if (!snapshot) {
        errors.push_back(text::labelled(kSettingsDisableLabel, snapshot.error()));
        return std::nullopt;
    }
    if (!snapshot->settings.kill_switch_enabled) {
        // Read once more: a commit may have happened in between. A failure here says nothing new.
        auto again = services.load_settings();
        if (!again) return std::nullopt;
        return again->revision;
    }
    settings::SettingsPatch patch;
    patch.kill_switch_enabled = false;
    // Passes the revision just read as the expected one, which ties the save to the snapshot that
    // was checked.
    auto saved = services.save_settings(snapshot->revision, std::move(patch));
    if (!saved) {
        errors.push_back(text::labelled(kSettingsDisableLabel, saved.error()));
        return std::nullopt;
    }
    return saved->revision;
}

// One locked write of the intent read as `read`.
Result<void> write_disabled_intent(const RuntimeIntentV2& read, std::uint64_t wanted,
                                   const GlobalTunFallbackServices& services) {
    // Taken before the state update begins and kept in scope until this function returns, so it
    // covers the whole update.
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(*services.clock, *services.sleeper);
    if (!coordinator) return coordinator.failure();
    return runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            RuntimeIntentV2 intent = locked.files().intent;
            // The intent was read before these locks were taken, so its revision is compared again
            // here. If it was 7 then and is 8 now, nothing is written and the stale error tells
            // the caller to read again.
            if (intent.revision != read.revision) {
                return runtime_state_store::make_intent_revision_stale_error(read.revision, intent.revision);
            }
            auto next = runtime_state_store::next_intent_revision(read.revision);
            if (!next) return next.failure();
            intent.revision = *next;
            intent.kill_switch_enabled = false;
            // Keeps the settings revision from going backwards: 12 in the file with 10 wanted
            // stays 12, with 15 wanted becomes 15.
            intent.settings_revision = std::max(intent.settings_revision, wanted);
            intent.schema_version = runtime_state::kRuntimeSchemaVersion;
            intent.updated_at = timestamp::format_rfc3339_utc(services.clock->wall_now());
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        },
        *services.clock, *services.sleeper);
}

// Only a stale revision leads to another pass. A failed read or any other failed write is recorded
// once and ends the work, and running out of attempts adds a single retry-limit entry.
void disable_in_intent(std::vector<std::string>& errors, std::optional<std::uint64_t> target,
                       const GlobalTunFallbackServices& services) {
    for (int attempt = 0; attempt < kIntentDisableAttempts; ++attempt) {
        auto read = services.read_intent();
        if (!read) {
            errors.push_back(text::labelled(kIntentReadLabel, read.error()));
            return;
        }
        // Without a revision from the settings step the intent's own is used, so the next test
        // then depends on the switch alone.
        const std::uint64_t wanted = target.value_or(read->settings_revision);
        // A switch that is already off is not enough: an intent at settings revision 4 with 5
        // wanted is still rewritten.
        if (!read->kill_switch_enabled && read->settings_revision >= wanted) return;
        auto written = write_disabled_intent(*read, wanted, services);
        if (written) return;
        if (!runtime_state_store::is_intent_revision_stale(written.failure())) {
            errors.push_back(text::labelled(kIntentDisableLabel, written.error()));
            return;
        }
    }
    errors.push_back(text::labelled(kIntentDisableLabel, kRevisionRetryLimit));
}

}  // namespace

GlobalTunFallbackServices GlobalTunFallbackServices::real() {
    GlobalTunFallbackServices services;
    services.load_settings = [] { return settings::load_app_settings(); };
    services.save_settings = [](std::uint64_t expected, settings::SettingsPatch patch) {
        return settings::save_settings_snapshot(expected, std::move(patch));
    };
    services.read_intent = [] { return runtime_state_store::prepare_runtime_state_dir(); };
    return services;
}

std::optional<std::uint64_t> disable_global_tun_fallback(std::vector<std::string>& errors,
                                                         const GlobalTunFallbackServices& services) {
    // An empty target does not stop the intent step, so the switch is turned off there even when
    // the settings could not be saved.
    auto target = disable_in_settings(errors, services);
    disable_in_intent(errors, target, services);
    return target;
}

}  // namespace pyrrox::startup_recovery_run
