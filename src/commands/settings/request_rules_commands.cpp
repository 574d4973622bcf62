#include "commands/settings/request_rules_commands.h"

#include "services/common/settings/settings_store.h"

namespace pyrrox::commands::settings {

Result<std::string> get_request_rules() {
    auto loaded = pyrrox::settings::load_app_settings();
    if (!loaded) return loaded.failure();
    return pyrrox::settings::RequestRule::serialize(loaded->settings.request_rules);
}

}  // namespace pyrrox::commands::settings
