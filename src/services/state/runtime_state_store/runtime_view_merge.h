// Carrying a loaded runtime state into the GUI's runtime view and out again.
//
// The three steps run while the caller holds the shared state's mutex and do
// no file work: the caller loads the state and the sealed active node first,
// then locks, merges, applies the phase and copies.
#pragma once

#include <optional>

#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::runtime_state_store {

// The state's runtime fields into the view, the UI phase and proxy status
// derived, the kill switch off, and the active node put into the node list
// (replacing the entry with its id, or appended). Where this process holds a
// known state over the loaded one (`known_state.h`: a snapshot it published
// that the disk refused), the known state's runtime fields go in instead.
void merge_persisted_runtime_state(runtime_state::RuntimeView& view, const runtime_state::PersistedRuntimeState& state,
                                   const std::optional<runtime_state::ProxyNode>& active_node);

// The switch state brought in line with the view's UI phase.
void apply_runtime_ui_phase(runtime_state::RuntimeView& view);

// A standalone copy, usable after the shared state's mutex is released.
runtime_state::RuntimeView copy_runtime_view(const runtime_state::RuntimeView& view);

}  // namespace pyrrox::runtime_state_store
