// Whether a run left the runtime as it found it: the baseline against the
// state loaded after the final snapshot and the run's three runtime
// snapshots, as `nodeSelectionInvariant` of the runner input.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// The loaded state (nullptr when the load failed) keeps the baseline's node,
// wish to run, proxy type and mode, kill switch and requested IP strategy,
// with a settings revision not lower; none without a loaded state.
std::optional<bool> connection_intent_preserved(const runtime_state::PersistedRuntimeState* loaded,
                                                const DiagnosticBaseline& baseline);

// A session active before is connected or degraded again; a wish to run
// without a session still wishes to run; nothing running before is off with
// no session. None without a loaded state.
std::optional<bool> session_expectation_met(const runtime_state::PersistedRuntimeState* loaded,
                                            bool session_active_before, bool desired_running_before);

// The runtime was in error before and still is, the same in every field the
// baseline holds, and the three runtime snapshots show that same error state.
bool preexisting_failure_preserved(const runtime_state::PersistedRuntimeState& loaded,
                                   const DiagnosticBaseline& baseline, const json::Value& before_runtime,
                                   const json::Value& after_runtime, const json::Value& final_runtime);

struct SelectionInvariantInputs {
    const DiagnosticBaseline& baseline;
    // `load_runtime_state` read after the final snapshot.
    const Result<runtime_state::PersistedRuntimeState>& loaded;
    // The runner input's `beforeRuntime`, `afterRuntime` and `finalRuntime`.
    const json::Value& before_runtime;
    const json::Value& after_runtime;
    const json::Value& final_runtime;
    // The restoration evidence, its network recovery record linked in.
    const json::Value& restoration;
    bool temporary_connection_used = false;
    std::optional<std::uint64_t> owned_intent_revision;  // the intent the run staged itself
};

// The 33 keys: the Before values, the After values (null when the load
// failed, its text in `finalStateReadError`), the node ids of the snapshots,
// and the rules over them.
json::Value build_node_selection_invariant(const SelectionInvariantInputs& inputs);

}  // namespace pyrrox::one_click
