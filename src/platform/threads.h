// Thread names. The kernel keeps 15 bytes of a name; the full name is kept per
// thread as well, for crash reports and events.
#pragma once

#include <string_view>

namespace pyrrox::platform {

void set_current_thread_name(std::string_view name);
// The full name set for this thread, or nullptr when none was set. Safe to call
// from a signal handler.
const char* current_thread_name();
// Whether the caller is the process's first thread. Safe in a signal handler.
bool is_main_thread();

}  // namespace pyrrox::platform
