// Small pieces the readiness tests share: a thread that holds the kernel state's
// mutex until told, a broken mutex, and real child processes to store.
#pragma once

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/child_process.h"
#include "services/kernel_process/kernel_process_state.h"

namespace pyrrox::kernel_process::test {

// Holds the state's mutex on a thread of its own from construction until release().
class StateHolder {
public:
    explicit StateHolder(KernelProcessState& state) {
        std::latch held(1);
        thread_ = std::thread([this, &state, &held] {
            auto access = state.lock();
            held.count_down();
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return release_; });
        });
        held.wait();
    }
    ~StateHolder() { release(); }

    void release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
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
