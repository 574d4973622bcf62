#include "services/state/runtime_host_presence/verified_host.h"

#include <mutex>

namespace pyrrox::runtime_host_presence {
namespace {

std::mutex noted_mutex;
std::optional<platform::ProcessIdentity> noted;

}  // namespace

void note_verified_runtime_host(const platform::ProcessIdentity& host) {
    {
        std::lock_guard lock(noted_mutex);
        noted = host;
    }
    verified_host_naps().wake_all();
}

std::optional<platform::ProcessIdentity> take_verified_runtime_host() {
    std::lock_guard lock(noted_mutex);
    return std::exchange(noted, std::nullopt);
}

NapRoom& verified_host_naps() {
    // Never destroyed: a thread may leave its nap while the process ends.
    static auto* room = new NapRoom;
    return *room;
}

}  // namespace pyrrox::runtime_host_presence
