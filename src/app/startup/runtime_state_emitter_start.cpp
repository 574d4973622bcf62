#include "app/startup/runtime_state_emitter_start.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "foundation/thread.h"

namespace pyrrox::app::startup {
namespace {

// The emitter threads alive in this process, each with its own stop request.
class EmitterThreads {
public:
    std::pair<std::uint64_t, std::stop_token> enter() {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = next_id_++;
        return {id, live_[id].get_token()};
    }

    void leave(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        live_.erase(id);
        ended_.notify_all();
    }

    bool stop_all(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        for (auto& [id, source] : live_) source.request_stop();
        return ended_.wait_for(lock, limit, [&] { return live_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::uint64_t, std::stop_source> live_;
    std::uint64_t next_id_ = 0;
};

// Never destroyed: a thread may still leave it while the process exits.
EmitterThreads& emitter_threads() {
    static auto* threads = new EmitterThreads;
    return *threads;
}

}  // namespace

bool ShellRuntimeStateEmitterHost::main_window_exists() {
    return app_.shell.window_exists(runtime_state_emitter::kMainWindowLabel);
}

runtime_state::SharedState* ShellRuntimeStateEmitterHost::shared_state() {
    return app_.states.get<runtime_state::SharedState>();
}

kernel_process::KernelProcessState* ShellRuntimeStateEmitterHost::kernel_process_state() {
    return app_.states.get<kernel_process::KernelProcessState>();
}

Result<void> ShellRuntimeStateEmitterHost::emit(std::string_view event, std::string_view payload) {
    return app_.shell.emit(event, payload);
}

Result<void> start_runtime_state_emitter(commands::AppHandle& app, const StartEmitterThread& start_thread) {
    auto [id, stop] = emitter_threads().enter();
    auto body = [&app, id = id, stop = stop] {
        // Left even when a pass panics, so that nobody waits for a thread that is gone.
        struct LeaveOnEnd {
            std::uint64_t id;
            ~LeaveOnEnd() { emitter_threads().leave(id); }
        } leave_on_end{id};
        ShellRuntimeStateEmitterHost host(app);
        runtime_state_emitter::run_runtime_state_emitter(host, system_clock(), real_sleeper(),
                                                         runtime_host::runtime_host_launch_ops(), stop);
    };
    std::string name(runtime_state_emitter::kEmitterThreadName);
    auto started = start_thread ? start_thread(std::move(name), std::move(body))
                                : start_detached_thread(std::move(name), std::move(body));
    if (!started) emitter_threads().leave(id);
    return started;
}

bool stop_runtime_state_emitters(std::chrono::milliseconds limit) { return emitter_threads().stop_all(limit); }

}  // namespace pyrrox::app::startup
