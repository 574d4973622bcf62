/*
 * Keeps a table of counts and durations per operation slot and measures what changed in it between
 * two moments. Ending a timer turns its elapsed time into clamped milliseconds and records them in
 * the table the timer points to, while holding the sequence word. Readers copy the raw values
 * under that same word and build the name-keyed maps after releasing it. A measurement window
 * claims the active flag, zeroes the window maxima and keeps a start snapshot; ending it takes a
 * second copy and subtracts. The overflow flag is never cleared here, so a window can report an
 * overflow from before it began.
 */
#include "foundation/perf/counters.h"

#include <algorithm>

#include "foundation/json/record.h"

namespace pyrrox::perf {
namespace {

// Tells the processor we are spinning, so a hyper-threaded sibling (or the
// holder of the word) gets the pipeline meanwhile.
inline void pause_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Relaxed accesses are enough for the fields: the word's acquire and release
// order them against every other holder.
inline std::uint64_t get(const std::atomic<std::uint64_t>& field) noexcept {
    return field.load(std::memory_order_relaxed);
}
inline void put(std::atomic<std::uint64_t>& field, std::uint64_t value) noexcept {
    field.store(value, std::memory_order_relaxed);
}

// Reads only its arguments and no table state, so callers run it after releasing the word. Values
// and names are paired by index, so both arrays must keep table order.
CounterSnapshot build_snapshot(std::uint64_t window_id, const std::array<CounterSlotValues, kCounterSlotCount>& values,
                               bool counter_overflow) {
    CounterSnapshot snapshot;
    snapshot.window_id = window_id;
    snapshot.counter_overflow = counter_overflow;
    for (std::size_t i = 0; i < kCounterSlotCount; ++i) {
        const CounterSlotValues& v = values[i];
        std::string name(kCounterSlotNames[i]);
        // This emplace copies the name because the next one moves it away; the two cannot swap
        // places as written.
        snapshot.counters.emplace(name, SlotCounters{v.attempts, v.successes, v.errors, v.total_duration_ms,
                                                     v.max_duration_ms});
        snapshot.window_max_duration_ms.emplace(std::move(name), v.window_max_duration_ms);
    }
    return snapshot;
}

}  // namespace

std::string counter_moved_backwards_text(std::string_view slot_name) {
    return "performance counter '" + std::string(slot_name) + "' moved backwards within a window";
}

// The steady clock never steps back, so adjusting the wall clock cannot distort a measured
// duration.
MonotonicInstant monotonic_now() { return std::chrono::steady_clock::now(); }

Elapsed elapsed_between(MonotonicInstant start, MonotonicInstant end) {
    // Past this check the difference is positive, so the casts to unsigned below cannot wrap. For
    // example, 2 500 000 000 ns becomes 2 seconds and 500 000 000 nanoseconds.
    if (end <= start) return {};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    return Elapsed{static_cast<std::uint64_t>(nanos / 1'000'000'000),
                   static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

Milliseconds elapsed_milliseconds(Elapsed elapsed) {
    // Checked before multiplying, so no step can wrap.
    if (elapsed.seconds > kMaxSafeInteger / 1000) return {kMaxSafeInteger, true};
    // The division truncates: anything under one millisecond becomes 0.
    std::uint64_t ms = elapsed.seconds * 1000 + elapsed.nanoseconds / 1'000'000;
    if (ms > kMaxSafeInteger) return {kMaxSafeInteger, true};
    return {ms, false};
}

// Returns the odd value now held, which the caller must hand to release_word. The lock is not
// reentrant: a holder that calls this again spins forever.
std::uint64_t PerformanceCounterTable::acquire_word() noexcept {
    for (;;) {
        std::uint64_t word = sequence_.load(std::memory_order_relaxed);
        // Waits with plain loads and tries the exchange only once the word looks free, which
        // spares the cache line from repeated writes while another thread holds it.
        while (word % 2 != 0) {
            pause_hint();
            word = sequence_.load(std::memory_order_relaxed);
        }
        // The word is even here, so success makes it odd, for example 6 to 7, and the release
        // stores 8. A lost race or a spurious failure of the weak form goes round the outer loop
        // and reloads.
        if (sequence_.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return word + 1;
    }
}

void PerformanceCounterTable::release_word(std::uint64_t held) noexcept {
    // A plain store is enough, since nobody else changes the word while it is odd. Its release
    // ordering publishes the holder's relaxed writes to the next acquirer.
    sequence_.store(held + 1, std::memory_order_release);
}

PerformanceCounterTable::RawValues PerformanceCounterTable::copy_values() const {
    RawValues values;
    for (std::size_t i = 0; i < kCounterSlotCount; ++i) {
        const Slot& s = slots_[i];
        values[i] = CounterSlotValues{get(s.attempts),          get(s.successes),       get(s.errors),
                                      get(s.total_duration_ms), get(s.max_duration_ms), get(s.window_max_duration_ms)};
    }
    return values;
}

PerformanceTimer PerformanceCounterTable::start_timer(CounterSlot slot) {
    // Takes no word and changes nothing in the table. The timer keeps a bare pointer, so the table
    // must outlive it.
    return PerformanceTimer{static_cast<std::uint32_t>(slot), monotonic_now(), this};
}

void PerformanceCounterTable::record_ending(CounterSlot slot, bool success, Elapsed elapsed) noexcept {
    const auto index = static_cast<std::uint32_t>(slot);
    // An out-of-range slot is dropped before the array is indexed and before the word is taken.
    if (index >= kCounterSlotCount) return;
    Slot& s = slots_[index];
    const Milliseconds ms = elapsed_milliseconds(elapsed);

    const std::uint64_t held = acquire_word();
    bool overflow = false;
    const std::uint64_t attempts = get(s.attempts);
    if (attempts >= kMaxSafeInteger) {
        // A saturated slot records nothing more; the flag tells the reader.
        counter_overflow_.store(true, std::memory_order_relaxed);
        // Each return after the acquire needs its own release; without it the next caller would
        // spin forever.
        release_word(held);
        return;
    }
    put(s.attempts, attempts + 1);

    std::atomic<std::uint64_t>& outcome = success ? s.successes : s.errors;
    const std::uint64_t outcomes = get(outcome);
    // A full outcome count sets the flag but does not stop the attempt or the durations from being
    // recorded.
    if (outcomes >= kMaxSafeInteger) overflow = true;
    else put(outcome, outcomes + 1);

    if (ms.clamped) overflow = true;
    // An operation that rounds down to 0 ms still counts as an attempt with an outcome; only the
    // duration fields are left alone.
    if (ms.value != 0) {
        const std::uint64_t total = get(s.total_duration_ms);
        if (total >= kMaxSafeInteger) {
            overflow = true;
        } else {
            std::uint64_t sum = total + ms.value;  // both at most 2^53 - 1: no wrap
            // Reaching the limit exactly is not an overflow. A total one below it plus 5 ms is
            // stored as the limit and flagged, and later nonzero durations then take the branch
            // above.
            if (sum > kMaxSafeInteger) {
                sum = kMaxSafeInteger;
                overflow = true;
            }
            put(s.total_duration_ms, sum);
        }
        // The maxima are updated even when the total is full. They stay within the limit because
        // the milliseconds were already clamped.
        if (ms.value > get(s.max_duration_ms)) put(s.max_duration_ms, ms.value);
        if (ms.value > get(s.window_max_duration_ms)) put(s.window_max_duration_ms, ms.value);
    }
    if (overflow) counter_overflow_.store(true, std::memory_order_relaxed);
    release_word(held);
}

CounterSnapshot PerformanceCounterTable::snapshot() {
    const std::uint64_t held = acquire_word();
    RawValues values = copy_values();
    const std::uint64_t id = window_id_.load(std::memory_order_relaxed);
    const bool overflow = counter_overflow_.load(std::memory_order_relaxed);
    release_word(held);
    // The maps are built after the word is released: allocation has no place
    // inside a spin lock.
    return build_snapshot(id, values, overflow);
}

CounterSlotValues PerformanceCounterTable::slot_values(CounterSlot slot) {
    const std::uint64_t held = acquire_word();
    const Slot& s = slots_[static_cast<std::uint32_t>(slot)];
    CounterSlotValues values{get(s.attempts),          get(s.successes),       get(s.errors),
                             get(s.total_duration_ms), get(s.max_duration_ms), get(s.window_max_duration_ms)};
    release_word(held);
    return values;
}

std::uint64_t PerformanceCounterTable::window_id() {
    const std::uint64_t held = acquire_word();
    const std::uint64_t id = window_id_.load(std::memory_order_relaxed);
    release_word(held);
    return id;
}

// Stores the values as given and leaves the overflow flag alone. Lowering a count or the total
// below an open window's start values makes ending that window fail as moved backwards.
void PerformanceCounterTable::load_slot(CounterSlot slot, const CounterSlotValues& values) {
    const std::uint64_t held = acquire_word();
    Slot& s = slots_[static_cast<std::uint32_t>(slot)];
    put(s.attempts, values.attempts);
    put(s.successes, values.successes);
    put(s.errors, values.errors);
    put(s.total_duration_ms, values.total_duration_ms);
    put(s.max_duration_ms, values.max_duration_ms);
    put(s.window_max_duration_ms, values.window_max_duration_ms);
    release_word(held);
}

PerformanceCounterTable& performance_counter_table() {
    static PerformanceCounterTable table;  // constructed once, even under concurrent first use
    return table;
}

PerformanceTimer start_perf_timer(CounterSlot slot) { return performance_counter_table().start_timer(slot); }

PerformanceTimer start_perf_timer(PerformanceCounterTable& table, CounterSlot slot) { return table.start_timer(slot); }

namespace {

void end_timer(const PerformanceTimer& timer, bool success) noexcept {
    // A default-constructed timer has no table and records nothing. Timers are not marked as
    // ended, so ending the same one twice counts two attempts.
    if (timer.table == nullptr || timer.slot >= kCounterSlotCount) return;
    // The clock is read before the word is taken, so waiting for the word is
    // not counted as the operation's time.
    const Elapsed elapsed = elapsed_between(timer.started, monotonic_now());
    timer.table->record_ending(static_cast<CounterSlot>(timer.slot), success, elapsed);
}

}  // namespace

void record_perf_counter_success(const PerformanceTimer& timer) noexcept { end_timer(timer, true); }
void record_perf_counter_failure(const PerformanceTimer& timer) noexcept { end_timer(timer, false); }

Result<CounterWindow> begin_counter_window(PerformanceCounterTable& table) {
    // Claimed outside the word, so two windows can never both begin.
    bool expected = false;
    if (!table.window_active_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return fail(std::string(kWindowAlreadyActive));

    const std::uint64_t held = table.acquire_word();
    // Zeroing the maxima, advancing the id and copying the values share one hold of the word, so
    // each recording falls wholly before or wholly after the window's start.
    for (auto& slot : table.slots_) put(slot.window_max_duration_ms, 0);
    const std::uint64_t id = next_window_id(table.window_id_.load(std::memory_order_relaxed));
    table.window_id_.store(id, std::memory_order_relaxed);
    auto values = table.copy_values();
    const bool overflow = table.counter_overflow_.load(std::memory_order_relaxed);
    table.release_word(held);
    return CounterWindow(id, &table, build_snapshot(id, values, overflow));
}

Result<CounterWindowResult> end_counter_window(CounterWindow window) {
    PerformanceCounterTable* table = window.table_;
    if (table == nullptr) return fail(std::string(kWindowNoLongerActive));

    std::uint64_t held = table->acquire_word();
    // The flag alone would accept a stale window while a newer one is open: with window 2 running,
    // window 1 is refused because the ids differ.
    if (!table->window_active_.load(std::memory_order_relaxed) ||
        table->window_id_.load(std::memory_order_relaxed) != window.id_) {
        table->release_word(held);
        return fail(std::string(kWindowNoLongerActive));
    }
    auto values = table->copy_values();
    const bool overflow = table->counter_overflow_.load(std::memory_order_relaxed);
    // Cleared only after the copy and before the release. A new window may claim the flag at once,
    // but it must wait for the word before zeroing the maxima, so the copy above still holds this
    // window's.
    table->window_active_.store(false, std::memory_order_release);
    table->release_word(held);
    const CounterSnapshot end = build_snapshot(window.id_, values, overflow);
    const CounterSnapshot& start = window.start_;

    // Whatever goes wrong below, this window must not stay marked active.
    auto fail_window = [&](std::string text) -> Result<CounterWindowResult> {
        const std::uint64_t h = table->acquire_word();
        if (table->window_active_.load(std::memory_order_relaxed) &&
            table->window_id_.load(std::memory_order_relaxed) == window.id_)
            table->window_active_.store(false, std::memory_order_release);
        table->release_word(h);
        return fail(std::move(text));
    };

    if (end.window_id != start.window_id) return fail_window(std::string(kSnapshotsOfDifferentWindows));

    CounterWindowResult result;
    result.counter_overflow = end.counter_overflow;
    result.deltas.reserve(kCounterSlotCount);
    for (std::string_view name : kCounterSlotNames) {
        // A name absent from a snapshot reads as all zeros.
        auto find = [&](const CounterSnapshot& snapshot) {
            auto at = snapshot.counters.find(name);
            return at == snapshot.counters.end() ? SlotCounters{} : at->second;
        };
        const SlotCounters before = find(start);
        const SlotCounters after = find(end);
        // Recording only raises these sums. Without this check the unsigned subtraction below
        // would wrap: 3 minus 5 would become a huge count.
        if (after.attempts < before.attempts || after.successes < before.successes || after.errors < before.errors ||
            after.total_duration_ms < before.total_duration_ms)
            return fail_window(counter_moved_backwards_text(name));
        auto window_max = end.window_max_duration_ms.find(name);
        // Attempts going from 10 to 13 give a delta of 3. The maximum is not subtracted; it comes
        // from the window map, since the slot's overall maximum may predate the window.
        result.deltas.emplace_back(
            std::string(name),
            CounterDelta{after.attempts - before.attempts, after.successes - before.successes,
                         after.errors - before.errors, after.total_duration_ms - before.total_duration_ms,
                         window_max == end.window_max_duration_ms.end() ? 0 : window_max->second});
    }
    // Table order is not name order: the network names come first in the table, but
    // baseNetwork.cache.write sorts ahead of them.
    std::sort(result.deltas.begin(), result.deltas.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return result;
}

const json::RecordSchema<CounterDelta>& CounterDelta::schema() {
    using S = CounterDelta;
    using json::field;
    constexpr auto R = json::Absence::Required;
    // Allocated once and never deleted, so the returned reference stays valid even during static
    // destruction.
    static const auto& s = *new json::RecordSchema<S>("CounterDelta", {
        field<&S::attempts, json::kind::U64>("attempts", R),
        field<&S::successes, json::kind::U64>("successes", R),
        field<&S::errors, json::kind::U64>("errors", R),
        field<&S::total_duration_ms, json::kind::U64>("totalDurationMs", R),
        field<&S::max_duration_ms, json::kind::U64>("maxDurationMs", R),
    });
    return s;
}

}  // namespace pyrrox::perf
