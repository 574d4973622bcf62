// Fatal faults (bad memory access, abort, bus error, arithmetic fault, illegal
// instruction) and the async-signal-safe primitives usable while handling one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pyrrox::platform {

// Called on an alternate signal stack with the signal's name ("SIGSEGV"...) and
// the faulting address. Only async-signal-safe work may be done in it. When it
// returns, the fault goes on as it would have without the handler.
using FatalSignalHandler = void (*)(const char* signal_name, const void* fault_address);

void install_fatal_signal_handler(FatalSignalHandler handler);
// Gives the calling thread an alternate stack, so a handler can run even after
// a stack overflow. Threads started by the system's thread wrapper get one;
// it is given back when the thread ends.
void ensure_alternate_signal_stack();
// How many alternate stacks of live threads this process holds now.
std::size_t alternate_signal_stacks_held();

namespace signal_safe {

int open_append(const char* path);  // -1 on failure
void write_text(int fd, const char* text, std::size_t length);
void close_file(int fd);
// Writes the calling thread's stack trace, one frame a line.
void write_stack_trace(int fd);
std::int64_t unix_time_ns();
std::uint32_t process_id();

}  // namespace signal_safe

// The stack trace of the calling thread, one frame a line, in the platform's form.
std::string capture_stack_trace();
// Seconds east of UTC for local time now (used to name files while handling a fault).
long local_utc_offset_seconds();

}  // namespace pyrrox::platform
