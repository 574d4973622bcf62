// The cache clear the tray menu asks for, the body of the thread
// "cache-clear-choice": the question in the settings' language, then the
// start of the operation the user chose.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "services/cache_clear/operation/cache_clear_app.h"
#include "services/cache_clear/store/cache_clear_source.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_operation {

// Starts an operation from `source`, clearing program routing or not; what
// a started one does reaches the page through its progress events, so only
// a start refused before it began answers a failure.
using StartCacheClear = std::function<Result<void>(cache_clear::CacheClearSource source, bool clear_program_routing)>;

// Asks with the settings' `language` ("CN" when the settings cannot be read),
// owned by `owner`, `Keep` the default; `Keep` starts without and `AlsoClear`
// with clearing program routing; a cancel or a dialog that fails starts
// nothing. A start refused while a diagnostics recording runs is said in the
// same language (`tell_cache_clear_refused_for_recording`).
void run_tray_cache_clear_choice(std::optional<std::uint64_t> owner, cache_clear::CacheClearSource source,
                                 const StartCacheClear& start);
// The same, starting with `start_cache_clear_worker`.
void run_tray_cache_clear_choice(const CacheClearApp& app, std::optional<std::uint64_t> owner,
                                 cache_clear::CacheClearSource source);

}  // namespace pyrrox::cache_clear_operation
