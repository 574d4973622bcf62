// System error texts as the kernel writes them on Linux: Go's wording (the C
// library's message with a lower-case first letter, end of stream "EOF"),
// never the C library's own capitalised text.
#pragma once

#include <string>
#include <system_error>

namespace pyrrox::kernel {

// "connection refused", "connection reset by peer", "address already in use", "EOF".
std::string system_error_text(const std::error_code& error);

// Whether `error` ends a relay direction the way an ordinary close does: a
// reset, a broken pipe, or the kernel closing the socket itself.
bool is_ordinary_close(const std::error_code& error);

}  // namespace pyrrox::kernel
