// Every startup recovery run switches the persisted kill switch (the global
// TUN fallback protection of earlier builds) off: first in the settings, then
// in the runtime intent, whose settings revision it also raises to the one the
// settings are left at. Problems only add texts to the run's error list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "runtime_state/intent_snapshot.h"
#include "services/common/settings/settings_records.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery_run {

inline constexpr const char* kSettingsDisableLabel = "global-tun-fallback-settings-disable";
inline constexpr const char* kIntentReadLabel = "global-tun-fallback-intent-read";
inline constexpr const char* kIntentDisableLabel = "global-tun-fallback-intent-disable";
inline constexpr const char* kRevisionRetryLimit = "revision retry limit exceeded";

// The reads and the settings commit the step depends on; the defaults are the
// real ones. The locked intent write itself always goes through the store.
struct GlobalTunFallbackServices {
    std::function<Result<settings::SettingsSnapshot>()> load_settings;
    std::function<Result<settings::SettingsSnapshot>(std::uint64_t, settings::SettingsPatch)> save_settings;
    std::function<Result<runtime_state::RuntimeIntentV2>()> read_intent;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();

    static GlobalTunFallbackServices real();
};

// Gives the settings revision the settings are left at, when known. The
// intent is rewritten under the coordinator (nested in the run's hold), the
// runtime state mutex and .runtime-state.lock, at most eight times when
// another writer keeps moving it.
std::optional<std::uint64_t> disable_global_tun_fallback(
    std::vector<std::string>& errors, const GlobalTunFallbackServices& services = GlobalTunFallbackServices::real());

}  // namespace pyrrox::startup_recovery_run
