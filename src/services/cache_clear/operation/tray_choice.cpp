#include "services/cache_clear/operation/tray_choice.h"

#include <string>

#include "services/cache_clear/operation/confirm_dialog.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::cache_clear_operation {
namespace {

std::string tray_dialog_language() {
    if (auto snapshot = settings::load_app_settings()) return snapshot->settings.language;
    return "CN";
}

}  // namespace

void run_tray_cache_clear_choice(std::optional<std::uint64_t> owner, cache_clear::CacheClearSource source,
                                 const StartCacheClear& start) {
    auto choice = confirm_cache_clear_dialog(owner, tray_dialog_language(), false);
    if (!choice || *choice == CacheClearChoice::Cancelled) return;
    start(source, *choice == CacheClearChoice::AlsoClear);
}

}  // namespace pyrrox::cache_clear_operation
