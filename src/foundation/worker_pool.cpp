/*
 * Queues jobs and runs them on detached threads that are started on demand. A submitted job goes
 * to the back of one queue, and an idle worker, a new thread or the next worker to finish takes it
 * from the front. The queue, the thread counts and the stop flag share one mutex, which is
 * released while a job is run or refused. A worker about to block on a handle reports itself
 * through a thread-local pointer to its pool, so that another thread can take its place.
 */
#include "foundation/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fatal_signals.h"
#include "platform/threads.h"

namespace pyrrox {
namespace detail {

struct QueuedJob {
    std::function<void()> run;
    std::function<void(const std::optional<std::string>&)> refuse;
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
public:
    explicit PoolCore(PoolPolicy policy) : policy_(std::move(policy)) {
        // A policy of zeros still gets one worker, and the cap is never below the busy limit.
        policy_.busy_limit = std::max<std::size_t>(policy_.busy_limit, 1);
        policy_.max_threads = std::max(policy_.max_threads, policy_.busy_limit);
    }

    void submit(QueuedJob job) {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            job.refuse(std::nullopt);
            return;
        }
        queue_.push_back(std::move(job));
        // A notified worker counts as idle until it reacquires the lock, so the queue length is
        // compared, not just idle_ > 0: with one idle worker, a second quick job goes on to the
        // start check.
        if (queue_.size() <= idle_) {
            work_.notify_one();
            return;
        }
        if (!may_start_locked()) return;  // a busy worker takes it when it is done
        // A failed start matters only when no thread exists to take the job later; the job is then
        // still the last in the queue.
        if (auto started = start_locked(); !started && threads_ == 0) {
            QueuedJob refused = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            refused.refuse(started.error());
        }
    }

    void enter_waiting() {
        std::lock_guard lock(mutex_);
        ++waiting_;
        if (queue_.size() > idle_ && may_start_locked()) (void)start_locked();
    }

    // The returning worker is busy again at once, so busy workers can exceed busy_limit for a
    // while.
    void leave_waiting() {
        std::lock_guard lock(mutex_);
        --waiting_;
    }

    void stop() {
        std::deque<QueuedJob> cancelled;
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            cancelled.swap(queue_);
            work_.notify_all();
        }
        // Refused without the lock, since refusing runs the caller's code. Running jobs are not
        // interrupted; the wait below lasts until their workers have left.
        for (auto& job : cancelled) job.refuse(std::nullopt);
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return threads_ == 0; });
    }

    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::size_t idle() const {
        std::lock_guard lock(mutex_);
        return idle_;
    }

private:
    bool may_start_locked() const {
        // Only counted workers wait, so the subtraction cannot wrap. With a busy limit of 2, two
        // threads and one waiting, 1 < 2 allows a third.
        return threads_ - waiting_ < policy_.busy_limit && threads_ < policy_.max_threads;
    }

    Result<void> start_locked() {
        try {
            // The caller holds mutex_, so the new worker cannot touch the counts before it is
            // counted below. Its shared pointer keeps the core alive while the detached thread
            // runs.
            std::thread([core = shared_from_this()] { core->work(); }).detach();
        } catch (const std::system_error& error) {
            return fail(error.what(), error.code().value());
        }
        ++threads_;
        return success();
    }

    void work();

    PoolPolicy policy_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable ended_;
    std::deque<QueuedJob> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t waiting_ = 0;
    bool stopping_ = false;
};

namespace {
// Null on threads that are not pool workers, which makes WaitingWorker do nothing there.
thread_local std::shared_ptr<PoolCore> t_worker_of;
}  // namespace

void PoolCore::work() {
    platform::set_current_thread_name(policy_.thread_name);
    platform::ensure_alternate_signal_stack();
    t_worker_of = shared_from_this();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!queue_.empty()) {
            QueuedJob job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job.run();  // catches what escapes the job itself
            // Destroys what the job captured while the lock is still released.
            job = QueuedJob{};
            lock.lock();
            continue;
        }
        ++idle_;
        const bool woken = work_.wait_for(lock, policy_.keep_alive, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        // A timeout means the queue is empty with the lock held, so leaving strands no job. With 4
        // steady threads a fifth ends, and the others wait again.
        if (!woken && threads_ > policy_.steady_threads) break;
    }
    --threads_;
    ended_.notify_all();
    lock.unlock();
    t_worker_of.reset();
}

WaitingWorker::WaitingWorker() : core_(t_worker_of) {
    if (core_) core_->enter_waiting();
}

WaitingWorker::~WaitingWorker() {
    if (core_) core_->leave_waiting();
}

std::string panicked_text(std::uint64_t id, const panic::PanicInfo& info) {
    std::string text = "task " + std::to_string(id) + " panicked";
    if (info.message) text += " with message \"" + *info.message + "\"";
    return text;
}

Error cancelled_failure(std::uint64_t id) {
    return fail(Errc::cancelled, "task " + std::to_string(id) + " was cancelled");
}

Error start_failure(std::uint64_t id, const std::string& reason) {
    return fail(Errc::unavailable, "task " + std::to_string(id) + " could not start: " + reason);
}

}  // namespace detail

WorkerPool::WorkerPool(PoolPolicy policy) : core_(std::make_shared<detail::PoolCore>(std::move(policy))) {}

WorkerPool::~WorkerPool() { core_->stop(); }

std::uint64_t WorkerPool::next_id() {
    // Shared by all pools; ids start at 1, as an empty handle reports 0.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void WorkerPool::submit(std::function<void()> run, std::function<void(const std::optional<std::string>&)> refuse) {
    core_->submit(detail::QueuedJob{std::move(run), std::move(refuse)});
}

std::size_t WorkerPool::threads() const { return core_->threads(); }
std::size_t WorkerPool::idle_threads() const { return core_->idle(); }

PoolPolicy command_task_policy() {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 2 here.
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16);
    return PoolPolicy{"pyrrox-task", cores, 512, cores, std::chrono::milliseconds(10'000)};
}

PoolPolicy blocking_pool_policy() {
    return PoolPolicy{"pyrrox-blocking", 512, 512, 0, std::chrono::milliseconds(10'000)};
}

// Kept for the process's life: a job still running when the process ends must
// not hold up its end.
WorkerPool& command_task_pool() {
    static WorkerPool* pool = new WorkerPool(command_task_policy());
    return *pool;
}

WorkerPool& blocking_pool() {
    static WorkerPool* pool = new WorkerPool(blocking_pool_policy());
    return *pool;
}

}  // namespace pyrrox
