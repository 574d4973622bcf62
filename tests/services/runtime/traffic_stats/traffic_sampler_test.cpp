// The traffic sampler and snapshot on an injected clock and a scripted kernel:
// sequences of reads and sampler steps with the snapshots each must give, the
// locks' failures, the generation's rules, and the sampler thread itself (its
// 50 ms wait slices, its stop, and that it never queries beside a reader).
#include "services/runtime/traffic_stats/traffic_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/timestamp.h"
#include "support/fake_time.h"

namespace pyrrox::traffic_stats {
namespace {

using namespace std::chrono_literals;
using KernelAnswer = std::variant<TrafficTotals, std::string>;

// The scripted kernel, the settled-off flag and the observations of one test;
// its control starts sampler "threads" only on record unless told to run them.
struct SamplerRig {
    // Injected as both clock and sleeper, so time moves when a test advances it or the sampler
    // sleeps.
    pyrrox::testing::FakeTime time;
    // Guards the answers, both query counts and the observations. Tests read the counts without it
    // where no sampler thread or reader is running, as after wait_for_sampler_threads.
    std::mutex mutex;
    std::deque<KernelAnswer> answers;
    int queries = 0;
    int unexpected_queries = 0;
    // Raised on entering a query and lowered on leaving it. Both this and overlaps are atomic
    // because they change outside the mutex.
    std::atomic<int> in_query{0};
    std::atomic<int> overlaps{0};
    // Runs inside a query with the mutex free, so a hook may cause observations to be submitted
    // without locking the same mutex twice.
    std::function<void()> during_query;
    std::atomic<bool> settled_off{false};
    // Runs once, at the next settled-off check, then is gone. That check lies between a read's
    // first generation read and its locks, which is where the racing steps have to cut in.
    std::function<void()> before_settled_check;
    std::vector<TrafficObservation> observations;
    int thread_starts = 0;
    bool run_threads = false;
    bool thread_start_fails = false;
    std::shared_ptr<TrafficSamplerControl> control;

    // The lambdas capture this as a plain pointer and look up control when they are called, so
    // none may run before the last line has set it. The rig must outlive any thread that uses
    // them, hence the wait in the destructor.
    SamplerRig() {
        TrafficSamplerSeams seams;
        seams.clock = &time;
        seams.sleeper = &time;
        seams.query_totals = [this]() -> Result<TrafficTotals> {
            // fetch_add returns the value before the addition: a lone query sees 0, while a second
            // one entering before the first has left sees 1 and is counted as an overlap.
            if (in_query.fetch_add(1) != 0) overlaps.fetch_add(1);
            if (during_query) during_query();
            std::optional<KernelAnswer> answer;
            {
                // Held just for taking the answer, not for the whole query. If it covered the
                // whole query it would itself keep queries apart, and an overlap could go unseen.
                std::lock_guard lock(mutex);
                ++queries;
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                } else {
                    // Counted as well as answered with a failure, because a read turns a failed
                    // query into an ordinary failure snapshot and could hide that the kernel was
                    // asked when it should not be.
                    ++unexpected_queries;
                }
            }
            in_query.fetch_sub(1);
            if (!answer) return fail("no scripted answer");
            if (auto* totals = std::get_if<TrafficTotals>(&*answer)) return *totals;
            return fail(std::get<std::string>(*answer));
        };
        seams.runtime_settled_off = [this] {
            // The exchange empties the hook before calling it, so a settled-off check made from
            // within the hook does not start it again, and later steps of the same rig run without
            // it.
            if (auto hook = std::exchange(before_settled_check, nullptr)) hook();
            return settled_off.load();
        };
        seams.ensure_observer = [] {};
        // May be called from a sampler thread as well as from the test's own thread, hence the
        // lock.
        seams.submit = [this](TrafficObservation o) {
            std::lock_guard lock(mutex);
            observations.push_back(std::move(o));
        };
        seams.start_thread = [this](std::string name, std::function<void()> body) -> Result<void> {
            EXPECT_EQ(name, "pyrrox-stats-sampler");
            // Returns before the count is raised, so thread_starts holds accepted starts and
            // leaves out refused ones.
            if (thread_start_fails) return fail("thread creation refused");
            ++thread_starts;
            if (run_threads) return start_detached_thread(std::move(name), std::move(body));
            // Recorded, not run: the test takes the sampler's steps itself. The
            // body is dropped, so its count of live threads is undone here.
            std::lock_guard lock(control->threads_mutex);
            // Without this the destructor's wait would look for a thread that was never created.
            --control->live_threads;
            return success();
        };
        control = std::make_shared<TrafficSamplerControl>(std::move(seams));
    }

    // Stops the sampler under the operation lock and then the cache lock, the order used in the
    // generation test too. A cache lock broken by a test gives no guard, and the stop is then
    // skipped.
    ~SamplerRig() {
        {
            std::lock_guard operation(control->operation_mutex);
            if (auto cache = control->cache_mutex.lock()) stop_stats_sampler(*control, control->cache);
        }
        // Outside the block above on purpose: a sampler thread in the middle of a step may need
        // those two locks before it can end, so waiting while holding them could block both sides.
        EXPECT_TRUE(control->wait_for_sampler_threads(10s)) << "a sampler thread did not end";
    }

