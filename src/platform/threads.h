// Thread names. The kernel keeps 15 bytes of a name; the full name is kept per
// thread as well, for crash reports and events.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::platform {

void set_current_thread_name(std::string_view name);
// The full name set for this thread, or nullptr when none was set. Safe to call
// from a signal handler.
const char* current_thread_name();
// Whether the caller is the process's first thread. Safe in a signal handler.
bool is_main_thread();

// SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN / _END):
// the calling thread's processor and disk priority lowered for background
// work, and given back. Here the thread's nice value becomes 19 and its I/O
// class idle; the end restores the values the begin found. Faultable as
// "SetThreadPriority" (key "begin" or "end").
Result<void> begin_thread_background_mode();
Result<void> end_thread_background_mode();
// Whether the calling thread is between a successful begin and its end.
bool in_thread_background_mode();

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it to
// end. An exception that escapes `body` is rethrown on the calling thread.
// Fails, running nothing, when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);
// Starts `body` on a new detached thread whose stack is `stack_bytes`; nothing
// joins it. An exception must not escape `body`. Fails, running nothing, when
// the thread cannot be created.
Result<void> start_detached_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace pyrrox::platform
