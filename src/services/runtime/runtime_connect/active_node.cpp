#include "services/runtime/runtime_connect/active_node.h"

#include "services/runtime/runtime_connect/intent_boundary.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::runtime_connect {

namespace {

Result<runtime_state::ProxyNode> verify_under_lock(const runtime_state::PersistedRuntimeState& state, Clock& clock,
                                                   Sleeper& sleeper) {
    // Paths, directory, mutex, lock file and the checked read; both locks are
    // released when `locked` goes, the lock file before the mutex.
    auto locked = runtime_state_store::LockedRuntimeState::open(clock, sleeper);
    if (!locked) return std::move(locked).failure();
    const runtime_state::RuntimeIntentV2& on_disk = locked->files().intent;
    if (on_disk.revision != state.intent_revision) {
        return runtime_state_store::make_intent_revision_stale_error(state.intent_revision, on_disk.revision);
    }
    if (!state.active_node_id) return fail(std::string(kActiveNodeIdMissing));

    auto sealed = sealed_store::load_active_node_context();
    if (!sealed) return std::move(sealed).failure();
    if (!*sealed) return fail(std::string(kSealedActiveNodeMissing));
    runtime_state::ProxyNode node = std::move(**sealed);
    if (node.id != *state.active_node_id) return fail(std::string(kSealedActiveNodeMismatch));

    // The fields the caller acts on are the state's; the file's `updatedAt`
    // is the one copy of that field.
    runtime_state::RuntimeIntentV2 acted_on = on_disk;
    runtime_state_store::copy_runtime_intent_fields(acted_on, state);
    if (auto checked = check_runtime_intent_boundary(acted_on, node); !checked) return std::move(checked).failure();
    return node;
}

}  // namespace

Result<runtime_state::ProxyNode> verify_active_node(const runtime_state::PersistedRuntimeState& state, Clock& clock,
                                                    Sleeper& sleeper) {
    auto node = verify_under_lock(state, clock, sleeper);
    if (!node) return runtime_publication::map_stale_revision(std::move(node).failure());
    return node;
}

}  // namespace pyrrox::runtime_connect
