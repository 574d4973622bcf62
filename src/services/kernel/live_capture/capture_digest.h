// The one form in which the live capture keeps what it must not store in the
// clear (process paths, rule texts, connection identities): a digest keyed by
// the capture's own key, so that equal values match within one capture and
// nothing matches across captures.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox::kernel_live_capture {

// "sha256:" and the 64 lower-case hexadecimal digits of SHA-256 over the key,
// a zero byte, the label, a zero byte and the value.
std::string keyed_capture_digest(std::string_view key, std::string_view label, std::string_view value);

}  // namespace pyrrox::kernel_live_capture
