#include "foundation/nap_room.h"

#include <utility>

namespace pyrrox {

NapRoom::Nap::Nap(NapRoom& room, std::stop_token outer)
    : room_(room), forward_(std::move(outer), std::function<void()>([this] { source_.request_stop(); })) {
    std::lock_guard lock(room_.mutex_);
    id_ = room_.next_id_++;
    room_.naps_.emplace(id_, source_);
}

NapRoom::Nap::~Nap() {
    std::lock_guard lock(room_.mutex_);
    room_.naps_.erase(id_);
}

void NapRoom::wake_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, source] : naps_) source.request_stop();
}

}  // namespace pyrrox
