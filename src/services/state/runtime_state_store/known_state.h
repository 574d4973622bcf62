// What this process knows of the runtime where the snapshot on disk lags: a
// state it published whose write the disk refused (full, read-only, a file
// another program holds). Every view this process builds from a loaded state
// (`merge_persisted_runtime_state`) shows the known state instead while the
// file still holds a snapshot that the known state replaced, so the window
// never goes on saying what this process knows to be over. The file's intent
// stays the file's: the known state stands only for the snapshot.
#pragma once

#include <optional>
#include <stop_token>

#include "foundation/nap_room.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::runtime_state_store {

// Holds `known` in place of the snapshot `replaced` (the one on disk when the
// known state was published). Later holds keep the earlier ones' replaced
// snapshots: each is recognised by its transition time, as is the known
// state's own once its write lands.
void hold_known_runtime_state(runtime_state::PersistedRuntimeState known,
                              const runtime_state::PersistedRuntimeState& replaced);
// The known state's write landed, or the runtime moved on: the file is the truth again.
void drop_known_runtime_state();
// The known state over `loaded` (its intent fields and revision the file's)
// while the file's snapshot is one it replaced or its own; none otherwise,
// and a snapshot written since (another transition) drops it.
std::optional<runtime_state::PersistedRuntimeState> known_runtime_state_over(
    const runtime_state::PersistedRuntimeState& loaded);

// A wait of whoever shows the runtime (the GUI's emitter between two passes),
// cut short by a known state held or dropped and by `outer`'s stop request,
// so that the page hears what this process learnt at once, not at the next
// pass. Any thread may hold one; it ends with the object.
class KnownStateNap {
public:
    explicit KnownStateNap(std::stop_token outer);
    KnownStateNap(const KnownStateNap&) = delete;
    KnownStateNap& operator=(const KnownStateNap&) = delete;
    // The token to sleep on: stopped by a change or by `outer`.
    std::stop_token token() const { return nap_.token(); }

private:
    NapRoom::Nap nap_;
};

// Cuts every nap short: what the runtime shows changed in this process.
void wake_known_state_naps();

}  // namespace pyrrox::runtime_state_store
