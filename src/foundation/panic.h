// Unexpected internal faults ("panics"): an exception that escapes a thread's
// work, std::terminate, or a fatal signal. A replaceable hook sees each one
// before the fault's default handling goes on; the crash report is such a hook.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "vocabulary/source_location.h"

namespace pyrrox::panic {

struct PanicInfo {
    std::optional<std::string> message;  // absent when the payload is not text
    std::string location;                // "file:line:column"
    std::string thread;                  // full thread name, "main" or "unnamed"
};

using Hook = std::function<void(const PanicInfo&)>;

// The hook in force (the default one prints to standard error when none was set).
Hook take_hook();
void set_hook(Hook hook);
void run_hook(const PanicInfo& info);
void default_hook(const PanicInfo& info);

// The exception thrown by panic(): carries where it was raised.
class PanicError : public std::runtime_error {
public:
    PanicError(const std::string& message, SourceLocation where)
        : std::runtime_error(message), where_(where) {}
    const SourceLocation& where() const { return where_; }

private:
    SourceLocation where_;
};

// Raises an internal fault with a message.
[[noreturn]] void raise(const std::string& message, SourceLocation where = SourceLocation::current());

// Describes an in-flight exception as a panic of the calling thread.
PanicInfo describe(const std::exception_ptr& error);
std::string current_thread_label();

}  // namespace pyrrox::panic
