// Giving the temporary connection back: the pre-diagnostic intent fields are
// written over the intent only while it is still the run's own; a user's or
// another writer's change is left as it is and reported. Never fails: every
// case is evidence, and only a write gives a restored revision.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/state/runtime_state_store/intent_update.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

struct IntentRevocation {
    std::optional<std::uint64_t> restored_revision;
    // "status": "intent-restored", "concurrent-change" or "restore-failed",
    // with the before and after keys of each case.
    json::Value evidence;
};

// Empty members: the store's load and locked rewrite, the system clock and
// the real sleeper.
struct RevocationSources {
    std::function<Result<runtime_state::PersistedRuntimeState>()> load;
    std::function<Result<runtime_state::RuntimeIntentV2>(std::uint64_t expected_revision,
                                                         const runtime_state_store::IntentChange& change)>
        rewrite;
    Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
};

// Loads the state, classifies it against `owned_revision`, and for an owned
// intent rewrites it at the revision found with the baseline's running flag,
// node, type, mode, kill switch and IP strategy, and the larger settings
// revision of the two.
IntentRevocation revoke_temporary_connection_intent(const DiagnosticBaseline& baseline, std::uint64_t owned_revision,
                                                    const RevocationSources& sources = {});

}  // namespace pyrrox::one_click
