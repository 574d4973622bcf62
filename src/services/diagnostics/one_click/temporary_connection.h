// The run's temporary connection: staged from an explicit Off baseline by
// rewriting the runtime intent under its locks, and the tests that tell
// whether the intent on disk is still the run's own. The user always wins:
// every write is conditional on the revision the run saw, and only the
// staged intent, or that intent rewritten with a newer settings revision and
// otherwise the same connection, counts as the run's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// Present with any value, the empty one included: the run stages "proxy".
inline constexpr std::string_view kProxyOnlyVariable = "PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY";

// "tun", or "proxy" while the variable is present; read anew at every call.
runtime_state::ProxyType staged_connection_type();

// The checks in order, each failing with its text before any file is
// touched: an explicit Off baseline, its active node, the current node
// present and the same, its endpoint parsing. Then the intent at the
// baseline's revision is rewritten with `desiredRunning` true and the staged
// type, everything else kept. The result is the new revision; a stale or
// overflowing revision and every lock or write failure come back as their text.
Result<std::uint64_t> stage_diagnostic_temporary_connection(const DiagnosticBaseline& baseline,
                                                            const std::optional<runtime_state::ProxyNode>& current_node,
                                                            Clock& clock = system_clock(),
                                                            Sleeper& sleeper = real_sleeper());

// The same node, running, the staged type, the baseline's mode, kill switch
// and IP strategy, and a settings revision above the baseline's.
bool is_diagnostic_intent_with_newer_settings(const runtime_state::PersistedRuntimeState& state,
                                              const DiagnosticBaseline& baseline);

enum class IntentOwnership { Owned, ConcurrentChange, Mismatch };

// Against the owned revision: another revision is owned only with newer
// settings, else a concurrent change; the owned revision is owned when it is
// the staged connection (same settings revision, or newer), else a mismatch.
IntentOwnership classify_diagnostic_intent_ownership(const runtime_state::PersistedRuntimeState& state,
                                                     const DiagnosticBaseline& baseline,
                                                     std::uint64_t owned_revision);

}  // namespace pyrrox::one_click