    void answer(KernelAnswer a) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(a));
    }
    // Returns copies in the order of submission, so a caller can look through them while other
    // threads go on submitting.
    std::vector<TrafficObservation> observed(std::string_view kind) {
        std::lock_guard lock(mutex);
        std::vector<TrafficObservation> out;
        for (const auto& o : observations) {
            if (o.kind == kind) out.push_back(o);
        }
        return out;
    }
    // Copies the whole cache under its lock, so the fields belong to one moment even when a
    // sampler thread is running.
    TrafficSampleCache cache_copy() {
        auto guard = control->cache_mutex.lock();
        return control->cache;
    }
};

// Lets an exception unwind through a live guard, which is what breaks a PoisonableMutex. The
// exception is swallowed here, and the tests then expect later attempts to take the lock to fail.
void break_traffic_lock(PoisonableMutex& mutex) {
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

enum class TrafficActor {
    read,              // read_traffic_snapshot
    sampler,           // one step of the sampler thread last started
    host_start,        // the runtime host starts sampling
    raced_apply,       // totals applied straight to the cache, as a query that raced a fresh sample
    read_reset_racing, // a read with a host reset between its first generation read and its locks
    read_start_racing, // the same with a host start
};

// One row's wanted snapshot. Absent optionals are written as "" or -1 so that a row stays a flat
// list; expect_traffic maps the real snapshot the same way before comparing.
struct ExpectedTraffic {
    // The order is source, rate state, cache reason, down and up totals, down and up rates, age.
    // So 6000, 1500, 2000, 400, 0 means totals 6000 and 1500, rates of 2000 and 400 per second,
    // and an age of 0 ms. The failure text comes last and can be left out.
    ExpectedTraffic(std::string source_, std::string rate_state_, std::string cache_reason_, std::uint64_t down_total_,
                    std::uint64_t up_total_, double down_rate_, double up_rate_, long long age_ms_,
                    std::string failure_ = "")
        : source(std::move(source_)), rate_state(std::move(rate_state_)), cache_reason(std::move(cache_reason_)),
          down_total(down_total_), up_total(up_total_), down_rate(down_rate_), up_rate(up_rate_), age_ms(age_ms_),
          failure(std::move(failure_)) {}
    std::string source;
    std::string rate_state;  // "" when absent
    std::string cache_reason;
    std::uint64_t down_total = 0;
    std::uint64_t up_total = 0;
    double down_rate = 0;
    double up_rate = 0;
    long long age_ms = -1;  // -1 when absent
    std::string failure;
};

struct TrafficSequenceStep {
    TrafficSequenceStep(int at_ms_, TrafficActor actor_, std::optional<KernelAnswer> kernel_, ExpectedTraffic expect_,
                        bool settled_off_ = false)
        : at_ms(at_ms_), actor(actor_), kernel(std::move(kernel_)), expect(std::move(expect_)),
          settled_off(settled_off_) {}
    // Milliseconds since the rig was made, not since the previous step, so the steps of a sequence
    // must be in rising order.
    int at_ms;
    TrafficActor actor;
    // For raced_apply these are the totals handed to apply_traffic_totals, and no query takes
    // place.
    std::optional<KernelAnswer> kernel;  // what the kernel answers; nothing: it must not be asked
    ExpectedTraffic expect;
    // Holds for this step alone: the test writes the flag anew at each step, so a later step
    // without it finds the runtime on again.
    bool settled_off = false;
};

// Runs on a rig of its own, so no cache, clock or generation carries over from one sequence to the
// next.
struct TrafficSequence {
    TrafficSequence(std::string name_, std::vector<TrafficSequenceStep> steps_, int query_failed_reports_ = -1)
        : name(std::move(name_)), steps(std::move(steps_)), query_failed_reports(query_failed_reports_) {}
    std::string name;
    std::vector<TrafficSequenceStep> steps;
    int query_failed_reports = -1;  // -1: not checked
};

// Two different texts for the same kind of failure, needed because the report throttle compares
// texts.
constexpr const char* kRefused = "clash api connections request failed: connection refused";
constexpr const char* kStatus = "clash api connections status=503";

// In the first sequence the totals go from 1000 and 500 to 6000 and 1500 in 2.5 s, which gives
// 5000 / 2.5 = 2000 and 1000 / 2.5 = 400. A sample is due again after 2000 ms: at 4499 the last
// one is 1999 ms old and the kernel is left alone, at 4500 it is asked. Unchanged totals then
// measure 0, and a cached read calls that "cached_zero" where it calls other measured rates
// "retained".
const std::vector<TrafficSequence>& traffic_sequences() {
    using A = TrafficActor;
    // In the failure sequence the age keeps counting from the last success at 2000 ms, so rates
    // survive at 12000 (age 10000) and are dropped at 12001. Reports fall at 12000, at 17000
    // (exactly 5 s later), at 17001 (another text) and at 22000 (after a success), which makes 4.
    // The success at 20000 is measured over the 18 s since 2000 ms, hence 1000 / 18.
    static const std::vector<TrafficSequence> sequences = {
        {"first sample, fresh reads, then measured rates",
         {{0, A::read, TrafficTotals{1000, 500}, {"singBoxStats", "initial", "", 1000, 500, 0, 0, 0}},
          {1500, A::read, std::nullopt, {"serviceCache", "initial", "fresh_sample_cache", 1000, 500, 0, 0, 1500}},
          {2500, A::sampler, TrafficTotals{6000, 1500}, {"singBoxStats", "measured", "", 6000, 1500, 2000, 400, 0}},
          {4000, A::read, std::nullopt, {"serviceCache", "retained", "fresh_sample_cache", 6000, 1500, 2000, 400, 1500}},
          {4499, A::sampler, std::nullopt, {"singBoxStats", "measured", "", 6000, 1500, 2000, 400, 0}},
          {4500, A::read, TrafficTotals{6000, 1500}, {"singBoxStats", "measured", "", 6000, 1500, 0, 0, 0}},
          {5000, A::read, std::nullopt, {"serviceCache", "cached_zero", "fresh_sample_cache", 6000, 1500, 0, 0, 500}}}},
        {"the host's sampler takes the first sample",
         {{0, A::host_start, std::nullopt, {"none", "", "", 0, 0, 0, 0, -1}},
          {10, A::sampler, TrafficTotals{70, 30}, {"singBoxStats", "initial", "", 70, 30, 0, 0, 0}},
          {1000, A::read, std::nullopt, {"serviceCache", "initial", "fresh_sample_cache", 70, 30, 0, 0, 990}}}},
        {"the interval guard keeps the window of the previous totals",
         {{0, A::read, TrafficTotals{1000, 1000}, {"singBoxStats", "initial", "", 1000, 1000, 0, 0, 0}},
          {2000, A::read, TrafficTotals{3000, 2000}, {"singBoxStats", "measured", "", 3000, 2000, 1000, 500, 0}},
          {3500, A::raced_apply, TrafficTotals{9000, 9000}, {"serviceCache", "cached", "sample_interval_guard", 9000, 9000, 1000, 500, 1500}},
          // Measured against the totals of 2000 ms, over 2.5 s.
          {4500, A::read, TrafficTotals{8000, 4500}, {"singBoxStats", "measured", "", 8000, 4500, 2000, 1000, 0}}}},
        {"a total that went down gives 0 for its direction",
         {{0, A::read, TrafficTotals{1000, 1000}, {"singBoxStats", "initial", "", 1000, 1000, 0, 0, 0}},
          {2000, A::read, TrafficTotals{5000, 200}, {"singBoxStats", "measured", "", 5000, 200, 2000, 0, 0}}}},
        {"failures retain rates for 10 s, then unknown; one report per text and 5 s",
         {{0, A::read, TrafficTotals{1000, 500}, {"singBoxStats", "initial", "", 1000, 500, 0, 0, 0}},
          {2000, A::read, TrafficTotals{3000, 1500}, {"singBoxStats", "measured", "", 3000, 1500, 1000, 500, 0}},
          {12000, A::read, std::string(kRefused), {"serviceCache", "retained", "stats_query_failed", 3000, 1500, 1000, 500, 10000, kRefused}},
          {12001, A::read, std::string(kRefused), {"serviceCache", "unknown", "stats_query_failed", 3000, 1500, 0, 0, 10001, kRefused}},
          {16999, A::sampler, std::string(kRefused), {"serviceCache", "unknown", "stats_query_failed", 3000, 1500, 0, 0, 14999, kRefused}},
          {17000, A::read, std::string(kRefused), {"serviceCache", "unknown", "stats_query_failed", 3000, 1500, 0, 0, 15000, kRefused}},
          {17001, A::read, std::string(kStatus), {"serviceCache", "unknown", "stats_query_failed", 3000, 1500, 0, 0, 15001, kStatus}},
          // A success forgets the reported failure: the same text is reported again at once.
          {20000, A::read, TrafficTotals{4000, 1500}, {"singBoxStats", "measured", "", 4000, 1500, 1000.0 / 18, 0, 0}},
          {22000, A::read, std::string(kStatus), {"serviceCache", "retained", "stats_query_failed", 4000, 1500, 1000.0 / 18, 0, 2000, kStatus}}},
         4},
        {"the kernel never answered: zeroed failure snapshot",
         {{0, A::read, std::string(kRefused), {"serviceCache", "unknown", "stats_query_failed", 0, 0, 0, 0, -1, kRefused}}},
         1},
        {"runtime settled off: stopped with the totals kept, then a new window",
         {{0, A::read, TrafficTotals{1000, 500}, {"singBoxStats", "initial", "", 1000, 500, 0, 0, 0}},
          {2000, A::read, TrafficTotals{3000, 1500}, {"singBoxStats", "measured", "", 3000, 1500, 1000, 500, 0}},
          {3000, A::read, std::nullopt, {"serviceCache", "stopped", "runtime_session_stopped", 3000, 1500, 0, 0, 1000}, true},
          {3500, A::read, std::nullopt, {"serviceCache", "stopped", "runtime_session_stopped", 3000, 1500, 0, 0, 1500}, true},
          {4000, A::read, TrafficTotals{3500, 1600}, {"singBoxStats", "initial", "", 3500, 1600, 0, 0, 0}},
          {4500, A::read, std::nullopt, {"serviceCache", "initial", "fresh_sample_cache", 3500, 1600, 0, 0, 500}}}},
        {"the sampler finds the runtime settled off",
         {{0, A::read, TrafficTotals{1000, 500}, {"singBoxStats", "initial", "", 1000, 500, 0, 0, 0}},
          {2500, A::sampler, std::nullopt, {"serviceCache", "stopped", "runtime_session_stopped", 1000, 500, 0, 0, 2500}, true}}},
        {"settled off before anything was sampled",
         {{0, A::read, std::nullopt, {"none", "stopped", "runtime_session_stopped", 0, 0, 0, 0, -1}, true}}},
        {"a reset between the first generation read and the locks",
         {{0, A::read, TrafficTotals{1000, 500}, {"singBoxStats", "initial", "", 1000, 500, 0, 0, 0}},
          {3000, A::read_reset_racing, std::nullopt, {"none", "", "", 0, 0, 0, 0, -1}},
          {3100, A::read, TrafficTotals{2000, 600}, {"singBoxStats", "initial", "", 2000, 600, 0, 0, 0}}}},
        {"a start between the first generation read and the locks",
         {{0, A::read, TrafficTotals{1000, 500}, {"singBoxStats", "initial", "", 1000, 500, 0, 0, 0}},
          {100, A::read, std::nullopt, {"serviceCache", "stopped", "runtime_session_stopped", 1000, 500, 0, 0, 100}, true},
          // The last snapshot as it was, nothing sampled.
          {200, A::read_start_racing, std::nullopt, {"serviceCache", "stopped", "runtime_session_stopped", 1000, 500, 0, 0, 100}}}},
    };
    return sequences;
}

// Uses EXPECT throughout, so one wrong row shows all its differing fields at once; where names the
// sequence and the step.
void expect_traffic(const TrafficSnapshot& got, const ExpectedTraffic& want, const std::string& where) {
    EXPECT_EQ(got.source, want.source) << where;
    EXPECT_EQ(got.rate_state.value_or(""), want.rate_state) << where;
    EXPECT_EQ(got.cache_reason.value_or(""), want.cache_reason) << where;
    EXPECT_EQ(got.down_total, want.down_total) << where;
    EXPECT_EQ(got.up_total, want.up_total) << where;
    // A tolerance, since a rate is a quotient such as 1000 / 18 that has no exact double.
    EXPECT_NEAR(got.down_rate, want.down_rate, 1e-9) << where;
    EXPECT_NEAR(got.up_rate, want.up_rate, 1e-9) << where;
    // Cast to a signed type so that an absent age can be told from a real age of 0.
    EXPECT_EQ(got.sample_age_ms ? static_cast<long long>(*got.sample_age_ms) : -1, want.age_ms) << where;
    EXPECT_EQ(got.failure_reason.value_or(""), want.failure) << where;
}

// Plays each sequence step by step: set the clock, the flag and the answer, let the actor act,
// then compare the snapshot, the number of kernel queries and the sampler's state. An ASSERT that
// fails leaves the whole test, so the sequences after it are not run.
TEST(TrafficSampler, SequencesOnTheInjectedClock) {
    for (const TrafficSequence& sequence : traffic_sequences()) {
        SamplerRig rig;
        int step_index = 0;
        for (const TrafficSequenceStep& step : sequence.steps) {
            const std::string where = sequence.name + ", step " + std::to_string(step_index++);
            // Turns the absolute time into a distance: a step at 2500 after one at 1500 advances
            // the clock by 1000 ms.
            rig.time.advance(std::chrono::milliseconds(step.at_ms) - rig.time.elapsed());
            rig.settled_off = step.settled_off;
            if (step.kernel) rig.answer(*step.kernel);
            // Counts are compared as differences over the step, because the rig's counters run on
            // through the sequence.
            const int queries_before = rig.queries;
            const int started_before = rig.thread_starts;
            std::optional<TrafficSnapshot> got;
            switch (step.actor) {
                case TrafficActor::read:
                case TrafficActor::read_reset_racing:
                case TrafficActor::read_start_racing: {
                    if (step.actor == TrafficActor::read_reset_racing) {
                        // Only stored here; it fires inside the read below, when the read asks
                        // whether the runtime has settled off.
                        rig.before_settled_check = [&] { (void)reset_traffic_session(rig.control); };
                    } else if (step.actor == TrafficActor::read_start_racing) {
                        rig.before_settled_check = [&] { start_traffic_sampling(rig.control); };
                    }
                    auto read = read_traffic_snapshot(rig.control);
                    ASSERT_TRUE(read) << where << ": " << read.error();
                    got = read.value();
                    break;
                }
                case TrafficActor::sampler: {
                    // Copied out under the slot's own lock, which is released before the step
                    // runs. An empty slot means that no earlier read or host start has started a
                    // sampler, and the sequence is then wrongly written.
                    std::optional<std::uint64_t> generation;
                    {
                        std::lock_guard slot(rig.control->thread_slot_mutex);
                        generation = rig.control->thread_slot;
                    }
                    ASSERT_TRUE(generation) << where << ": no sampler was started";
                    auto stepped = run_stats_sampler_step(rig.control, *generation);
                    // Asserts that the step did not fail. Whether it told the sampler to go on is
                    // not looked at here.
                    ASSERT_TRUE(stepped) << where;
                    // A step returns no snapshot, so the stored one is compared. That is why the
                    // step at 4499 still shows "singBoxStats" and age 0: a read served from the
                    // cache relabels its own result and leaves the stored snapshot as it was.
                    got = rig.cache_copy().last_snapshot;
                    break;
                }
                case TrafficActor::host_start:
                    start_traffic_sampling(rig.control);
                    // A start samples nothing by itself, so before the first sample there is just
                    // the default snapshot to compare.
                    got = rig.cache_copy().last_snapshot.value_or(default_traffic_snapshot(rig.time));
                    EXPECT_TRUE(rig.control->running) << where;
                    break;
                case TrafficActor::raced_apply: {
                    auto guard = rig.control->cache_mutex.lock();
                    // Goes round the check for a fresh sample. At 3500 the totals become 9000 and
                    // 9000 but the rates and the window of 2000 ms stay, so the read at 4500 gives
                    // (8000 - 3000) / 2.5 = 2000 and (4500 - 2000) / 2.5 = 1000.
                    got = apply_traffic_totals(rig.control->cache, std::get<TrafficTotals>(*step.kernel), rig.time);
                    // The answer queued above was not asked for. Left in place, it would be given
                    // to the next step's query instead of that step's own totals.
                    rig.answers.clear();
                    break;
                }
            }
            ASSERT_TRUE(got) << where;
            expect_traffic(*got, step.expect, where);
            // Left out for raced_apply, whose kernel field is set although nothing is queried.
            if (step.actor != TrafficActor::raced_apply) {
                EXPECT_EQ(rig.queries - queries_before, step.kernel ? 1 : 0) << where;
            }
            EXPECT_EQ(rig.unexpected_queries, 0) << where;
            // A settled-off runtime has to end the sampling too, not just change the snapshot,
            // whether a read or the sampler noticed it.
            if (step.settled_off) {
                EXPECT_FALSE(rig.control->running) << where;
                EXPECT_TRUE(rig.control->stop_requested) << where;
            }
            // The host has just ended the session; a read that began before the reset must not
            // bring the sampler back.
            if (step.actor == TrafficActor::read_reset_racing) {
                EXPECT_EQ(rig.thread_starts, started_before) << where << ": the read started a sampler";
                EXPECT_FALSE(rig.control->running) << where;
            }
            const bool racing =
                step.actor == TrafficActor::read_reset_racing || step.actor == TrafficActor::read_start_racing;
            // Racing reads are left out because their snapshot may belong to a generation that the
            // reset or start has replaced. A default snapshot with no generation has nothing to
            // compare.
            if (!racing && (got->source != "none" || got->sampler_generation)) {
                EXPECT_EQ(got->sampler_generation, rig.cache_copy().cache_generation) << where;
            }
        }
        // Checked after the last step, as the throttle works across steps.
        if (sequence.query_failed_reports >= 0) {
            EXPECT_EQ(static_cast<int>(rig.observed("query_failed").size()), sequence.query_failed_reports)
                << sequence.name;
        }
    }
}

TEST(TrafficSampler, QueryFailedObservationCarriesTheFailureSnapshot) {
    SamplerRig rig;
    rig.answer(TrafficTotals{1000, 500});
    ASSERT_TRUE(read_traffic_snapshot(rig.control));
    // Past the 2 s interval, so the next read asks the kernel again instead of using the cache.
    rig.time.advance(3s);
    rig.answer(std::string("decode clash api connections response failed: bad"));
    auto failed = read_traffic_snapshot(rig.control);
    ASSERT_TRUE(failed);
    const auto reports = rig.observed("query_failed");
    ASSERT_EQ(reports.size(), 1u);
    const TrafficObservation& o = reports[0];
    // The code is derived from the failure text, so the wording of the scripted error matters
    // here.
    EXPECT_EQ(o.code, "stats_response_decode_failed");
    EXPECT_EQ(o.sampler_generation, rig.cache_copy().cache_generation);
    // The failed query brought no totals; these are those of the sample taken 3 s earlier, whose
    // age is reported with them.
    EXPECT_EQ(o.down_total, 1000u);
    EXPECT_EQ(o.up_total, 500u);
    EXPECT_EQ(o.sample_age_ms, 3000u);
    EXPECT_EQ(o.retained_cache, true);
    // The first sample's rates were "initial" ones, kept as "retained".
    EXPECT_EQ(o.retained_rates, true);
    EXPECT_EQ(o.rate_state, "retained");
    EXPECT_FALSE(o.snapshot);

    // With nothing sampled before: no cache retained, rates unknown.
    TrafficSampleCache empty;
    const TrafficSnapshot zeroed = apply_traffic_query_failure(empty, "create stats client failed: x", rig.time);
    // The false says that no cache was retained, and 7 is an arbitrary generation that must come
    // through unchanged.
    const TrafficObservation first = build_query_failed_observation(zeroed, false, 7);
    EXPECT_EQ(first.code, "stats_client_failed");
    EXPECT_EQ(first.retained_cache, false);
    EXPECT_EQ(first.retained_rates, false);
    EXPECT_EQ(first.rate_state, "unknown");
    EXPECT_EQ(first.sample_age_ms, std::nullopt);
    EXPECT_EQ(first.sampler_generation, 7u);
}

// Calls the throttle directly on a bare cache to pin its edges: 4999 ms after a report the same
// text is held back, after 5000 ms it passes.
TEST(TrafficSampler, FailureReportThrottleBoundaries) {
    pyrrox::testing::FakeTime time;
    TrafficSampleCache cache;
    EXPECT_TRUE(should_report_traffic_failure(cache, "a", time));
    time.advance(4999ms);
    EXPECT_FALSE(should_report_traffic_failure(cache, "a", time));
    // A new text passes at once and restarts the interval, so the 5000 ms below count from this
    // report of "b", not from the first report of "a".
    EXPECT_TRUE(should_report_traffic_failure(cache, "b", time));
    time.advance(5000ms);
    EXPECT_TRUE(should_report_traffic_failure(cache, "b", time));
    // A report time the clock cannot reach yet cannot be measured: not reported.
    cache.last_reported_at = time.steady_now() + 1s;
    EXPECT_FALSE(should_report_traffic_failure(cache, "b", time));
}

TEST(TrafficSampler, SnapshotValueKeys) {
    pyrrox::testing::FakeTime time;
    const json::Value plain = default_traffic_snapshot(time).to_value();
    EXPECT_EQ(plain["source"], json::Value("none"));
    EXPECT_EQ(plain["sampledAt"], json::Value(timestamp::format_record_time(time.wall_now())));
    // failureReason is present as null when there is no failure, unlike the four keys below, which
    // are left out while they have no value.
    EXPECT_TRUE(plain["failureReason"].is_null());
    for (const char* key : {"downTotal", "upTotal", "downRate", "upRate"}) {
        EXPECT_EQ(plain.at(key).get<double>(), 0.0) << key;
    }
    for (const char* key : {"sampleAgeMs", "cacheReason", "rateState", "samplerGeneration"}) {
        EXPECT_FALSE(plain.contains(key)) << key;
    }
    TrafficSnapshot full = default_traffic_snapshot(time);
    // JSON has no number for infinity or NaN, so both must come out as null and not as invalid
    // text.
    full.down_rate = std::numeric_limits<double>::infinity();
    full.up_rate = std::nan("");
    // A double cannot hold this value exactly, so the check below shows that totals stay integers
    // on their way into JSON.
    full.down_total = std::numeric_limits<std::uint64_t>::max();
    full.failure_reason = "why";
    // Zero on purpose: the key must appear because the age is set, even though its value is 0.
    full.sample_age_ms = 0;
    full.cache_reason = "stats_query_failed";
    full.rate_state = "unknown";
    full.sampler_generation = 3;
    const json::Value value = full.to_value();
    EXPECT_TRUE(value["downRate"].is_null());
    EXPECT_TRUE(value["upRate"].is_null());
    EXPECT_EQ(value["downTotal"], json::Value(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(value["failureReason"], json::Value("why"));
    EXPECT_EQ(value["sampleAgeMs"], json::Value(std::uint64_t{0}));
    EXPECT_EQ(value["cacheReason"], json::Value("stats_query_failed"));
    EXPECT_EQ(value["rateState"], json::Value("unknown"));
    EXPECT_EQ(value["samplerGeneration"], json::Value(std::uint64_t{3}));
}

// Starts from a state that counts as settled off and changes one condition per case, so a failing
// case names the condition that is not being checked.
TEST(TrafficSampler, RuntimeSettledOffOnlyWhenEveryConditionHolds) {
    runtime_state::PersistedRuntimeState off;
    off.intent_revision = 4;
    off.applied_intent_revision = 4;
    off.runtime_status = runtime_state::RuntimeStatus::Off;
    off.session_active = false;
    off.desired_running = false;
    EXPECT_TRUE(runtime_settled_off(off));
    struct SettledCase {
        const char* name;
        std::function<void(runtime_state::PersistedRuntimeState&)> change;
    };
    // The case "revision 0" sets both revisions to 0 so that they still match, and the zero alone
    // must refuse it. "not applied" leaves the intent at 4 and the applied revision at 3.
    const std::vector<SettledCase> cases = {
        {"revision 0", [](auto& s) { s.intent_revision = s.applied_intent_revision = 0; }},
        {"not applied", [](auto& s) { s.applied_intent_revision = 3; }},
        {"disconnecting", [](auto& s) { s.runtime_status = runtime_state::RuntimeStatus::Disconnecting; }},
        {"error", [](auto& s) { s.runtime_status = runtime_state::RuntimeStatus::Error; }},
        {"session active", [](auto& s) { s.session_active = true; }},
        {"desired running", [](auto& s) { s.desired_running = true; }},
    };
    for (const SettledCase& c : cases) {
        // A fresh copy for each case keeps one change from hiding the next.
        runtime_state::PersistedRuntimeState s = off;
        c.change(s);
        EXPECT_FALSE(runtime_settled_off(s)) << c.name;
    }
    // The argument is a result that may hold an error, so a failed state read goes through the
    // same function and counts as not settled.
    EXPECT_FALSE(runtime_settled_off(fail("runtime state lock timeout (10s)"))) << "an unreadable state samples on";
}

TEST(TrafficSampler, GenerationStartsStopsAndSaturates) {
    SamplerRig rig;
    // Both locks are declared after the rig and so are released before its destructor, which takes
    // them again.
    std::lock_guard operation(rig.control->operation_mutex);
    auto cache = rig.control->cache_mutex.lock();
    ASSERT_TRUE(cache);
    const std::uint64_t first = spawn_stats_sampler(rig.control, rig.control->cache);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(spawn_stats_sampler(rig.control, rig.control->cache), 1u) << "a running sampler is kept";
    stop_stats_sampler(*rig.control, rig.control->cache);
    // Stopping raises the generation as well, from 1 to 2, so a thread still running for
    // generation 1 can tell that it is outdated. The cache takes the new number in the same call.
    EXPECT_EQ(read_sampler_generation(*rig.control), 2u);
    EXPECT_EQ(rig.control->cache.cache_generation, 2u);
    EXPECT_FALSE(rig.control->running);
    EXPECT_FALSE(rig.control->thread_slot);

    // One below the maximum: the spawn reaches the maximum and the stop must stay there. Wrapping
    // round would give 0, the value that a broken generation lock reads as.
    rig.control->generation = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(spawn_stats_sampler(rig.control, rig.control->cache), std::numeric_limits<std::uint64_t>::max());
    stop_stats_sampler(*rig.control, rig.control->cache);
    EXPECT_EQ(read_sampler_generation(*rig.control), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(rig.control->cache.cache_generation, std::numeric_limits<std::uint64_t>::max());

    break_traffic_lock(rig.control->generation_mutex);
    EXPECT_EQ(read_sampler_generation(*rig.control), 0u) << "a broken generation lock reads 0";
}

// A refused thread must not cost the reader its sample, and must not leave running set, or later
// reads would take the sampler for alive and not start another.
TEST(TrafficSampler, FailedThreadStartIsReportedAndRetried) {
    SamplerRig rig;
    rig.thread_start_fails = true;
    rig.answer(TrafficTotals{10, 20});
    auto read = read_traffic_snapshot(rig.control);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rate_state, "initial") << "the read samples without a sampler";
    EXPECT_FALSE(rig.control->running);
    auto failures = rig.observed("sampler_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, "worker_spawn_failed");
    // The refused start has already used up generation 1, which is why the retry below gets 2.
    EXPECT_EQ(failures[0].sampler_generation, 1u);
    EXPECT_FALSE(failures[0].down_total);

    rig.thread_start_fails = false;
    // Still within the 2 s interval, so this read uses the cache and needs no scripted answer. It
    // shows that the sampler is started by a cached read too.
    rig.time.advance(500ms);
    ASSERT_TRUE(read_traffic_snapshot(rig.control));
    EXPECT_TRUE(rig.control->running);
    EXPECT_EQ(read_sampler_generation(*rig.control), 2u) << "the next read starts the sampler anew";
}

TEST(TrafficSampler, BrokenLocksFailTheReadAndEndTheSampler) {
    {
        SamplerRig rig;
        start_traffic_sampling(rig.control);
        const std::uint64_t generation = read_sampler_generation(*rig.control);
        break_traffic_lock(rig.control->cache_mutex);
        auto read = read_traffic_snapshot(rig.control);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "failed to lock traffic stats state");
        // Runs the whole sampler loop on the test's own thread. It returns because its step cannot
        // take the cache lock; it must report that once and clear running on its way out.
        run_stats_sampler(rig.control, generation);
        auto failures = rig.observed("sampler_failed");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].code, "stats_lock_failed");
        EXPECT_EQ(failures[0].sampler_generation, generation);
        EXPECT_FALSE(rig.control->running) << "an ending sampler of the current generation clears running";
        // The host's start and reset leave a broken cache alone.
        const std::uint64_t reset = reset_traffic_session(rig.control);
        // With the cache out of reach the reset changes nothing and returns the generation as it
        // stands.
        EXPECT_EQ(reset, generation);
        start_traffic_sampling(rig.control);
        EXPECT_EQ(read_sampler_generation(*rig.control), generation);
    }
    {
        SamplerRig rig;
        // The gate is broken in a new rig, since a broken cache lock would fail the read with the
        // other message.
        break_traffic_lock(rig.control->sample_gate);
        auto read = read_traffic_snapshot(rig.control);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "failed to lock traffic sample gate");
        auto step = run_stats_sampler_step(rig.control, read_sampler_generation(*rig.control));
        // A broken lock is an error of the step, unlike the plain false that an outdated sampler
        // gets.
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error(), "failed to lock traffic sample gate");
        EXPECT_EQ(classify_traffic_failure(step.error()), "stats_lock_failed");
    }
}

