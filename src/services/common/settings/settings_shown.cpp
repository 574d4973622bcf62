#include "services/common/settings/settings_shown.h"

#include <mutex>
#include <utility>

namespace pyrrox::settings {
namespace {

std::mutex g_mutex;
std::optional<SettingsSnapshot> g_shown;
std::optional<SettingsSnapshot> g_announced;  // the last version the watch announced
std::optional<SettingsSnapshot> g_committed;  // the last this process committed

// The page never holds a kill switch: the reads for it turn it off.
SettingsSnapshot as_the_page_holds(SettingsSnapshot snapshot) {
    snapshot.settings.kill_switch_enabled = false;
    return snapshot;
}

}  // namespace

void note_settings_shown(SettingsSnapshot shown) {
    std::lock_guard lock(g_mutex);
    g_shown = as_the_page_holds(std::move(shown));
    g_announced.reset();
}

void note_settings_committed(SettingsSnapshot committed) {
    std::lock_guard lock(g_mutex);
    g_shown = as_the_page_holds(std::move(committed));
    g_committed = g_shown;
    g_announced.reset();
}

bool settings_may_reach_the_runtime(SettingsSnapshot loaded) {
    loaded = as_the_page_holds(std::move(loaded));
    std::lock_guard lock(g_mutex);
    return !g_shown || g_committed == loaded;
}

std::optional<SettingsSnapshot> settings_shown() {
    std::lock_guard lock(g_mutex);
    return g_shown;
}

void forget_settings_shown() {
    std::lock_guard lock(g_mutex);
    g_shown.reset();
    g_announced.reset();
    g_committed.reset();
}

SettingsToActOn settings_to_act_on(SettingsSnapshot loaded) {
    loaded = as_the_page_holds(std::move(loaded));
    std::lock_guard lock(g_mutex);
    if (!g_shown || *g_shown == loaded) return {std::move(loaded.settings), std::nullopt};
    return {g_shown->settings, std::move(loaded)};
}

std::optional<SettingsSnapshot> take_settings_changed_outside(SettingsSnapshot loaded) {
    loaded = as_the_page_holds(std::move(loaded));
    std::lock_guard lock(g_mutex);
    if (!g_shown || *g_shown == loaded || g_announced == loaded) return std::nullopt;
    g_announced = loaded;
    return loaded;
}

}  // namespace pyrrox::settings
