// The traffic sampler and the traffic snapshot: the kernel's byte totals and
// the rates derived from them, served from one sample cache per process.
//
// Two actors sample: the thread "pyrrox-stats-sampler", which runs while a
// runtime session is possibly active and samples every 2 s, and the on-demand
// read `read_traffic_snapshot`. A read within 2 s of the last sample is served
// from the cache without asking the kernel; the sample gate keeps the two from
// ever querying at the same time, and the interval guard keeps every rate
// window at least 2 s long. When the persisted runtime state says the runtime
// has settled off, whoever notices stops the sampler and serves the stopped
// snapshot (rates 0, last totals kept).
//
// Lock order: sample gate, operation lock, sample cache lock; the generation
// and thread slot locks innermost. No traffic lock is held while the runtime
// state loads, and only the gate is held during a kernel query.
//
// Each process has its own state (`process_traffic_sampler`); the clock, the
// sleeper, the totals query, the settled-off decision and the observation sink
// come through `TrafficSamplerSeams` so that tests drive every rule on an
// injected clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/thread.h"
#include "runtime_state/persisted_state.h"
#include "services/runtime/traffic_stats/traffic_observation.h"
#include "services/runtime/traffic_stats/traffic_observer.h"
#include "services/runtime/traffic_stats/traffic_totals.h"
#include "vocabulary/result.h"

namespace pyrrox::traffic_stats {

inline constexpr const char* kStatsSamplerThreadName = "pyrrox-stats-sampler";
inline constexpr std::chrono::seconds kTrafficSampleInterval{2};
inline constexpr std::chrono::milliseconds kTrafficSamplerWaitSlice{50};
// A failed query keeps the last rates while the last good sample is at most this old.
inline constexpr std::chrono::seconds kTrafficRateRetention{10};
// The same failure text is reported to the observer at most once in this time.
inline constexpr std::chrono::seconds kTrafficFailureReportInterval{5};
inline constexpr const char* kTrafficSampleGateBroken = "failed to lock traffic sample gate";
inline constexpr const char* kTrafficStatsStateBroken = "failed to lock traffic stats state";

// One sample as served to callers.
struct TrafficSnapshot {
    std::uint64_t down_total = 0;
    std::uint64_t up_total = 0;
    double down_rate = 0;
    double up_rate = 0;
    std::string sampled_at;
    std::string source;  // "singBoxStats", "serviceCache" or "none"
    std::optional<std::string> failure_reason;
    std::optional<std::uint64_t> sample_age_ms;
    std::optional<std::string> cache_reason;
    std::optional<std::string> rate_state;
    std::optional<std::uint64_t> sampler_generation;

    bool operator==(const TrafficSnapshot&) const = default;

    // `failureReason` null when absent; the four later optional keys left out
    // when absent; a rate that is not finite as null.
    json::Value to_value() const;
};

// `sampledAt` = now, zeros, source "none", nothing optional.
TrafficSnapshot default_traffic_snapshot(const Clock& clock);

// The totals of the last successful sample and when (monotonic) it was taken.
struct PreviousTrafficTotals {
    std::uint64_t down_total = 0;
    std::uint64_t up_total = 0;
    std::chrono::steady_clock::time_point taken_at;
};

// Behind the sample cache lock.
struct TrafficSampleCache {
    std::optional<TrafficSnapshot> last_snapshot;
    std::optional<std::string> last_reported_failure;
    std::optional<std::chrono::steady_clock::time_point> last_reported_at;
    std::optional<PreviousTrafficTotals> previous_totals;
    std::uint64_t cache_generation = 0;
    bool reset_pending = false;
};

// Whether the persisted runtime state says the runtime has settled off: it
// loaded, the intent revision is not 0 and applied, the status is off, no
// session is active and none is desired. Anything else (a state that failed to
// load included) counts as a possibly active session.
bool runtime_settled_off(const Result<runtime_state::PersistedRuntimeState>& state);
// The same over a fresh load of the persisted state.
bool load_runtime_settled_off();

struct TrafficSamplerSeams {
    const Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::function<Result<TrafficTotals>()> query_totals = query_traffic_totals;
    std::function<bool()> runtime_settled_off = load_runtime_settled_off;
    std::function<void()> ensure_observer = spawn_traffic_observer;
    std::function<void(TrafficObservation)> submit = submit_traffic_observation;
    // Starts a named thread nobody joins.
    std::function<Result<void>(std::string, std::function<void()>)> start_thread = start_detached_thread;
};

// The sampler's control block and the sample cache of one process, shared by
// the readers, the sampler threads and the runtime host's operations.
class TrafficSamplerControl {
public:
    explicit TrafficSamplerControl(TrafficSamplerSeams seams = {}) : seams(std::move(seams)) {}
    TrafficSamplerControl(const TrafficSamplerControl&) = delete;
    TrafficSamplerControl& operator=(const TrafficSamplerControl&) = delete;

    const TrafficSamplerSeams seams;

