// An event recorded for one report only: written into the session of that
// report (and of that start time, when one is given), and a live routing
// sample only while its capture owns the kernel diagnostic log capture and
// only when it is newer than the one held. The routing observer, the traffic
// observer and the live capture worker record through it.
#pragma once

#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

// True when recorded. False, the session file and the cache as they were: no
// session, another report or start time (an empty `started_at` compares
// none), a live sample without a `captureId` text, of a capture not owned,
// or stale. A failure text for a poisoned recorder ("failed to lock manual
// diagnostic recorder") or transaction ("failed to lock manual diagnostics
// process transaction"), and the lock, read and write failures as they are.
Result<bool> record_manual_routing_live_event(const std::string& report_id, const std::string& started_at,
                                              std::string_view key, std::string message, const json::Value& details,
                                              const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::manual_diagnostics::store
