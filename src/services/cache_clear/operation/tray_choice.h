// The cache clear the tray menu asks for, the body of the thread
// "cache-clear-choice": the question in the settings' language, then the
// start of the operation the user chose.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "services/cache_clear/operation/cache_clear_app.h"
#include "services/cache_clear/store/cache_clear_source.h"

namespace pyrrox::cache_clear_operation {

// Starts an operation from `source`, clearing program routing or not; its
// answer is not looked at (the progress events carry the outcome).
using StartCacheClear = std::function<void(cache_clear::CacheClearSource source, bool clear_program_routing)>;

// Asks with the settings' `language` ("CN" when the settings cannot be read),
// owned by `owner`, `Keep` the default; `Keep` starts without and `AlsoClear`
// with clearing program routing; a cancel or a dialog that fails starts nothing.
void run_tray_cache_clear_choice(std::optional<std::uint64_t> owner, cache_clear::CacheClearSource source,
                                 const StartCacheClear& start);
// The same, starting with `start_cache_clear_worker`; its answer is not looked at.
void run_tray_cache_clear_choice(const CacheClearApp& app, std::optional<std::uint64_t> owner,
                                 cache_clear::CacheClearSource source);

}  // namespace pyrrox::cache_clear_operation
