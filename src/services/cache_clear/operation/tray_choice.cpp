#include "services/cache_clear/operation/tray_choice.h"

#include <string>

#include "services/cache_clear/operation/confirm_dialog.h"
#include "services/cache_clear/operation/start_worker.h"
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

void run_tray_cache_clear_choice(const CacheClearApp& app, std::optional<std::uint64_t> owner,
                                 cache_clear::CacheClearSource source) {
    run_tray_cache_clear_choice(owner, source, [&app](cache_clear::CacheClearSource chosen_source, bool clear) {
        (void)start_cache_clear_worker(app, chosen_source, clear);
    });
}

}  // namespace pyrrox::cache_clear_operation
