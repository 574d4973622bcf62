// The routing rules a connection uses, refreshed from their source (remote
// provider or resource folder) and compiled for the connection's type and mode,
// kept in the runtime state for diagnostics and the user interface. The running
// kernel is not touched; the configuration builder compiles the rules again.
#pragma once

#include <optional>

#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/kernel/routing_rules/rules_store.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Settings that cannot be read stand in as the defaults with the detected UI
// language (no control-plane direct domains). `refresh_routing_rules` with the
// resource folder and the settings' control-plane domains, then the rules
// compiled with the state's mode and type (as they are at the call): the
// bundle replaces `routingRuleBundle`, the outcome's source description with
// the compiled count and summary replaces `routingRuleState`. A failed refresh
// is the only failure: its text, with both records left as they were.
Result<void> apply_routing_rules_to_runtime_state(runtime_state::PersistedRuntimeState& state,
                                                  const std::optional<platform::Path>& resource_dir,
                                                  const routing_rules::RefreshOptions& options = {});

}  // namespace pyrrox::runtime_host
