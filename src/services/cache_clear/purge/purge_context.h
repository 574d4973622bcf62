// What the purge is lent by the shell that starts it: the desktop shell it
// publishes its status through, the session state it gives way to, the check
// whether a live process still holds a folder, and its time.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "foundation/clock.h"
#include "platform/desktop_shell.h"
#include "platform/files.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_purge {

// True when a live process holds the folder: one of the recorded owners still
// running with its creation time, or a web view process serving a profile
// in it (`detect_live_profile_owner`); a failure keeps the folder.
using LiveProfileOwnerCheck = std::function<Result<bool>(const platform::Path& folder,
                                                         const std::vector<cache_clear::ProcessOwner>& owners,
                                                         std::chrono::steady_clock::time_point deadline)>;

struct PurgeContext {
    platform::DesktopShell& app;
    session_store::SessionState& session;
    LiveProfileOwnerCheck live_owner;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

}  // namespace pyrrox::cache_clear_purge
