// What the page was last given of the settings, so that a settings.json that
// another program rewrites behind it never decides what the client does
// before the page shows it: the window's reads for the page and the commits
// it answered note what they gave. A press acts on the settings the page
// shows; a file found changed outside the client is announced to the page,
// which reads it again (that read notes it), and only a press after that
// read uses it.
#pragma once

#include <optional>
#include <string_view>

#include "services/common/settings/settings_records.h"

namespace pyrrox::settings {

// The page's event that asks it to read the settings again (the file's
// revision as its payload).
inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";

// The settings as the page was given them (the kill switch always off).
void note_settings_shown(SettingsSnapshot shown);
// Settings this process committed for the page: shown, and its own.
void note_settings_committed(SettingsSnapshot committed);
// Whether a read of `loaded` for the page may carry them into the runtime
// intent (a running connection follows that): only the first read of this
// process, or the settings it committed itself. A file another program
// changed is shown, never applied behind the person: their press or commit
// applies it.
bool settings_may_reach_the_runtime(SettingsSnapshot loaded);
std::optional<SettingsSnapshot> settings_shown();
// Forgets them, as a process that never gave the page any.
void forget_settings_shown();

struct SettingsToActOn {
    // What a press acts on: the file's when the page shows them or no page
    // was given any; else those the page shows.
    AppSettings settings;
    // The file's, when they differ from those the page shows.
    std::optional<SettingsSnapshot> changed_outside;
};
// `loaded` is the file's settings as read now.
SettingsToActOn settings_to_act_on(SettingsSnapshot loaded);

// For a watch: the file's settings when the page was given others and they
// were not announced yet (each version once); nothing while they agree or
// the page was given none.
std::optional<SettingsSnapshot> take_settings_changed_outside(SettingsSnapshot loaded);

}  // namespace pyrrox::settings