TEST(TrafficSampler, AnOlderGenerationCannotChangeTheCache) {
    SamplerRig rig;
    start_traffic_sampling(rig.control);
    const std::uint64_t old_generation = read_sampler_generation(*rig.control);
    (void)reset_traffic_session(rig.control);
    start_traffic_sampling(rig.control);
    // Makes sure the case is real: with equal generations the step below would be the current
    // sampler's.
    ASSERT_NE(read_sampler_generation(*rig.control), old_generation);
    // Queued but to be left alone by the outdated step. The read further down takes this same
    // answer, which is why the total number of queries is 1.
    rig.answer(TrafficTotals{5, 5});
    auto step = run_stats_sampler_step(rig.control, old_generation);
    ASSERT_TRUE(step);
    EXPECT_FALSE(*step);
    EXPECT_EQ(rig.queries, 0) << "an older sampler does not ask the kernel";
    EXPECT_FALSE(rig.cache_copy().last_snapshot);

    // A reset while a read's query is under way: its answer is not applied,
    // the read falls back to what the cache holds (nothing: the default).
    rig.during_query = [&] { (void)reset_traffic_session(rig.control); };
    auto read = read_traffic_snapshot(rig.control);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->source, "none");
    EXPECT_FALSE(read->rate_state);
    EXPECT_EQ(rig.queries, 1);
    EXPECT_FALSE(rig.cache_copy().last_snapshot) << "the answer of a reset session changed the cache";
    EXPECT_FALSE(rig.cache_copy().previous_totals);
}

