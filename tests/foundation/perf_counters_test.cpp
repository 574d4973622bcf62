// The timed-operation counters: recording, clamping at 2^53 - 1, windows and
// their deltas, and the sequence word under contention.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/perf/counters.h"

namespace pyrrox::perf {
namespace {

using namespace std::chrono_literals;

// The highest value a counter may hold. kMax / 1000 is 9'007'199'254'740 with 991 left over, so
// that many seconds plus 991 ms lands exactly on the limit and one more millisecond passes it.
constexpr std::uint64_t kMax = 9'007'199'254'740'991;

// The order expected of the window deltas. std::string compares characters as unsigned bytes, so
// upper case sorts before lower case and no locale plays a part.
std::vector<std::string> names_in_byte_order() {
    std::vector<std::string> names(kCounterSlotNames.begin(), kCounterSlotNames.end());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PerfCounters, SlotTableHasFortyThreeDistinctNamesInItsFixedOrder) {
    std::set<std::string_view> distinct(kCounterSlotNames.begin(), kCounterSlotNames.end());
    EXPECT_EQ(distinct.size(), 43u);
    EXPECT_EQ(counter_slot_name(CounterSlot::NetworkSnapshotCapture), "network.snapshot.capture");
    EXPECT_EQ(counter_slot_name(CounterSlot::SealedStoreDpapiUnprotect), "sealedStore.dpapi.unprotect");
    EXPECT_EQ(counter_slot_name(CounterSlot::WfpFilterEnumPage), "wfp.filterEnum.page");
    EXPECT_EQ(counter_slot_name(CounterSlot::LegacyFirewallSession), "legacyFirewall.session");
    EXPECT_EQ(counter_slot_name(CounterSlot::RouteInterfaceAliasLookup), "route.interfaceAlias.lookup");
    EXPECT_EQ(counter_slot_name(CounterSlot::RouteClear), "route.clear");
}

TEST(PerfCounters, ElapsedMillisecondsTruncateAndClampWithoutWrapping) {
    struct Case {
        Elapsed elapsed;
        std::uint64_t ms;
        bool clamped;
    };
    // Nanoseconds are cut down to whole milliseconds, not rounded: 2 s and 999'999'999 ns give 2 x
    // 1000 + 999 = 2999. The clamped flag tells a value that was cut to kMax from one that equals
    // it, as the fourth and fifth cases show.
    const Case cases[] = {
        {{0, 999'999}, 0, false},
        {{0, 1'000'000}, 1, false},
        {{2, 999'999'999}, 2999, false},
        {{kMax / 1000, 991'000'000}, kMax, false},  // exactly 2^53 - 1
        {{kMax / 1000, 992'000'000}, kMax, true},   // 2^53
        {{kMax / 1000 + 1, 0}, kMax, true},
        {{UINT64_MAX, 999'999'999}, kMax, true},  // seconds x 1000 would wrap
    };
    for (const auto& c : cases) {
        Milliseconds ms = elapsed_milliseconds(c.elapsed);
        EXPECT_EQ(ms.value, c.ms) << c.elapsed.seconds << "s " << c.elapsed.nanoseconds << "ns";
        EXPECT_EQ(ms.clamped, c.clamped) << c.elapsed.seconds << "s " << c.elapsed.nanoseconds << "ns";
    }
    const MonotonicInstant t0 = monotonic_now();
    // An end before the start gives zero; taken as an unsigned number, -5 s would become a huge
    // duration.
    Elapsed backwards = elapsed_between(t0, t0 - 5s);
    EXPECT_EQ(backwards.seconds, 0u);
    EXPECT_EQ(backwards.nanoseconds, 0u);
    Elapsed forwards = elapsed_between(t0, t0 + 3s + 250ms);
    EXPECT_EQ(forwards.seconds, 3u);
    EXPECT_EQ(forwards.nanoseconds, 250'000'000u);
}

TEST(PerfCounters, EndingsCountOutcomesAndMilliseconds) {
    PerformanceCounterTable table;
    const auto slot = CounterSlot::RouteTableQuery;
    table.record_ending(slot, true, {0, 999'999});  // under a millisecond: counted, no time
    EXPECT_EQ(table.slot_values(slot), (CounterSlotValues{1, 1, 0, 0, 0, 0}));
    table.record_ending(slot, false, {2, 500'000'000});
    table.record_ending(slot, true, {1, 0});
    // The values are attempts, successes, errors, total, process maximum and window maximum.
    // Failures add their time too: 0 + 2500 + 1000 gives 3500, and the later 1000 ms leaves both
    // maxima at 2500.
    EXPECT_EQ(table.slot_values(slot), (CounterSlotValues{3, 2, 1, 3500, 2500, 2500}));
    EXPECT_FALSE(table.counter_overflow());
    // Other slots are untouched.
    EXPECT_EQ(table.slot_values(CounterSlot::RouteClear), CounterSlotValues{});
}

TEST(PerfCounters, TimersMeasureTheMonotonicClock) {
    PerformanceCounterTable table;
    // A timer whose start lies ahead of the clock records 0 ms.
    record_perf_counter_failure(PerformanceTimer{static_cast<std::uint32_t>(CounterSlot::WfpEngineOpen),
                                                 monotonic_now() + 1h, &table});
    EXPECT_EQ(table.slot_values(CounterSlot::WfpEngineOpen), (CounterSlotValues{1, 0, 1, 0, 0, 0}));

    PerformanceTimer timer = start_perf_timer(table, CounterSlot::WfpFilterDelete);
    timer.started -= 1200ms;  // as if the work had taken 1.2 s
    record_perf_counter_success(timer);
    CounterSlotValues v = table.slot_values(CounterSlot::WfpFilterDelete);
    EXPECT_EQ(v.attempts, 1u);
    EXPECT_EQ(v.successes, 1u);
    // The clock runs on between the shifted start and the ending, so only a lower bound is exact;
    // the wide upper one leaves room for a slow machine. With a single ending in the slot, maximum
    // and total are equal.
    EXPECT_GE(v.total_duration_ms, 1200u);
    EXPECT_LT(v.total_duration_ms, 60'000u);
    EXPECT_EQ(v.max_duration_ms, v.total_duration_ms);

    // The process-wide table is one table.
    PerformanceCounterTable& shared = performance_counter_table();
    EXPECT_EQ(&shared, &performance_counter_table());
    // Other code in the process may have used the shared table already, so the check compares with
    // the count read here instead of expecting 1.
    const std::uint64_t before = shared.slot_values(CounterSlot::StatsChildSpawn).errors;
    record_perf_counter_failure(start_perf_timer(CounterSlot::StatsChildSpawn));
    EXPECT_EQ(shared.slot_values(CounterSlot::StatsChildSpawn).errors, before + 1);
}

TEST(PerfCounters, SaturatedValuesClampAndSetTheOverflowFlag) {
    struct Case {
        const char* name;
        CounterSlotValues before;
        bool success;
        Elapsed elapsed;
        CounterSlotValues after;
    };
    // A full attempts count stops the whole recording, so the 9 s are dropped, while a full
    // successes or errors count stays put and attempts still go up. A full total does not hold
    // back the maxima: 7 ms over a maximum of 5 raises both to 7. In the fourth case kMax - 10 +
    // 20 would pass the limit and is cut to kMax.
    const Case cases[] = {
        {"attempts saturated: nothing else changes", {kMax, 5, 6, 7, 8, 0}, true, {9, 0}, {kMax, 5, 6, 7, 8, 0}},
        {"successes saturated", {3, kMax, 0, 0, 0, 0}, true, {0, 0}, {4, kMax, 0, 0, 0, 0}},
        {"errors saturated", {3, 0, kMax, 0, 0, 0}, false, {0, 0}, {4, 0, kMax, 0, 0, 0}},
        {"total reaches the limit", {1, 1, 0, kMax - 10, 20, 20}, true, {0, 20'000'000}, {2, 2, 0, kMax, 20, 20}},
        {"total already at the limit", {1, 1, 0, kMax, 5, 5}, true, {0, 7'000'000}, {2, 2, 0, kMax, 7, 7}},
        {"elapsed of 2^53 ms", {0, 0, 0, 0, 0, 0}, false, {kMax / 1000 + 1, 0}, {1, 0, 1, kMax, kMax, kMax}},
    };
    for (const auto& c : cases) {
        // A new table for each case, so an overflow flag set by one case cannot satisfy the check
        // of the next.
        PerformanceCounterTable table;
        // load_slot puts the values in directly; counting up to them with record_ending would take
        // about 2^53 calls.
        table.load_slot(CounterSlot::WfpPolicyClear, c.before);
        table.record_ending(CounterSlot::WfpPolicyClear, c.success, c.elapsed);
        EXPECT_EQ(table.slot_values(CounterSlot::WfpPolicyClear), c.after) << c.name;
        EXPECT_TRUE(table.counter_overflow()) << c.name;
    }
    // Reaching the limit exactly is not an overflow.
    PerformanceCounterTable table;
    // kMax - 1 + 1 and kMax - 3 + 3 both end at kMax with nothing cut off, so the flag stays down.
    table.load_slot(CounterSlot::WfpPolicyClear, {kMax - 1, kMax - 1, 0, kMax - 3, 3, 0});
    table.record_ending(CounterSlot::WfpPolicyClear, true, {0, 3'000'000});
    EXPECT_EQ(table.slot_values(CounterSlot::WfpPolicyClear), (CounterSlotValues{kMax, kMax, 0, kMax, 3, 3}));
    EXPECT_FALSE(table.counter_overflow());
}

TEST(PerfCounters, AWindowReportsWhatHappenedWithinIt) {
    PerformanceCounterTable table;
    table.record_ending(CounterSlot::RouteTableQuery, true, {4, 0});  // before the window
    EXPECT_EQ(table.window_id(), 0u);

    auto window = begin_counter_window(table);
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->id(), 1u);
    EXPECT_TRUE(table.window_active());
    // The window maximum starts again; the process maximum stays.
    EXPECT_EQ(table.slot_values(CounterSlot::RouteTableQuery), (CounterSlotValues{1, 1, 0, 4000, 4000, 0}));
    EXPECT_EQ(window->start_snapshot().window_id, 1u);
    EXPECT_EQ(window->start_snapshot().counters.size(), 43u);
    EXPECT_EQ(window->start_snapshot().window_max_duration_ms.size(), 43u);
    EXPECT_EQ(window->start_snapshot().counters.begin()->first, "baseNetwork.cache.write");

    table.record_ending(CounterSlot::RouteTableQuery, true, {0, 30'000'000});
    table.record_ending(CounterSlot::RouteTableQuery, false, {0, 50'000'000});
    table.record_ending(CounterSlot::BaseNetworkCacheWrite, true, {0, 2'000'000});

    // A second window is refused and the first is unaffected.
    auto second = begin_counter_window(table);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a performance counter measurement window is already active");
    EXPECT_TRUE(table.window_active());
    EXPECT_EQ(table.window_id(), 1u);

    auto result = end_counter_window(std::move(*window));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(table.window_active());
    EXPECT_FALSE(result->counter_overflow);
    std::vector<std::string> names;
    for (const auto& [name, delta] : result->deltas) names.push_back(name);
    EXPECT_EQ(names, names_in_byte_order());
    EXPECT_EQ(names.front(), "baseNetwork.cache.write");
    EXPECT_EQ(names.back(), "wfp.transaction.commit");
    // Finds a delta by its name. A missing name fails the test and yields an all-zero delta, so
    // the remaining checks can still run.
    auto delta_of = [&](std::string_view name) {
        for (const auto& [n, d] : result->deltas)
            if (n == name) return d;
        ADD_FAILURE() << "no delta for " << name;
        return CounterDelta{};
    };
    // 30 + 50 gives 80 ms, and the longest is 50. The 4000 ms from before the window is in neither
    // number, which is why the window needs a maximum of its own: a maximum cannot be had by
    // subtraction.
    EXPECT_EQ(delta_of("route.table.query"), (CounterDelta{2, 1, 1, 80, 50}));
    EXPECT_EQ(delta_of("baseNetwork.cache.write"), (CounterDelta{1, 1, 0, 2, 2}));
    EXPECT_EQ(delta_of("wfp.policy.finalize"), CounterDelta{});
}

TEST(PerfCounters, WindowIdsCountFromOneAndSkipZero) {
    PerformanceCounterTable table;
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
        auto window = begin_counter_window(table);
        ASSERT_TRUE(window) << window.error();
        EXPECT_EQ(window->id(), expected);
        // Each window has to end before the next round, because begin refuses while one is active.
        ASSERT_TRUE(end_counter_window(std::move(*window)));
    }
    EXPECT_EQ(next_window_id(0), 1u);
    EXPECT_EQ(next_window_id(41), 42u);
    // UINT64_MAX + 1 wraps to 0, the id of a table that has not had a window yet, so the count
    // goes on to 1 instead.
    EXPECT_EQ(next_window_id(UINT64_MAX), 1u);
}

TEST(PerfCounters, EndingAWindowFailsWhenItIsNoLongerTheActiveOne) {
    PerformanceCounterTable table;
    auto window = begin_counter_window(table);
    ASSERT_TRUE(window);
    CounterWindow husk = std::move(*window);
    // This first end releases the table; the repeated call below must be refused, not give a
    // second result.
    ASSERT_TRUE(end_counter_window(std::move(husk)));
    // The moved-from window still names the table and the id, but the window is over.
    auto again = end_counter_window(std::move(husk));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "performance counter measurement window is no longer active");

    // A window that was ended while a later one runs is not that later one.
    auto first = begin_counter_window(table);
    ASSERT_TRUE(first);
    CounterWindow stale = std::move(*first);
    ASSERT_TRUE(end_counter_window(std::move(stale)));
    auto later = begin_counter_window(table);
    ASSERT_TRUE(later);
    // The table is active here, so an active flag alone would let this call through. The stale
    // window holds id 2 and the running one id 3, and that difference gets it refused.
    auto wrong = end_counter_window(std::move(stale));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "performance counter measurement window is no longer active");
    EXPECT_TRUE(table.window_active());  // the later window is untouched
    EXPECT_TRUE(end_counter_window(std::move(*later)));
}

TEST(PerfCounters, ACounterMovingBackwardsFailsTheWindowAndReleasesIt) {
    PerformanceCounterTable table;
    table.load_slot(CounterSlot::RuntimeStateLoad, {10, 10, 0, 100, 10, 0});
    auto window = begin_counter_window(table);
    ASSERT_TRUE(window);
    // Attempts fall from 10 to 9. Subtracted as unsigned numbers that would give 2^64 - 1, so the
    // end reports an error that names the slot.
    table.load_slot(CounterSlot::RuntimeStateLoad, {9, 9, 0, 100, 10, 0});
    auto result = end_counter_window(std::move(*window));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "performance counter 'runtimeState.load' moved backwards within a window");
    EXPECT_FALSE(table.window_active());
    // The failed end must still free the table, or no later window could begin.
    EXPECT_TRUE(begin_counter_window(table));
}

TEST(PerfCounters, ConcurrentRecordersAndSnapshotsLoseNothing) {
    PerformanceCounterTable table;
    auto window = begin_counter_window(table);
    ASSERT_TRUE(window);
    constexpr int kThreads = 6, kEndings = 20'000;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // Under the word the fields of a slot always agree with each other.
            CounterSnapshot s = table.snapshot();
            const SlotCounters& c = s.counters.at("wfp.filter.delete");
            // Each ending adds one attempt, one outcome and 1 ms, so both equalities hold between
            // recordings; a snapshot taken halfway through one would break them. A failed ASSERT
            // leaves only this lambda, and the thread can still be joined.
            ASSERT_EQ(c.attempts, c.successes + c.errors);
            ASSERT_EQ(c.total_duration_ms, c.attempts);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            // One ending in three is a failure, and adding t shifts the pattern so that the
            // threads do not all fail on the same i.
            for (int i = 0; i < kEndings; ++i)
                table.record_ending(CounterSlot::WfpFilterDelete, (i + t) % 3 != 0, {0, 1'000'000});
        });
    }
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    auto result = end_counter_window(std::move(*window));
    ASSERT_TRUE(result) << result.error();
    for (const auto& [name, d] : result->deltas) {
        if (name != "wfp.filter.delete") continue;
        // 6 x 20'000 = 120'000; an update lost between two threads would leave the count short.
        EXPECT_EQ(d.attempts, std::uint64_t{kThreads} * kEndings);
        EXPECT_EQ(d.successes + d.errors, d.attempts);
        EXPECT_EQ(d.total_duration_ms, d.attempts);
        EXPECT_EQ(d.max_duration_ms, 1u);
    }

    // Of many windows begun at once, exactly one wins.
    std::atomic<int> won{0};
    std::vector<std::thread> openers;
    // One element for each thread, made beforehand, so the threads write to different places and
    // need no lock. The winning window stays here past the check, so the count does not rest on
    // what destroying a window does.
    std::vector<std::optional<CounterWindow>> windows(8);
    for (int t = 0; t < 8; ++t) {
        openers.emplace_back([&, t] {
            auto w = begin_counter_window(table);
            if (w) {
                ++won;
                windows[static_cast<std::size_t>(t)] = std::move(*w);
            }
        });
    }
    for (auto& o : openers) o.join();
    EXPECT_EQ(won.load(), 1);
}

}  // namespace
}  // namespace pyrrox::perf
