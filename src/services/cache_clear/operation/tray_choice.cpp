/*
 * Runs the tray's question and, on consent, the start. The overload taking a `StartCacheClear`
 * holds the whole flow, and the one taking the application only supplies a starter built on
 * `start_cache_clear_worker`. Only a refusal for a running recording is reported back to the user
 * here.
 */
#include "services/cache_clear/operation/tray_choice.h"

#include <string>

#include "services/cache_clear/operation/begin_cache_clear.h"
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
    // Read once, so the question and a later refusal use the same language even if the settings
    // change in between.
    const std::string language = tray_dialog_language();
    auto choice = confirm_cache_clear_dialog(owner, language, false);
    if (!choice || *choice == CacheClearChoice::Cancelled) return;
    // `Keep` passes false here and `AlsoClear` passes true.
    auto started = start(source, *choice == CacheClearChoice::AlsoClear);
    if (!started && started.code() == kManualRecordingRunning) tell_cache_clear_refused_for_recording(owner, language);
}

void run_tray_cache_clear_choice(const CacheClearApp& app, std::optional<std::uint64_t> owner,
                                 cache_clear::CacheClearSource source) {
    run_tray_cache_clear_choice(owner, source,
                                [&app](cache_clear::CacheClearSource chosen_source, bool clear) -> Result<void> {
                                    auto started = start_cache_clear_worker(app, chosen_source, clear);
                                    if (!started) return std::move(started).failure();
                                    // The returned progress is dropped, so success means only that
                                    // the start answered, not that the clear has finished.
                                    return success();
                                });
}

}  // namespace pyrrox::cache_clear_operation