// Fills the cache with a sample and a reported failure first, so that each field checked as empty
// had something in it to forget, apart from reset_pending.
TEST(TrafficSampler, HostResetForgetsTheSession) {
    SamplerRig rig;
    rig.answer(TrafficTotals{1000, 500});
    ASSERT_TRUE(read_traffic_snapshot(rig.control));
    rig.time.advance(3s);
    rig.answer(std::string(kRefused));
    ASSERT_TRUE(read_traffic_snapshot(rig.control));
    const std::uint64_t before = read_sampler_generation(*rig.control);
    const std::uint64_t after = reset_traffic_session(rig.control);
    EXPECT_EQ(after, before + 1);
    const TrafficSampleCache cache = rig.cache_copy();
    EXPECT_FALSE(cache.last_snapshot);
    EXPECT_FALSE(cache.previous_totals);
    EXPECT_FALSE(cache.last_reported_failure);
    EXPECT_FALSE(cache.reset_pending);
    EXPECT_EQ(cache.cache_generation, after);
    EXPECT_TRUE(rig.control->stop_requested);
    EXPECT_FALSE(rig.control->running);
    // The same failure right after the reset is reported again.
    rig.answer(std::string(kRefused));
    ASSERT_TRUE(read_traffic_snapshot(rig.control));
    EXPECT_EQ(rig.observed("query_failed").size(), 2u);
}

