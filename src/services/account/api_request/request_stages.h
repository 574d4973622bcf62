// The preparation stages of an account-service request: each runs as a task
// on the blocking pool and is awaited until the request's deadline. A stage
// checks the deadline before its task starts and again as the task's first
// step, so the time a task spent queued counts. The awaiting side gets one of
// four outcomes: the task's value, its failure text, an end without a value
// (it panicked or was cancelled) or the deadline; a task given up at the
// deadline runs on to its end and what it gives is dropped.
//
// The tasks take the managed states they use as shared handles, so a task
// given up by its request still finds them.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/worker_pool.h"
#include "platform/files.h"
#include "runtime_state/runtime_view.h"
#include "services/account/api_request/request_deadline.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/common/settings/settings_store.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

// How long an await sleeps at most between looks at its task (a task that
// ends wakes it at once; the look catches a task the pool refused to start).
inline constexpr std::chrono::milliseconds kStageAwaitSlice{100};

namespace detail {
// Raised on every way out of a stage task's body, so that the await wakes.
class StageEndSignal {
public:
    explicit StageEndSignal(std::shared_ptr<std::stop_source> ended) : ended_(std::move(ended)) {}
    StageEndSignal(const StageEndSignal&) = delete;
    StageEndSignal& operator=(const StageEndSignal&) = delete;
    ~StageEndSignal() { ended_->request_stop(); }

private:
    std::shared_ptr<std::stop_source> ended_;
};
}  // namespace detail

// How an awaited stage ended.
template <class T>
struct StageOutcome {
    enum class Kind { Value, Failed, EndedWithoutValue, Deadline };
    Kind kind = Kind::Deadline;
    std::optional<T> value;
    // Failed: the task's failure; EndedWithoutValue: how the task ended
    // ("task {id} panicked with message ..." or "task {id} was cancelled").
    Error failure;
};

// A started stage task. Awaited once; empty afterwards.
template <class T>
class StageTask {
public:
    StageTask(JoinHandle<Result<T>> handle, std::shared_ptr<std::stop_source> ended)
        : handle_(std::move(handle)), ended_(std::move(ended)) {}

    // Waits for the task until the request's deadline, sleeping on the
    // request's sleeper (woken when the task ends).
    StageOutcome<T> await_until_deadline(const RequestDeadline& deadline) {
        for (;;) {
            if (auto ended = handle_.join_until(std::chrono::steady_clock::time_point::min())) {
                return outcome_of(std::move(*ended));
            }
            // The body has returned or thrown: its outcome is on its way.
            if (ended()) return outcome_of(handle_.join());
            if (deadline.expired()) {
                handle_.abandon();
                return StageOutcome<T>{};
            }
            deadline.sleeper().sleep_for(std::min<std::chrono::nanoseconds>(deadline.remaining(), kStageAwaitSlice),
                                         ended_->get_token());
        }
    }

    // Whether the task's body has returned or thrown.
    bool ended() const { return ended_->stop_requested(); }

private:
    static StageOutcome<T> outcome_of(Result<Result<T>> ended) {
        using Kind = typename StageOutcome<T>::Kind;
        StageOutcome<T> outcome;
        if (!ended) {
            outcome.kind = Kind::EndedWithoutValue;
            outcome.failure = std::move(ended).failure();
        } else if (!*ended) {
            outcome.kind = Kind::Failed;
            outcome.failure = std::move(ended).value().failure();
        } else {
            outcome.kind = Kind::Value;
            outcome.value.emplace(std::move(ended).value().value());
        }
        return outcome;
    }

    JoinHandle<Result<T>> handle_;
    std::shared_ptr<std::stop_source> ended_;
};

// Starts `task` on `pool` when time is left (else the deadline text naming
// `stage`, and nothing starts).
template <class T>
Result<StageTask<T>> start_stage_task(WorkerPool& pool, const RequestDeadline& deadline, std::string_view stage,
                                      std::function<Result<T>()> task) {
    if (auto left = deadline.check(stage); !left) return std::move(left).failure();
    auto ended = std::make_shared<std::stop_source>();
    auto handle = pool.spawn([ended, task = std::move(task)]() -> Result<T> {
        detail::StageEndSignal signal(ended);
        return task();
    });
    return StageTask<T>(std::move(handle), std::move(ended));
}

// The outcome as the request sees it: the value; the task's failure
// unchanged; "native-request-preflight: {stage} task failed: {how it ended}";
// or the deadline text naming the stage.
template <class T>
Result<T> stage_result(StageOutcome<T> outcome, std::string_view stage) {
    using Kind = typename StageOutcome<T>::Kind;
    switch (outcome.kind) {
        case Kind::Value: return std::move(*outcome.value);
        case Kind::Failed: return std::move(outcome.failure);
        case Kind::EndedWithoutValue:
            return fail("native-request-preflight: " + std::string(stage) + " task failed: " + outcome.failure.message);
        case Kind::Deadline: break;
    }
    return fail(request_deadline_text(stage));
}

// What a stage that yields no value gives.
struct StagePassed {
    bool operator==(const StagePassed&) const = default;
};

// The security posture stage's task: the deadline check, then the posture
// validation of the resource folder (none when it could not be resolved)
// with the time left.
Result<StagePassed> run_security_posture_stage(const RequestDeadline& deadline,
                                               const std::optional<platform::Path>& resource_dir);

// The settings stage's task: the deadline check, then the settings within the
// time left (settings::load_settings_with_deadline on `lock`, the store's).
Result<settings::SettingsSnapshotLoad> run_settings_snapshot_stage(
    const RequestDeadline& deadline, PoisonableMutex& lock = settings::settings_store_lock());

// The health stage's task: the deadline check, then the kernel's health
// check with the time left (a kernel that does not run is no failure), then
// the health stored as the shared runtime view's proxy health under the lock
// "shared state health update" (its failure drops the health). The health,
// or the first failure's text.
Result<runtime_state::ProxyHealth> run_runtime_health_stage(const RequestDeadline& deadline,
                                                            kernel_process::KernelProcessState& kernel,
                                                            runtime_state::SharedState& shared);

// The health stage: its task started on `pool`, or the deadline text for
// "runtime health check" and nothing started.
Result<StageTask<runtime_state::ProxyHealth>> check_runtime_health_stage(
    WorkerPool& pool, const RequestDeadline& deadline, std::shared_ptr<kernel_process::KernelProcessState> kernel,
    std::shared_ptr<runtime_state::SharedState> shared);

}  // namespace pyrrox::api_request
