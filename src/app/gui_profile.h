// The web profile every window of the GUI runs on: the folder of the active
// profile generation, or, without an active profile, the original web view
// folder `cc.mirrowind.desktop` (WebView2's default user data folder is the
// one named after the application identifier), both under the local
// application data folder. The shell is given it as its default folder; the
// startup view makes the default web context on the profile the cache-clear
// start-up settled, so the main window's data lands there.
#pragma once

#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::app {

// The resolution's codes pass through (an active profile that is no
// generation id, a folder outside its scope).
Result<platform::Path> gui_profile_folder(const cache_clear::CacheClearEnvironment& environment,
                                          const cache_clear::Store& store);

// Whether the cache-clear start-up will keep the profile this store names:
// no operation, or one that ended ("completed" or "failed") with no worker.
// Any other may be waited for, signed out or switched to its own generation.
bool gui_profile_settled(const cache_clear::Store& store);

}  // namespace pyrrox::app
