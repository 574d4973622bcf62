// How a progress record reaches the front end: as evidence first, then as the
// event "cache-clear-progress" broadcast through the desktop shell to every
// window that listens; an emission error is dropped (the page catches up
// through `get_cache_clear_status`). No lock of the progress is held here.
#pragma once

#include <string_view>

#include "platform/desktop_shell.h"
#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_progress {

inline constexpr std::string_view kCacheClearProgressEvent = "cache-clear-progress";

// The record's JSON text as the event's payload.
Result<void> emit_cache_clear_progress(platform::DesktopShell& app, const CacheClearProgress& progress);

// The publisher of an operation's handle: evidence, then the event.
void publish_cache_clear_progress(platform::DesktopShell& app, const CacheClearProgress& progress);
CacheClearPublisher cache_clear_publisher(platform::DesktopShell& app);

// The purge's status in the published progress: `purge` the status,
// `cacheDeferred` whether targets remain, `revision` + 1 (held at its largest
// value), `updatedAt` kept; then evidence and the event. Without a published
// progress nothing changes and nothing is sent.
void publish_purge_status(platform::DesktopShell& app, const PurgeStatus& status);

}  // namespace pyrrox::cache_clear_progress
