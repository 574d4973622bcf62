#include "commands/shell/shared_state.h"

#include <string>

#include "foundation/build_info.h"
#include "foundation/timestamp.h"
#include "services/state/sealed_store/device_id.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::commands {

runtime_state::RuntimeView initial_runtime_view(const Clock& clock) {
    // The record's own defaults are the first values of every other field.
    runtime_state::RuntimeView view;
    if (auto snapshot = pyrrox::settings::load_app_settings()) {
        view.proxy_type = snapshot->settings.proxy_type;
        view.proxy_mode = snapshot->settings.proxy_mode;
    } else {
        // The built-in defaults of the settings: "tun" and "global".
        const pyrrox::settings::AppSettings defaults;
        view.proxy_type = defaults.proxy_type;
        view.proxy_mode = defaults.proxy_mode;
    }
    view.kill_switch_enabled = false;  // never taken from the settings

    auto device_id = sealed_store::stable_device_id();
    view.device_info.version = std::string(build_info::kVersion);
    view.device_info.platform = "win32";
    view.device_info.device_id = device_id ? std::move(device_id).value() : std::string();
    view.device_info.live_chat_url = std::string(build_info::kLiveChatUrl);

    view.switch_state.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    view.proxy_health.last_check_at = timestamp::format_rfc3339_utc(clock.wall_now());
    return view;
}

}  // namespace pyrrox::commands
