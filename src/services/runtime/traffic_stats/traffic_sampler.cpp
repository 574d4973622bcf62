#include "services/runtime/traffic_stats/traffic_sampler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/timestamp.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::traffic_stats {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Time since `then`, 0 when the clock reads earlier (a monotonic clock should not).
std::chrono::nanoseconds traffic_elapsed_since(SteadyTime then, const Clock& clock) {
    const auto elapsed = clock.steady_now() - then;
    return elapsed.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)
                               : std::chrono::nanoseconds{0};
}

std::uint64_t traffic_age_ms(SteadyTime then, const Clock& clock) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(traffic_elapsed_since(then, clock)).count());
}

std::string traffic_now_text(const Clock& clock) { return timestamp::format_record_time(clock.wall_now()); }

TrafficSnapshot zeroed_traffic_snapshot(const Clock& clock) {
    TrafficSnapshot snapshot;
    snapshot.sampled_at = traffic_now_text(clock);
    snapshot.source = "none";
    return snapshot;
}

TrafficSnapshot last_or_default_snapshot(const TrafficSampleCache& cache, const Clock& clock) {
    return cache.last_snapshot ? *cache.last_snapshot : default_traffic_snapshot(clock);
}

// Raises the generation by one (saturating) and gives it; 0 when its lock is broken.
std::uint64_t raise_sampler_generation(TrafficSamplerControl& control) {
    auto guard = control.generation_mutex.lock();
    if (!guard) return 0;
    if (control.generation != std::numeric_limits<std::uint64_t>::max()) ++control.generation;
    return control.generation;
}

bool sampler_moved_on(TrafficSamplerControl& control, std::uint64_t generation) {
    return control.stop_requested.load() || read_sampler_generation(control) != generation;
}

// The operation lock, then the cache lock; released in reverse (members are
// destroyed in reverse order of declaration).
struct TrafficStateLocks {
    std::unique_lock<std::mutex> operation;
    std::optional<PoisonableMutex::Guard> cache;
};

Result<TrafficStateLocks> lock_traffic_state(TrafficSamplerControl& control) {
    std::unique_lock operation(control.operation_mutex);
    std::optional<PoisonableMutex::Guard> cache = control.cache_mutex.lock();
    if (!cache) return fail(kTrafficStatsStateBroken);
    return TrafficStateLocks{std::move(operation), std::move(cache)};
}

// With the cache lock held: the sample may still be applied.
bool sample_still_current(TrafficSamplerControl& control, std::uint64_t generation) {
    return !sampler_moved_on(control, generation) && control.cache.cache_generation == generation;
}

enum class GatedTrafficOutcome { moved_on, stopped, sampled };
struct GatedTrafficSample {
    GatedTrafficOutcome outcome = GatedTrafficOutcome::moved_on;
    TrafficSnapshot snapshot;
};

TrafficObservation sampler_failed_observation(std::string_view code, std::uint64_t generation) {
    TrafficObservation observation;
    observation.kind = "sampler_failed";
    observation.code = std::string(code);
    observation.sampler_generation = generation;
    return observation;
}

// One sample for generation `generation`; the caller holds the sample gate.
// Shared by the read and the sampler thread: a fresh cached sample, else one
// query whose result is applied only when nothing moved on meanwhile; a
// runtime settled off stops the sampler instead.
Result<GatedTrafficSample> sample_with_gate_held(TrafficSamplerControl& control, std::uint64_t generation) {
    const TrafficSamplerSeams& seams = control.seams;
    const Clock& clock = *seams.clock;
    if (sampler_moved_on(control, generation)) return GatedTrafficSample{};
    bool settled_off = seams.runtime_settled_off();
    {
        auto locks = lock_traffic_state(control);
        if (!locks) return std::move(locks).failure();
        if (!sample_still_current(control, generation)) return GatedTrafficSample{};
        if (settled_off) {
            stop_stats_sampler(control, control.cache);
            return GatedTrafficSample{GatedTrafficOutcome::stopped, record_traffic_session_stopped(control.cache, clock)};
        }
        if (auto fresh = take_fresh_traffic_sample(control.cache, clock)) {
            return GatedTrafficSample{GatedTrafficOutcome::sampled, std::move(*fresh)};
        }
    }
    // Only the gate is held while the kernel is asked.
    Result<TrafficTotals> totals = seams.query_totals();
    if (sampler_moved_on(control, generation)) return GatedTrafficSample{};
    settled_off = seams.runtime_settled_off();
    std::optional<TrafficObservation> report;
    GatedTrafficSample result{GatedTrafficOutcome::sampled, {}};
    {
        auto locks = lock_traffic_state(control);
        if (!locks) return std::move(locks).failure();
        if (!sample_still_current(control, generation)) return GatedTrafficSample{};
        if (settled_off) {
            stop_stats_sampler(control, control.cache);
            return GatedTrafficSample{GatedTrafficOutcome::stopped, record_traffic_session_stopped(control.cache, clock)};
        }
        if (totals) {
            result.snapshot = apply_traffic_totals(control.cache, totals.value(), clock);
        } else {
            const bool had_last = control.cache.last_snapshot.has_value();
            const bool reported = should_report_traffic_failure(control.cache, totals.error(), clock);
            result.snapshot = apply_traffic_query_failure(control.cache, totals.error(), clock);
            if (reported) report = build_query_failed_observation(result.snapshot, had_last, generation);
        }
    }
    if (report) seams.submit(std::move(*report));
    return result;
}

