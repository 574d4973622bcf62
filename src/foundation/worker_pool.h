// Threads that run jobs and hand back how each ended: its value, a panic (an
// exception that escaped it, which the panic hook sees) or a cancellation. Two
// pools serve the GUI process: the command tasks, a few workers like the
// processor's cores, and the blocking pool, threads started on demand up to a
// cap for work that waits (files, dialogs, the network), each ending after it
// stayed idle a while. A job's handle waits for it, until an instant or
// without limit, cancels it while it has not started, or abandons it (the job
// runs on; its value is dropped).
//
// A worker that waits for another job's handle counts as waiting, not busy:
// when jobs are queued and every other worker is busy, the pool starts one
// more (up to its cap), so jobs that wait for each other never starve.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/one_answer.h"
#include "foundation/panic.h"
#include "vocabulary/result.h"

namespace pyrrox {

// A job ended by a panic; its text is "task {id} panicked with message "{text}"".
inline constexpr ErrorCode kTaskPanicked("task_panicked");
// A cancelled job (Errc::cancelled) says "task {id} was cancelled".

struct PoolPolicy {
    std::string thread_name;
    // Workers that run jobs at once, not counting those waiting for a handle.
    std::size_t busy_limit = 1;
    // Threads at most, waiting ones included.
    std::size_t max_threads = 1;
    // Workers kept while idle; one more ends after `keep_alive` without work.
    std::size_t steady_threads = 0;
    std::chrono::milliseconds keep_alive{10'000};
};

namespace detail {

class PoolCore;

// A worker of a pool waits for a handle: the pool may start another meanwhile.
class WaitingWorker {
public:
    WaitingWorker();
    ~WaitingWorker();
    WaitingWorker(const WaitingWorker&) = delete;
    WaitingWorker& operator=(const WaitingWorker&) = delete;

private:
    std::shared_ptr<PoolCore> core_;
};

std::string panicked_text(std::uint64_t id, const panic::PanicInfo& info);
Error cancelled_failure(std::uint64_t id);
Error start_failure(std::uint64_t id, const std::string& reason);

template <class T>
struct JobState {
    explicit JobState(std::uint64_t job_id) : id(job_id) {
        auto [sender, receiver] = one_answer_channel<Result<T>>();
        outcome_sender = std::move(sender);
        outcome = std::move(receiver);
    }
    enum Phase : int { queued, running, cancelled };
    std::uint64_t id;
    std::atomic<int> phase{queued};
    AnswerSender<Result<T>> outcome_sender;
    AnswerReceiver<Result<T>> outcome;
};

}  // namespace detail

template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept = default;

    std::uint64_t id() const { return state_ ? state_->id : 0; }

    // Waits for the job: its value, or the panic or cancellation as a failure.
    Result<T> join() {
        detail::WaitingWorker waiting;
        auto outcome = state_->outcome.receive();
        if (!outcome) return detail::cancelled_failure(state_->id);
        return std::move(*outcome);
    }
    // The same, waiting until `deadline` at most; nothing when the job has not
    // ended by then (the handle can be waited on again).
    std::optional<Result<T>> join_until(std::chrono::steady_clock::time_point deadline) {
        detail::WaitingWorker waiting;
        return state_->outcome.receive_until(deadline);
    }
    // A job that has not started never will: it ends cancelled. False once it runs.
    bool cancel() {
        int expected = detail::JobState<T>::queued;
        if (!state_->phase.compare_exchange_strong(expected, detail::JobState<T>::cancelled)) return false;
        state_->outcome_sender.send(detail::cancelled_failure(state_->id));
        return true;
    }
    // Gives up the job's outcome: it runs on, and what it gives is dropped.
    // The handle is empty afterwards; nothing may wait on it.
    void abandon() { state_.reset(); }

private:
    friend class WorkerPool;
    explicit JoinHandle(std::shared_ptr<detail::JobState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::JobState<T>> state_;
};

class WorkerPool {
public:
    explicit WorkerPool(PoolPolicy policy);
    // Cancels the queued jobs and waits for the running ones to end.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    template <class F>
    auto spawn(F job) -> JoinHandle<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::JobState<T>>(next_id());
        auto run = [state, job = std::move(job)]() mutable {
            int expected = detail::JobState<T>::queued;
            if (!state->phase.compare_exchange_strong(expected, detail::JobState<T>::running)) return;
            try {
                if constexpr (std::is_void_v<T>) {
                    job();
                    state->outcome_sender.send(Result<T>());
                } else {
                    state->outcome_sender.send(Result<T>(job()));
                }
            } catch (...) {
                const panic::PanicInfo info = panic::describe(std::current_exception());
                panic::run_hook(info);
                state->outcome_sender.send(Result<T>(fail(kTaskPanicked, detail::panicked_text(state->id, info))));
            }
        };
        auto refuse = [state](const std::optional<std::string>& start_failure) {
            int expected = detail::JobState<T>::queued;
            if (state->phase.compare_exchange_strong(expected, detail::JobState<T>::cancelled)) {
                state->outcome_sender.send(Result<T>(start_failure ? detail::start_failure(state->id, *start_failure)
                                                                   : detail::cancelled_failure(state->id)));
            }
        };
        submit(std::move(run), std::move(refuse));
        return JoinHandle<T>(std::move(state));
    }

    // Threads now, and those of them without work.
    std::size_t threads() const;
    std::size_t idle_threads() const;

private:
    std::uint64_t next_id();
    // `refuse` ends a job that never runs: with the reason no thread could be
    // started for it, or cancelled (nothing) when the pool is ending.
    void submit(std::function<void()> run, std::function<void(const std::optional<std::string>&)> refuse);

    std::shared_ptr<detail::PoolCore> core_;
};

// The GUI process's pools, made on first use and kept for the process's life.
// Command tasks: as many workers as cores (2 to 16). Blocking pool: up to 512
// threads, each ending after 10 s idle.
WorkerPool& command_task_pool();
WorkerPool& blocking_pool();
PoolPolicy command_task_policy();
PoolPolicy blocking_pool_policy();

}  // namespace pyrrox
