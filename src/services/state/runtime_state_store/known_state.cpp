/*
 * Holds at most one known state for the whole process, in a slot guarded by one mutex, and lays it
 * over loaded states on request. Holding fills the slot, dropping empties it, and both wake the
 * naps once the mutex is released. A lookup compares the loaded transition time with the
 * remembered ones and empties the slot itself when none matches.
 */
#include "services/state/runtime_state_store/known_state.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace pyrrox::runtime_state_store {
namespace {

using runtime_state::PersistedRuntimeState;

struct Known {
    PersistedRuntimeState state;
    // The transition times of the snapshots the known state stands for.
    std::vector<std::optional<std::string>> replaced;
};

std::mutex known_mutex;
std::optional<Known> known;

// Never destroyed: a thread may leave its nap while the process ends.
NapRoom& naps() {
    static auto* room = new NapRoom;
    return *room;
}

// Optionals are compared, so a snapshot without a transition time matches only when a replaced
// one, or the known state, had none either.
bool stands_for(const Known& held, const PersistedRuntimeState& loaded) {
    return std::find(held.replaced.begin(), held.replaced.end(), loaded.last_transition_at) != held.replaced.end();
}

}  // namespace

void hold_known_runtime_state(PersistedRuntimeState state, const PersistedRuntimeState& replaced) {
    {
        std::lock_guard lock(known_mutex);
        std::vector<std::optional<std::string>> stale;
        if (known) stale = std::move(known->replaced);
        // Replacing t1 with t2, then t1 with t3, leaves t1, t2, t3. The times are copied here,
        // before `state` is moved from below.
        for (const auto& at : {replaced.last_transition_at, state.last_transition_at}) {
            if (std::find(stale.begin(), stale.end(), at) == stale.end()) stale.push_back(at);
        }
        known = Known{std::move(state), std::move(stale)};
    }
    wake_known_state_naps();
}

void drop_known_runtime_state() {
    {
        std::lock_guard lock(known_mutex);
        // With nothing held the view cannot change, so no nap is cut short.
        if (!known) return;
        known.reset();
    }
    wake_known_state_naps();
}

std::optional<PersistedRuntimeState> known_runtime_state_over(const PersistedRuntimeState& loaded) {
    std::lock_guard lock(known_mutex);
    if (!known) return std::nullopt;
    if (!stands_for(*known, loaded)) {
        known.reset();
        return std::nullopt;
    }
    PersistedRuntimeState shown = known->state;
    // What is asked for is the file's: a request made since stays visible.
    shown.desired_running = loaded.desired_running;
    // If the known state was built for intent 7 and the file has moved to 8, the result shows
    // intent 8 with 7 applied.
    shown.active_node_id = loaded.active_node_id;
    shown.proxy_type = loaded.proxy_type;
    shown.proxy_mode = loaded.proxy_mode;
    shown.kill_switch_enabled = loaded.kill_switch_enabled;
    shown.requested_ip_strategy = loaded.requested_ip_strategy;
    shown.program_policy_target = loaded.program_policy_target;
    shown.intent_revision = loaded.intent_revision;
    shown.settings_revision = loaded.settings_revision;
    // As its write would have recorded it.
    shown.applied_intent_revision = known->state.intent_revision;
    return shown;
}

KnownStateNap::KnownStateNap(std::stop_token outer) : nap_(naps(), std::move(outer)) {}

void wake_known_state_naps() { naps().wake_all(); }

}  // namespace pyrrox::runtime_state_store