// Never destroyed: the sampler's thread, which nobody joins, uses them until
// the process ends.
std::mutex& process_traffic_sampler_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<TrafficSamplerControl>& process_traffic_sampler_slot() {
    static auto* control = new std::shared_ptr<TrafficSamplerControl>;
    return *control;
}

}  // namespace

json::Value TrafficSnapshot::to_value() const {
    json::Value out = json::Value::object();
    out["downTotal"] = down_total;
    out["upTotal"] = up_total;
    out["downRate"] = finite_rate_or_null(down_rate);
    out["upRate"] = finite_rate_or_null(up_rate);
    out["sampledAt"] = sampled_at;
    out["source"] = source;
    out["failureReason"] = json::or_null(failure_reason);
    if (sample_age_ms) out["sampleAgeMs"] = *sample_age_ms;
    if (cache_reason) out["cacheReason"] = *cache_reason;
    if (rate_state) out["rateState"] = *rate_state;
    if (sampler_generation) out["samplerGeneration"] = *sampler_generation;
    return out;
}

TrafficSnapshot default_traffic_snapshot(const Clock& clock) { return zeroed_traffic_snapshot(clock); }

bool runtime_settled_off(const Result<runtime_state::PersistedRuntimeState>& state) {
    if (!state) return false;
    const runtime_state::PersistedRuntimeState& s = state.value();
    return s.intent_revision != 0 && s.applied_intent_revision == s.intent_revision &&
           s.runtime_status == runtime_state::RuntimeStatus::Off && !s.session_active && !s.desired_running;
}

bool load_runtime_settled_off() { return runtime_settled_off(runtime_state_store::load_runtime_state()); }

bool TrafficSamplerControl::wait_for_sampler_threads(std::chrono::milliseconds limit) {
    std::unique_lock lock(threads_mutex);
    return threads_ended.wait_for(lock, limit, [&] { return live_threads == 0; });
}

bool stop_traffic_sampling_before_exit(std::chrono::milliseconds limit) {
    auto control = process_traffic_sampler();
    if (auto locks = lock_traffic_state(*control)) {
        stop_stats_sampler(*control, control->cache);
    } else {
        control->stop_requested.store(true);  // a broken lock still stops the thread at its next look
    }
    return control->wait_for_sampler_threads(limit);
}

std::shared_ptr<TrafficSamplerControl> process_traffic_sampler() {
    std::lock_guard lock(process_traffic_sampler_mutex());
    auto& control = process_traffic_sampler_slot();
    if (!control) control = std::make_shared<TrafficSamplerControl>();
    return control;
}

ScopedProcessTrafficSampler::ScopedProcessTrafficSampler(std::shared_ptr<TrafficSamplerControl> control) {
    std::lock_guard lock(process_traffic_sampler_mutex());
    previous_ = std::exchange(process_traffic_sampler_slot(), std::move(control));
}

ScopedProcessTrafficSampler::~ScopedProcessTrafficSampler() {
    std::lock_guard lock(process_traffic_sampler_mutex());
    process_traffic_sampler_slot() = std::move(previous_);
}

