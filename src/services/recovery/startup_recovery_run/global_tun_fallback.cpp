#include "services/recovery/startup_recovery_run/global_tun_fallback.h"

#include <algorithm>

#include "services/state/runtime_state_store/intent_update.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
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
    auto saved = services.save_settings(snapshot->revision, std::move(patch));
    if (!saved) {
        errors.push_back(text::labelled(kSettingsDisableLabel, saved.error()));
        return std::nullopt;
    }
    return saved->revision;
}

void disable_in_intent(std::vector<std::string>& errors, std::optional<std::uint64_t> target,
                       const GlobalTunFallbackServices& services) {
    namespace store = runtime_state_store;
    auto decide = [&](const RuntimeIntentV2& read) -> Result<std::optional<store::IntentChange>> {
        const std::uint64_t wanted = target.value_or(read.settings_revision);
        if (!read.kill_switch_enabled && read.settings_revision >= wanted) return std::optional<store::IntentChange>{};
        return std::optional<store::IntentChange>([wanted](RuntimeIntentV2& intent) {
            intent.kill_switch_enabled = false;
            intent.settings_revision = std::max(intent.settings_revision, wanted);
        });
    };
    auto updated = store::update_runtime_intent(decide, services.read_intent, *services.clock, *services.sleeper);
    if (updated) return;
    const auto& failure = updated.failure();
    switch (failure.stage) {
        case store::IntentUpdateStage::read:
            errors.push_back(text::labelled(kIntentReadLabel, failure.error.message));
            return;
        case store::IntentUpdateStage::retry_limit:
            errors.push_back(text::labelled(kIntentDisableLabel, kRevisionRetryLimit));
            return;
        case store::IntentUpdateStage::decide:
        case store::IntentUpdateStage::write:
            errors.push_back(text::labelled(kIntentDisableLabel, failure.error.message));
            return;
    }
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
    auto target = disable_in_settings(errors, services);
    disable_in_intent(errors, target, services);
    return target;
}

}  // namespace pyrrox::startup_recovery_run
