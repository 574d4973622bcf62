// The one way a settings-driven change reaches runtime-intent.json: read the
// intent, decide on that reading, then write under the recovery coordinator,
// the runtime state mutex and .runtime-state.lock, checking that nobody moved
// the intent in between. A writer that did makes the attempt stale and the
// next attempt starts at once from a fresh reading, at most eight in all.
//
// Callers keep their own texts: a failure says at which stage it happened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/clock.h"
#include "runtime_state/intent_snapshot.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

using runtime_state::RuntimeIntentV2;

inline constexpr int kIntentUpdateAttempts = 8;

// What one attempt changes in the intent it finds under the locks. The update
// then sets the schema version 2, the next revision and the time stamp.
using IntentChange = std::function<void(RuntimeIntentV2& loaded)>;

// Looks at the intent read before the locks: none when nothing is to change
// (the update ends there, nothing written), the change to make, or a failure
// that ends the update without another attempt. It runs before the
// coordinator is taken, so it may take locks that come before it.
using IntentChangeDecision = std::function<Result<std::optional<IntentChange>>(const RuntimeIntentV2& read)>;

enum class IntentUpdateStage {
    read,         // the reading before the locks failed
    decide,       // the decision failed
    write,        // the coordinator, the state's locks, an overflow or the writer failed
    retry_limit,  // every attempt found the intent moved; the error is the last stale text
};

struct IntentUpdateFailure {
    IntentUpdateStage stage;
    Error error;
};

// One locked write of `change` over the intent at `expected_revision`, never
// retried: under the coordinator, the runtime state mutex and
// .runtime-state.lock, the loaded revision must equal it
// ("runtime_intent_revision_stale: expected=<expected> actual=<loaded>"), then
// have a successor ("runtime intent revision overflow"); the change runs, the
// schema version 2, the next revision and the time stamp are set and the
// intent is written. The locks are released in the reverse order on every path.
Result<RuntimeIntentV2> rewrite_runtime_intent(std::uint64_t expected_revision, const IntentChange& change,
                                               Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

struct IntentUpdated {
    RuntimeIntentV2 intent;  // as written, or as read when nothing was to change
    bool written = false;
};

// `read_intent` gives the reading before the locks (by default
// prepare_runtime_state_dir). Under the locks: the loaded revision must equal
// the one read ("runtime_intent_revision_stale: expected=<read>
// actual=<loaded>"), then the revision must have a successor ("runtime intent
// revision overflow"); only then does the change run and the intent get
// written. The locks are released on every path, the state's before the
// coordinator.
Result<IntentUpdated, IntentUpdateFailure> update_runtime_intent(
    const IntentChangeDecision& decide, const std::function<Result<RuntimeIntentV2>()>& read_intent,
    Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());
Result<IntentUpdated, IntentUpdateFailure> update_runtime_intent(const IntentChangeDecision& decide,
                                                                 Clock& clock = system_clock(),
                                                                 Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_state_store