std::uint64_t read_sampler_generation(TrafficSamplerControl& control) {
    auto guard = control.generation_mutex.lock();
    return guard ? control.generation : 0;
}

std::uint64_t spawn_stats_sampler(const std::shared_ptr<TrafficSamplerControl>& control, TrafficSampleCache& cache) {
    if (control->running.load() && !control->stop_requested.load()) return read_sampler_generation(*control);
    const std::uint64_t generation = raise_sampler_generation(*control);
    control->stop_requested.store(false);
    control->running.store(true);
    cache.cache_generation = generation;
    {
        std::lock_guard lock(control->threads_mutex);
        ++control->live_threads;
    }
    auto started = control->seams.start_thread(kStatsSamplerThreadName, [control, generation] {
        run_stats_sampler(control, generation);
        std::lock_guard lock(control->threads_mutex);
        --control->live_threads;
        control->threads_ended.notify_all();
    });
    if (!started) {
        {
            std::lock_guard lock(control->threads_mutex);
            --control->live_threads;
            control->threads_ended.notify_all();
        }
        control->running.store(false);
        control->seams.submit(sampler_failed_observation("worker_spawn_failed", generation));
        return generation;
    }
    std::lock_guard slot(control->thread_slot_mutex);
    control->thread_slot = generation;
    return generation;
}

void stop_stats_sampler(TrafficSamplerControl& control, TrafficSampleCache& cache) {
    control.stop_requested.store(true);
    cache.cache_generation = raise_sampler_generation(control);
    control.running.store(false);
    std::lock_guard slot(control.thread_slot_mutex);
    control.thread_slot.reset();
}

Result<TrafficSnapshot> read_traffic_snapshot() { return read_traffic_snapshot(process_traffic_sampler()); }

Result<TrafficSnapshot> read_traffic_snapshot(const std::shared_ptr<TrafficSamplerControl>& control) {
    const TrafficSamplerSeams& seams = control->seams;
    const Clock& clock = *seams.clock;
    seams.ensure_observer();
    const std::uint64_t first_generation = read_sampler_generation(*control);
    const bool settled_off = seams.runtime_settled_off();
    std::uint64_t generation = 0;
    {
        auto locks = lock_traffic_state(*control);
        if (!locks) return std::move(locks).failure();
        // A start, stop or reset happened meanwhile: serve what is there, start nothing.
        if (read_sampler_generation(*control) != first_generation) return last_or_default_snapshot(control->cache, clock);
        if (settled_off) {
            stop_stats_sampler(*control, control->cache);
            return record_traffic_session_stopped(control->cache, clock);
        }
        generation = spawn_stats_sampler(control, control->cache);
    }
    {
        auto gate = control->sample_gate.lock();
        if (!gate) return fail(kTrafficSampleGateBroken);
        auto sampled = sample_with_gate_held(*control, generation);
        if (!sampled) return std::move(sampled).failure();
        if (sampled->outcome != GatedTrafficOutcome::moved_on) return std::move(sampled->snapshot);
    }
    // Fall back, the gate released.
    auto cache = control->cache_mutex.lock();
    if (!cache) return fail(kTrafficStatsStateBroken);
    return last_or_default_snapshot(control->cache, clock);
}

json::Value read_traffic_snapshot_value() {
    auto snapshot = read_traffic_snapshot();
    if (snapshot) return snapshot->to_value();
    json::Value out = json::Value::object();
    out["error"] = snapshot.error();
    return out;
}

Result<bool> run_stats_sampler_step(const std::shared_ptr<TrafficSamplerControl>& control, std::uint64_t generation) {
    auto gate = control->sample_gate.lock();
    if (!gate) return fail(kTrafficSampleGateBroken);
    auto sampled = sample_with_gate_held(*control, generation);
    if (!sampled) return std::move(sampled).failure();
    return sampled->outcome == GatedTrafficOutcome::sampled;
}

