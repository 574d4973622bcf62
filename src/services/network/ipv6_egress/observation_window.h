// The window in which no network observation may start because the system
// itself is changing the network (a TUN start, a kernel stop, a clean-up).
// Opening it asks for an end 8 s from now; the window ends at the latest end
// anyone asked for and is never shortened. Reading it expires a passed end.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"

namespace pyrrox::ipv6_egress {

inline constexpr std::chrono::seconds kObservationSuppression{8};

class ObservationWindow {
public:
    // Keeps a later stored end; leaves everything as it is when a holder of
    // the mutex failed while holding it.
    void open(const Clock& clock);
    // True while now is before the end; a passed end is cleared and answers
    // false, and so does a broken mutex.
    bool is_suppressed(const Clock& clock);

private:
    GuardedValue<std::optional<std::chrono::steady_clock::time_point>> deadline_;
};

// The one window of this process.
ObservationWindow& observation_window();

// `reason` names the caller ("kernel_tun_start", "kernel_stop", ...); it has no
// further effect. Never fails.
void suppress_ipv6_egress_observation(std::string_view reason, const Clock& clock = system_clock());
bool is_network_observation_suppressed(const Clock& clock = system_clock());

}  // namespace pyrrox::ipv6_egress
