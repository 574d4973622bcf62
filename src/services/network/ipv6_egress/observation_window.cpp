#include "services/network/ipv6_egress/observation_window.h"

namespace pyrrox::ipv6_egress {

void ObservationWindow::open(const Clock& clock) {
    const auto requested_end = clock.steady_now() + kObservationSuppression;
    auto deadline = deadline_.lock();
    if (!deadline) return;
    if (!**deadline || **deadline < requested_end) **deadline = requested_end;
}

bool ObservationWindow::is_suppressed(const Clock& clock) {
    auto deadline = deadline_.lock();
    if (!deadline || !**deadline) return false;
    if (clock.steady_now() >= **deadline) {
        (**deadline).reset();
        return false;
    }
    return true;
}

ObservationWindow& observation_window() {
    static ObservationWindow window;
    return window;
}

void suppress_ipv6_egress_observation(std::string_view /*reason*/, const Clock& clock) {
    observation_window().open(clock);
}

bool is_network_observation_suppressed(const Clock& clock) { return observation_window().is_suppressed(clock); }

}  // namespace pyrrox::ipv6_egress