void run_stats_sampler(const std::shared_ptr<TrafficSamplerControl>& control, std::uint64_t generation) {
    const Clock& clock = *control->seams.clock;
    Sleeper& sleeper = *control->seams.sleeper;
    std::optional<std::string> error;
    while (!sampler_moved_on(*control, generation)) {
        auto step = run_stats_sampler_step(control, generation);
        if (!step) {
            error = step.error();
            break;
        }
        // 2 s from the end of the step, in slices short enough that a stop ends the wait at once.
        const SteadyTime deadline = clock.steady_now() + kTrafficSampleInterval;
        while (!sampler_moved_on(*control, generation)) {
            const std::chrono::nanoseconds left = time_left(clock, deadline);
            if (left.count() <= 0) break;
            sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kTrafficSamplerWaitSlice));
        }
    }
    if (error) {
        control->seams.submit(sampler_failed_observation(classify_traffic_failure(*error), generation));
    }
    std::lock_guard operation(control->operation_mutex);
    if (read_sampler_generation(*control) == generation) control->running.store(false);
}

std::optional<TrafficSnapshot> take_fresh_traffic_sample(const TrafficSampleCache& cache, const Clock& clock) {
    if (cache.reset_pending || !cache.last_snapshot || !cache.previous_totals) return std::nullopt;
    const std::chrono::nanoseconds age = traffic_elapsed_since(cache.previous_totals->taken_at, clock);
    if (age >= kTrafficSampleInterval) return std::nullopt;
    TrafficSnapshot fresh = *cache.last_snapshot;
    fresh.source = "serviceCache";
    fresh.sample_age_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
    fresh.cache_reason = "fresh_sample_cache";
    fresh.sampler_generation = cache.cache_generation;
    if (!fresh.failure_reason) {
        if (fresh.rate_state != "unknown" && fresh.rate_state != "initial") {
            fresh.rate_state = fresh.down_rate > 0 || fresh.up_rate > 0 ? "retained" : "cached_zero";
        }
    } else if (!fresh.rate_state) {
        fresh.rate_state = "unknown";
    }
    return fresh;
}

TrafficSnapshot apply_traffic_totals(TrafficSampleCache& cache, const TrafficTotals& totals, const Clock& clock) {
    const SteadyTime now = clock.steady_now();
    if (cache.reset_pending) {
        cache.reset_pending = false;
        cache.previous_totals.reset();
    }
    cache.last_reported_failure.reset();
    cache.last_reported_at.reset();

    TrafficSnapshot result;
    result.down_total = totals.download_total;
    result.up_total = totals.upload_total;
    if (cache.previous_totals && traffic_elapsed_since(cache.previous_totals->taken_at, clock) < kTrafficSampleInterval) {
        // The interval guard: a query that raced a fresh sample keeps the
        // window of the previous totals, so no rate is measured over less than 2 s.
        const TrafficSnapshot* last = cache.last_snapshot ? &*cache.last_snapshot : nullptr;
        result.down_rate = last ? last->down_rate : 0;
        result.up_rate = last ? last->up_rate : 0;
        result.sampled_at = last && !last->sampled_at.empty() ? last->sampled_at : traffic_now_text(clock);
        result.source = "serviceCache";
        result.cache_reason = "sample_interval_guard";
        result.rate_state = "cached";
        result.sample_age_ms = traffic_age_ms(cache.previous_totals->taken_at, clock);
    } else {
        if (!cache.previous_totals) {
            result.rate_state = "initial";
        } else {
            const PreviousTrafficTotals& previous = *cache.previous_totals;
            const double elapsed = std::max(
                std::chrono::duration<double>(traffic_elapsed_since(previous.taken_at, clock)).count(),
                std::numeric_limits<double>::epsilon());
            // A total below the previous one means the kernel restarted: no traffic, not a negative rate.
            const std::uint64_t down =
                totals.download_total >= previous.down_total ? totals.download_total - previous.down_total : 0;
            const std::uint64_t up = totals.upload_total >= previous.up_total ? totals.upload_total - previous.up_total : 0;
            result.down_rate = static_cast<double>(down) / elapsed;
            result.up_rate = static_cast<double>(up) / elapsed;
            result.rate_state = "measured";
        }
        cache.previous_totals = PreviousTrafficTotals{totals.download_total, totals.upload_total, now};
        result.sampled_at = traffic_now_text(clock);
        result.source = "singBoxStats";
        result.sample_age_ms = 0;
    }
    result.sampler_generation = cache.cache_generation;
    cache.last_snapshot = result;
    return result;
}

