#include "services/control/host_loss/host_end_watch.h"

#include "services/control/host_loss/background_recovery.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_host_presence/verified_host.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::host_loss {
namespace {

// One wait of the handle at a time: a stop request ends it at once anyway.
constexpr std::chrono::hours kWaitStep{1};

std::optional<platform::ProcessIdentity> live_host() {
    if (auto acknowledged = runtime_host_presence::take_verified_runtime_host()) return acknowledged;
    auto own = runtime_host_presence::current_executable_image_path();
    if (!own) return std::nullopt;
    auto path = runtime_host_presence::runtime_host_marker_path();
    if (!path) return std::nullopt;
    auto state = runtime_host_presence::read_runtime_host_marker(*path, *own);
    if (state.kind != runtime_host_presence::RuntimeHostMarkerState::Kind::Live || !state.marker) return std::nullopt;
    return platform::ProcessIdentity{state.marker->pid, state.marker->process_creation_time};
}

bool wait_for_process_end(const platform::ProcessIdentity& host, std::stop_token stop) {
    auto handle = platform::ProcessHandle::open(host);
    if (!handle) return true;
    while (!stop.stop_requested()) {
        auto ended = handle->wait_for(kWaitStep, stop);
        // A wait that fails tells nothing of the process: the passes stay.
        if (!ended) return false;
        if (*ended) return true;
    }
    return false;
}

}  // namespace

HostEndWatchOps host_end_watch_ops() {
    return {live_host, wait_for_process_end, &runtime_host_presence::verified_host_naps()};
}

void watch_host_end(const HostEndWatchOps& ops, Sleeper& sleeper, std::stop_token stop,
                    const std::function<void()>& ended) {
    std::optional<platform::ProcessIdentity> heard;
    while (!stop.stop_requested()) {
        // Begun before the look: an acknowledgement after it cuts the wait short.
        std::optional<NapRoom::Nap> nap;
        if (ops.naps) nap.emplace(*ops.naps, stop);
        auto host = ops.find_host();
        if (host && host != heard && ops.wait_for_end(*host, stop)) {
            if (stop.stop_requested()) return;
            heard = host;
            ended();
            continue;
        }
        (void)sleeper.sleep_for(kHostEndWatchIdle, nap ? nap->token() : stop);
    }
}

void start_clean_up_after_host_end(const HostLossOps& ops) {
    auto state = runtime_state_store::load_runtime_state();
    if (!state || !runtime_held_by_host(*state)) return;
    (void)look_for_runtime_host_loss(ops);
}

}  // namespace pyrrox::host_loss
