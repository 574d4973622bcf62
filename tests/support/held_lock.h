// A lock held by a thread of its own until the test releases it: what a test
// needs to show how code waits for a lock that another thread keeps.
// `release` joins that thread, so the lock is free once it returns; a second
// release does nothing.
#pragma once

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

namespace pyrrox::testing {

class HeldLock {
public:
    // `acquire` takes the lock and returns what holds it (a guard, an access).
    template <class Acquire>
    explicit HeldLock(Acquire acquire) {
        std::latch held(1);
        thread_ = std::thread([this, acquire, &held] {
            auto holding = acquire();
            held.count_down();
            std::unique_lock wait(mutex_);
            released_.wait(wait, [this] { return release_; });
        });
        held.wait();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    void release() {
        {
            std::lock_guard guard(mutex_);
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

}  // namespace pyrrox::testing
