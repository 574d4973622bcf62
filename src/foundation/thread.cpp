#include "foundation/thread.h"

#include "foundation/panic.h"
#include "platform/fatal_signals.h"
#include "platform/threads.h"

namespace pyrrox {

NamedThread::NamedThread(std::string name, std::function<void()> body) : panicked_(std::make_shared<bool>(false)) {
    thread_ = std::thread([name = std::move(name), body = std::move(body), panicked = panicked_] {
        platform::set_current_thread_name(name);
        platform::ensure_alternate_signal_stack();
        try {
            body();
        } catch (...) {
            // The thread's work ends here; the process goes on, as with any panic
            // that is not on the main thread.
            panic::run_hook(panic::describe(std::current_exception()));
            *panicked = true;
        }
    });
}

NamedThread::~NamedThread() {
    if (thread_.joinable()) thread_.join();
}

NamedThread::Outcome NamedThread::join() {
    thread_.join();
    return *panicked_ ? Outcome::Panicked : Outcome::Finished;
}

}  // namespace pyrrox
