// How a steady runtime follows changes of the physical network under it. Each
// steady pass drains the watch's notifications into one "network.change.observed"
// event, then compares the live base network with the session's baseline:
// a change the kernel absorbs on its own (it owns the TUN and its routes) is
// adopted into the state; a change of the TUN's LAN exclusions needs a new
// kernel configuration, and once the same difference is seen in two
// consecutive checks the reconnect is stored as `networkChangeReason` for the
// next pass to run. In proxy mode without a baseline the base network is only
// kept current.
//
// Everything that reaches outward goes through `NetworkChangeOps`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/base_network.h"
#include "runtime_state/persisted_state.h"
#include "services/network/windows_native/network_change_watch.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_supervision {

// A difference of the base network that changes the LAN exclusions, waiting
// for a second sighting before the kernel is replaced.
struct RealChangeCandidate {
    std::optional<std::string> reason;
    std::uint8_t count = 0;  // stops at 255

    void clear() {
        reason.reset();
        count = 0;
    }
};

struct NetworkChangeOps {
    Clock* clock = &system_clock();
    // Everything queued since the last drain (the watch started on first use).
    std::function<windows_native::NetworkChangeDrain()> drain_notifications;
    // Whether the base network is to be captured again now (after a
    // notification, else every 5 s); restamps when it answers true.
    std::function<bool()> take_network_recheck_due;
    std::function<bool()> is_network_observation_suppressed;
    std::function<Result<runtime_state::BaseNetworkSnapshot>(bool check_ipv6)> capture_base_network;
    // The revision-checked write: "__runtime_intent_changed__" when a newer intent stands.
    std::function<Result<void>(const runtime_state::PersistedRuntimeState&)> write_runtime_state_checked;
    std::function<void(std::string_view key, const std::string& message, const json::Value& details)>
        record_diagnostic_event;
};

// The machine's: the process's network change watch, the observation window,
// the real capture, the checked write and the manual-diagnostics sink, on
// `clock` and `sleeper` (which must outlive the table).
NetworkChangeOps network_change_ops(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// What the steady pass does after the handling.
enum class SteadyPassNext {
    Continue,          // on to the periodic refresh and the one-second wait
    EndPass,           // the pass ends at once (no refresh, no wait)
    EndPassAfterWait,  // the loop waits one second and the pass ends
};

struct NetworkChangeOutcome {
    SteadyPassNext next = SteadyPassNext::Continue;
    bool connected = true;  // the loop's connected flag from here on
};

// One steady pass's network change handling, on the state the pass loaded
// (changed in memory where the base network is adopted or a reconnect begun,
// and then written). The error ends the main loop: a state write's failure
// other than "__runtime_intent_changed__", which only ends the pass.
Result<NetworkChangeOutcome> handle_network_changes(RealChangeCandidate& candidate,
                                                    runtime_state::PersistedRuntimeState& state,
                                                    const NetworkChangeOps& ops);

// The differences between the old and the live base network, in their fixed
// order ("interfaceIndex 12 -> 13", ...); the IPv6 ones only when
// `compare_ipv6`.
std::vector<std::string> base_network_differences(const runtime_state::BaseNetworkSnapshot& before,
                                                  const runtime_state::BaseNetworkSnapshot& now, bool compare_ipv6);

}  // namespace pyrrox::runtime_supervision
