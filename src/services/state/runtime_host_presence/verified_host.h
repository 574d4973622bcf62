// The runtime host this process last saw proved (a launch's acknowledgement:
// the owner mutex held and the marker naming that very process, alive), so
// that whoever waits on the host's end in this process starts from it at
// once instead of at its next look at the marker: a host that ends before
// that look has still ended, and is heard.
#pragma once

#include <optional>

#include "foundation/nap_room.h"
#include "platform/child_process.h"

namespace pyrrox::runtime_host_presence {

// Kept until taken (a later note replaces it); wakes every nap of
// `verified_host_naps`.
void note_verified_runtime_host(const platform::ProcessIdentity& host);
// The host noted since the last take, once.
std::optional<platform::ProcessIdentity> take_verified_runtime_host();
// The naps a note cuts short.
NapRoom& verified_host_naps();

}  // namespace pyrrox::runtime_host_presence
