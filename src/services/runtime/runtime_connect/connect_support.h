// Small pieces the connect, baseline and refresh flows share: event values,
// elapsed milliseconds, the coordinator and the intent read as their
// operations tables hold them, and the entries of services not in this build.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

// Whole milliseconds since `since` on the monotonic clock; 0 when it went back.
std::uint64_t elapsed_ms(const Clock& clock, std::chrono::steady_clock::time_point since);

// The recovery coordinator, held for as long as the pointer lives.
Result<std::unique_ptr<startup_recovery::CoordinatorGuard>> acquire_coordinator();

// The persisted intent's revision (`prepare_runtime_state_dir`: the state
// folder made when missing, the files read under the runtime state lock).
Result<std::uint64_t> read_persisted_intent_revision();

// A table entry for a service this build does not have yet: it fails with
// "<what> is not available in this build", never pretending to succeed.
template <class T, class... Args>
std::function<Result<T>(Args...)> not_available(std::string_view what) {
    return [text = std::string(what) + " is not available in this build"](Args...) -> Result<T> { return fail(text); };
}

}  // namespace pyrrox::runtime_connect