TrafficSnapshot apply_traffic_query_failure(TrafficSampleCache& cache, const std::string& failure, const Clock& clock) {
    TrafficSnapshot result = cache.last_snapshot ? *cache.last_snapshot : zeroed_traffic_snapshot(clock);
    if (cache.reset_pending || !cache.previous_totals) {
        result.down_rate = 0;
        result.up_rate = 0;
        result.rate_state = "unknown";
        result.sample_age_ms.reset();
        if (cache.previous_totals) result.sample_age_ms = traffic_age_ms(cache.previous_totals->taken_at, clock);
    } else {
        const std::chrono::nanoseconds age = traffic_elapsed_since(cache.previous_totals->taken_at, clock);
        result.sample_age_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
        if (age <= kTrafficRateRetention) {
            result.rate_state = "retained";
        } else {
            result.down_rate = 0;
            result.up_rate = 0;
            result.rate_state = "unknown";
        }
    }
    result.source = "serviceCache";
    result.cache_reason = "stats_query_failed";
    result.failure_reason = failure;
    result.sampler_generation = cache.cache_generation;
    cache.last_snapshot = result;
    return result;
}

bool should_report_traffic_failure(TrafficSampleCache& cache, const std::string& failure, const Clock& clock) {
    const SteadyTime now = clock.steady_now();
    if (cache.last_reported_failure == failure && cache.last_reported_at) {
        // A time that cannot be measured (the clock reads earlier) counts as too recent.
        if (now < *cache.last_reported_at || now - *cache.last_reported_at < kTrafficFailureReportInterval) return false;
    }
    cache.last_reported_failure = failure;
    cache.last_reported_at = now;
    return true;
}

TrafficObservation build_query_failed_observation(const TrafficSnapshot& failed, bool had_last_snapshot,
                                                  std::uint64_t generation) {
    TrafficObservation observation;
    observation.kind = "query_failed";
    observation.code = std::string(classify_traffic_failure(failed.failure_reason.value_or("")));
    observation.sampler_generation = generation;
    observation.down_total = failed.down_total;
    observation.up_total = failed.up_total;
    observation.sample_age_ms = failed.sample_age_ms;
    observation.retained_cache = had_last_snapshot;
    const bool retained = failed.rate_state == "retained";
    observation.retained_rates = retained;
    observation.rate_state = retained ? "retained" : "unknown";
    return observation;
}

TrafficSnapshot record_traffic_session_stopped(TrafficSampleCache& cache, const Clock& clock) {
    TrafficSnapshot result = zeroed_traffic_snapshot(clock);
    if (cache.last_snapshot) {
        result = *cache.last_snapshot;
        result.down_rate = 0;
        result.up_rate = 0;
        result.failure_reason.reset();
    }
    result.source = cache.previous_totals ? "serviceCache" : "none";
    result.sample_age_ms.reset();
    if (cache.previous_totals) result.sample_age_ms = traffic_age_ms(cache.previous_totals->taken_at, clock);
    result.cache_reason = "runtime_session_stopped";
    result.rate_state = "stopped";
    result.sampler_generation = cache.cache_generation;
    cache.reset_pending = true;
    cache.last_reported_failure.reset();
    cache.last_reported_at.reset();
    cache.last_snapshot = result;
    return result;
}

void start_traffic_sampling(const std::shared_ptr<TrafficSamplerControl>& control) {
    control->seams.ensure_observer();
    std::lock_guard operation(control->operation_mutex);
    auto cache = control->cache_mutex.lock();
    if (cache) spawn_stats_sampler(control, control->cache);
}

void start_traffic_sampling() { start_traffic_sampling(process_traffic_sampler()); }

std::uint64_t reset_traffic_session(const std::shared_ptr<TrafficSamplerControl>& control) {
    control->seams.ensure_observer();
    std::lock_guard operation(control->operation_mutex);
    {
        auto cache = control->cache_mutex.lock();
        if (cache) {
            stop_stats_sampler(*control, control->cache);
            // The next sample starts a new rate window from nothing.
            control->cache.previous_totals.reset();
            control->cache.last_snapshot.reset();
            control->cache.reset_pending = false;
            control->cache.last_reported_failure.reset();
            control->cache.last_reported_at.reset();
        }
    }
    return read_sampler_generation(*control);
}

std::uint64_t reset_traffic_session() { return reset_traffic_session(process_traffic_sampler()); }

}  // namespace pyrrox::traffic_stats