TEST(TrafficSampler, SamplerThreadWaitsInSlicesAndEndsOnStop) {
    SamplerRig rig;
    // Must be set before the start below, as start_thread looks at it when it is called.
    rig.run_threads = true;
    std::atomic<int> slices{0};
    rig.time.on_sleep = [&](std::chrono::nanoseconds) {
        // Stopped by the host in the middle of the second wait.
        if (slices.fetch_add(1) + 1 == 45) (void)reset_traffic_session(rig.control);
    };
    rig.answer(TrafficTotals{100, 100});
    rig.answer(TrafficTotals{300, 100});
    start_traffic_sampling(rig.control);
    ASSERT_TRUE(rig.control->wait_for_sampler_threads(10s));
    const auto sleeps = rig.time.sleeps();
    // Exactly 45 means that the stop is noticed before the next slice and not at the end of the
    // wait, which would take 80.
    EXPECT_EQ(sleeps.size(), 45u) << "the wait went on after the stop";
    for (auto slept : sleeps) EXPECT_EQ(slept, std::chrono::nanoseconds(50ms));
    EXPECT_EQ(rig.queries, 2) << "one query before each wait";
    EXPECT_FALSE(rig.control->running);
}

TEST(TrafficSampler, SamplerEndsWhenTheRuntimeSettlesOff) {
    SamplerRig rig;
    rig.run_threads = true;
    rig.answer(TrafficTotals{100, 100});
    // Set from the first slice on, but the sampler looks at it in its next step and not between
    // slices, so the wait still runs its full length. One scripted answer is enough, as that step
    // asks nothing.
    rig.time.on_sleep = [&](std::chrono::nanoseconds) { rig.settled_off = true; };
    start_traffic_sampling(rig.control);
    ASSERT_TRUE(rig.control->wait_for_sampler_threads(10s));
    EXPECT_FALSE(rig.control->running);
    EXPECT_TRUE(rig.control->stop_requested);
    EXPECT_EQ(rig.cache_copy().last_snapshot->rate_state, "stopped");
    EXPECT_EQ(rig.time.sleeps().size(), 40u) << "one whole wait of 2 s, then the settled-off step";
}

