// What both sources of the live capture read the same way: the process path a
// row's connection reports, the inbound type and the configuration's own
// outbound tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_live_capture {

using kernel_live_capture::LiveRoutingObservation;

// Checks a reported executable path (Windows form only: a drive or a "\\"
// share, an ".exe" file name, an optional " (pid)" tail) and fills the row's
// process fields from it as keyed digests; a second path that lower-cases to
// another text empties them and marks the row correlation-limited for good.
// False, with the row untouched, for a path that is refused.
bool record_observed_process_path(std::string_view capture_key, LiveRoutingObservation& row, std::string_view path);

// "tun", "http", "socks", "mixed", "direct", "tproxy" or "redirect" when the
// text before its first '/', ':' or '[' is that word exactly, else "unknown".
std::string classify_inbound_kind(std::string_view inbound_type);

// The tag when the whole text is one of the twelve outbound tags the client
// writes, compared exactly; else none.
std::optional<std::string> recognize_outlet_tag(std::string_view text);

// The outlet class of a recognised tag ("direct", "blocked", "vpn"); none for
// "api" and for any other text.
std::optional<std::string> outlet_tag_class(std::string_view tag);

}  // namespace pyrrox::diagnostic_live_capture