    // Carries no data; taken before the cache lock by everybody who decides
    // about the sampler. Never broken: a failed holder leaves nothing behind.
    std::mutex operation_mutex;
    // Held while one kernel query and the application of its result are under way.
    PoisonableMutex sample_gate;
    PoisonableMutex cache_mutex;
    TrafficSampleCache cache;

    PoisonableMutex generation_mutex;
    std::uint64_t generation = 0;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> running{false};

    // The generation of the sampler thread last started, or nothing. Sampler
    // threads are detached when they start: replacing or clearing the slot
    // only forgets them.
    std::mutex thread_slot_mutex;
    std::optional<std::uint64_t> thread_slot;

    // Sampler threads that have not yet ended, so that a test can wait for them.
    std::mutex threads_mutex;
    std::condition_variable threads_ended;
    int live_threads = 0;
    // Waits (in real time) until no sampler thread of this control is left.
    bool wait_for_sampler_threads(std::chrono::milliseconds limit);
};

// The process's sampler control, made on first use.
std::shared_ptr<TrafficSamplerControl> process_traffic_sampler();

// Before the process ends: stops the process's sampler and waits (in real
// time, at most `limit`) until its threads have ended, so that none is inside
// a kernel query while the exit tears down the libraries that query uses.
// False when a thread was still running at the limit.
bool stop_traffic_sampling_before_exit(std::chrono::milliseconds limit);

// Puts `control` in the place of the process's sampler for the life of the
// scope (tests of the process-wide callers).
class ScopedProcessTrafficSampler {
public:
    explicit ScopedProcessTrafficSampler(std::shared_ptr<TrafficSamplerControl> control);
    ~ScopedProcessTrafficSampler();
    ScopedProcessTrafficSampler(const ScopedProcessTrafficSampler&) = delete;
    ScopedProcessTrafficSampler& operator=(const ScopedProcessTrafficSampler&) = delete;

private:
    std::shared_ptr<TrafficSamplerControl> previous_;
};

// Under the generation lock; 0 when that lock is broken.
std::uint64_t read_sampler_generation(TrafficSamplerControl& control);

// The caller holds the operation lock and the cache lock. A running sampler
// without a stop request keeps its generation; otherwise a new generation
// starts a new thread (a failed start clears running and submits
// "sampler_failed"/"worker_spawn_failed"). Gives the generation.
std::uint64_t spawn_stats_sampler(const std::shared_ptr<TrafficSamplerControl>& control, TrafficSampleCache& cache);
// The caller holds the operation lock and the cache lock. Requests the stop,
// moves to a new generation and clears running and the thread slot.
void stop_stats_sampler(TrafficSamplerControl& control, TrafficSampleCache& cache);

// The snapshot of the process's sampler, or of `control`. Kernel failures are
// never an error here (they give the failure snapshot); only a broken gate or
// cache lock is.
Result<TrafficSnapshot> read_traffic_snapshot();
Result<TrafficSnapshot> read_traffic_snapshot(const std::shared_ptr<TrafficSamplerControl>& control);
// The snapshot's value, or {"error": <text>}.
json::Value read_traffic_snapshot_value();

// The sampler thread's body: steps every 2 s until stopped, moved on, settled
// off or failed; an error exit submits "sampler_failed" with its classified code.
void run_stats_sampler(const std::shared_ptr<TrafficSamplerControl>& control, std::uint64_t generation);
// One step of it (take the gate, sample or stop, release the gate). True when
// the sampler goes on; an error text when it must end.
Result<bool> run_stats_sampler_step(const std::shared_ptr<TrafficSamplerControl>& control, std::uint64_t generation);

// The rules on the cache; the caller holds the cache lock.
std::optional<TrafficSnapshot> take_fresh_traffic_sample(const TrafficSampleCache& cache, const Clock& clock);
TrafficSnapshot apply_traffic_totals(TrafficSampleCache& cache, const TrafficTotals& totals, const Clock& clock);
TrafficSnapshot apply_traffic_query_failure(TrafficSampleCache& cache, const std::string& failure, const Clock& clock);
bool should_report_traffic_failure(TrafficSampleCache& cache, const std::string& failure, const Clock& clock);
TrafficObservation build_query_failed_observation(const TrafficSnapshot& failed, bool had_last_snapshot,
                                                  std::uint64_t generation);
// After `stop_stats_sampler`: the last totals with rates 0, "runtime_session_stopped".
TrafficSnapshot record_traffic_session_stopped(TrafficSampleCache& cache, const Clock& clock);

// The runtime host's start of sampling: the observer, then under both locks
// the sampler unless one runs (nothing when the cache lock is broken).
void start_traffic_sampling(const std::shared_ptr<TrafficSamplerControl>& control);
void start_traffic_sampling();
// The runtime host's reset of the traffic session: the observer, then under
// both locks the sampler stops and the cache forgets the session (unless its
// lock is broken). Gives the generation read afterwards, for the "session_reset"
// observation the caller submits.
std::uint64_t reset_traffic_session(const std::shared_ptr<TrafficSamplerControl>& control);
std::uint64_t reset_traffic_session();

}  // namespace pyrrox::traffic_stats