// Four readers and a live sampler thread share one rig, and the overlap counter in query_totals
// tells whether two of them were ever inside a query together.
TEST(TrafficSampler, ReadersAndTheSamplerNeverQueryTogether) {
    SamplerRig rig;
    rig.run_threads = true;
    // Scripted before any thread starts, in plenty for the queries that fall due. The totals rise
    // by 100 per answer.
    for (int i = 0; i < 4000; ++i) rig.answer(TrafficTotals{static_cast<std::uint64_t>(i) * 100, 0});
    // Gives up the processor in the middle of a query, which makes it likelier that another thread
    // gets there if nothing holds it back.
    rig.during_query = [] { std::this_thread::yield(); };
    std::atomic<int> read_failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            // At least 300 reads each, and on until more than ten queries ran, so
            // a starved sampler thread on a loaded machine cannot leave too few
            // queries for the overlap check to mean anything.
            auto queries_so_far = [&] {
                // The count is a plain int that other threads write, so it has to be read under
                // the lock.
                std::lock_guard lock(rig.mutex);
                return rig.queries;
            };
            // 4 readers with 300 reads of 7 ms each move the clock 8.4 s, about four sampling
            // intervals and too few for ten queries by themselves. The limit of 20000 ends the
            // loop if queries stay away.
            for (int i = 0; i < 300 || (i < 20000 && queries_so_far() <= 10); ++i) {
                if (!read_traffic_snapshot(rig.control)) read_failures.fetch_add(1);
                rig.time.advance(7ms);
            }
        });
    }
    // Joined before the reset, because a read still under way could start the sampler again after
    // it had been stopped.
    for (auto& reader : readers) reader.join();
    (void)reset_traffic_session(rig.control);
    ASSERT_TRUE(rig.control->wait_for_sampler_threads(10s));
    EXPECT_EQ(read_failures, 0);
    // The readers are joined and the sampler has ended by now, so the counters are final and need
    // no lock.
    EXPECT_EQ(rig.overlaps, 0) << "two kernel queries ran at once";
    EXPECT_GT(rig.queries, 10);
}

}  // namespace
}  // namespace pyrrox::traffic_stats
