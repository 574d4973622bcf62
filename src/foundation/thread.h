// Threads of the system: named, with an alternate signal stack, stoppable, and a
// join that tells a normal end from a panic (an exception that escaped the body)
// and from an end after a stop request.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "vocabulary/result.h"

namespace pyrrox {

class NamedThread {
public:
    enum class Outcome {
        Finished,   // the body returned
        Stopped,    // the body returned after a stop was requested
        Panicked,   // an exception escaped the body
    };

    NamedThread() = default;
    NamedThread(std::string name, std::function<void()> body);
    // The body receives the thread's stop token, as std::jthread gives it: sleeps
    // and waits handed that token end early when a stop is requested.
    NamedThread(std::string name, std::function<void(std::stop_token)> body);
    NamedThread(NamedThread&&) noexcept = default;
    // Requests a stop of the thread this one held and joins it.
    NamedThread& operator=(NamedThread&&) noexcept = default;
    ~NamedThread();  // requests a stop and joins a thread that was not joined

    bool joinable() const { return thread_.joinable(); }
    // Whether the body has returned (or escaped by an exception), so a join
    // would not wait for it; false for a handle without a thread.
    bool ended() const { return ended_ && ended_->load(std::memory_order_acquire); }
    // Asks the body to stop; true when this call made the request.
    bool request_stop() { return thread_.request_stop(); }
    std::stop_source get_stop_source() { return thread_.get_stop_source(); }
    std::stop_token get_stop_token() const { return thread_.get_stop_token(); }
    // Lets the thread run on with nobody to join it (a thread may so let go of
    // its own handle).
    void detach() { thread_.detach(); }
    Outcome join();

private:
    std::jthread thread_;
    std::shared_ptr<Outcome> outcome_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

// Starts a named thread that nobody joins: it ends with its body. An exception
// that escapes the body is a panic (the hook sees it) and ends only that thread.
// Fails when the thread cannot be started.
Result<void> start_detached_thread(std::string name, std::function<void()> body);
// The same with a stack of `stack_bytes`.
Result<void> start_detached_thread_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace pyrrox
