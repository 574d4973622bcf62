/*
 * Starts named threads that can be joined or left to run by themselves. Each thread first sets its
 * name and its alternate signal stack, then runs the body inside a catch-all that reports an
 * escaped exception to the panic hook. A joinable thread leaves its outcome and an end flag in
 * storage shared with its handle.
 */
#include "foundation/thread.h"

#include <system_error>

#include "foundation/panic.h"
#include "platform/fatal_signals.h"
#include "platform/threads.h"

namespace pyrrox {

// The stop token is dropped, so a stop request cannot cut this body short; it only turns the
// outcome into Stopped if it came before the body returned.
NamedThread::NamedThread(std::string name, std::function<void()> body)
    : NamedThread(std::move(name), [body = std::move(body)](std::stop_token) { body(); }) {}

// The thread holds its own references to both shared objects, so the handle may be moved, or
// detached and destroyed, while the body runs.
NamedThread::NamedThread(std::string name, std::function<void(std::stop_token)> body)
    : outcome_(std::make_shared<Outcome>(Outcome::Finished)), ended_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::jthread([name = std::move(name), body = std::move(body), outcome = outcome_,
                            ended = ended_](std::stop_token stop) {
        platform::set_current_thread_name(name);
        platform::ensure_alternate_signal_stack();
        try {
            body(stop);
            if (stop.stop_requested()) *outcome = Outcome::Stopped;
        } catch (...) {
            // The thread's work ends here; the process goes on, as with any panic
            // that is not on the main thread.
            panic::run_hook(panic::describe(std::current_exception()));
            *outcome = Outcome::Panicked;
        }
        // Stored last, after the outcome: a thread that sees true through ended() also sees the
        // final outcome.
        ended->store(true, std::memory_order_release);
    });
}

Result<void> start_detached_thread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            platform::set_current_thread_name(name);
            platform::ensure_alternate_signal_stack();
            try {
                body();
            } catch (...) {
                // An exception leaving a thread's function would terminate the process, so it must
                // be stopped here.
                panic::run_hook(panic::describe(std::current_exception()));
            }
        }).detach();
    } catch (const std::system_error& error) {
        return fail(error.what(), error.code().value());
    }
    return success();
}

Result<void> start_detached_thread_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body) {
    return platform::start_detached_thread_with_stack(stack_bytes, [name = std::move(name), body = std::move(body)] {
        platform::set_current_thread_name(name);
        platform::ensure_alternate_signal_stack();
        try {
            body();
        } catch (...) {
            panic::run_hook(panic::describe(std::current_exception()));
        }
    });
}

NamedThread::~NamedThread() = default;  // std::jthread requests the stop and joins

NamedThread::Outcome NamedThread::join() {
    // The join orders the thread's write of the outcome before the read below. Joining a handle
    // without a running thread throws std::system_error.
    thread_.join();
    return *outcome_;
}

}  // namespace pyrrox
