// Small pieces the readiness tests share: a thread that holds the kernel state's
// mutex until told, a broken mutex, and real child processes to store.
#pragma once

#include <stdexcept>

#include "platform/child_process.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "support/held_lock.h"

namespace pyrrox::kernel_process::test {

// Holds the state's mutex on a thread of its own from construction until release().
class StateHolder : public pyrrox::testing::HeldLock {
public:
    explicit StateHolder(KernelProcessState& state) : HeldLock([&state] { return state.lock(); }) {}
};

// Breaks the state's mutex for good: its holder fails while holding it.
inline void poison(KernelProcessState& state) {
    try {
        auto held = state.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

inline platform::ChildProcess start_shell(const char* script) {
    platform::LaunchRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", script};
    auto child = platform::ChildProcess::start(request);
    if (!child) throw std::runtime_error(child.error());
    return std::move(child).value();
}

}  // namespace pyrrox::kernel_process::test
