// The timed-operation counters: one process-wide table of 43 named slots that
// selected operations record into (attempts, outcomes, elapsed milliseconds),
// whether or not a performance capture is running, and the counter measurement
// windows a capture opens over it.
//
// Every value stays at or below 2^53 - 1, the largest integer a JSON reader
// represents exactly; a value that would pass it is clamped and the table's
// overflow flag is set for good. Recording never fails and never allocates:
// the timed operations include tight loops whose cost must not shift what they
// measure.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::json {
template <class R>
class RecordSchema;
}  // namespace pyrrox::json

namespace pyrrox::perf {

inline constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::size_t kCounterSlotCount = 43;

// The slots, in table order. Slots no operation records into still appear in
// every snapshot, with zeros.
enum class CounterSlot : std::uint32_t {
    NetworkSnapshotCapture = 0,
    NetworkDiagnosticSnapshotCapture = 1,
    RuntimeHostMarkerWrite = 2,
    RuntimeHostMarkerClear = 3,
    SealedStoreDpapiUnprotect = 4,
    RuntimeStateLoad = 5,
    StatsChildSpawn = 6,
    BaseNetworkCacheWrite = 7,
    WfpEngineOpen = 8,
    WfpTransactionBegin = 9,
    WfpTransactionCommit = 10,
    WfpTransactionAbort = 11,
    WfpFilterEnumCreate = 12,
    WfpFilterEnumPage = 13,
    WfpFilterAdd = 14,
    WfpFilterDelete = 15,
    WfpProviderGet = 16,
    WfpProviderAdd = 17,
    WfpProviderDelete = 18,
    WfpSublayerGet = 19,
    WfpSublayerAdd = 20,
    WfpSublayerDelete = 21,
    WfpAppIdLookup = 22,
    WfpInterfaceLuidLookup = 23,
    WfpServiceDescriptorBuild = 24,
    WfpPolicyApply = 25,
    WfpPolicyQuery = 26,
    WfpPolicyClear = 27,
    WfpPolicySync = 28,
    WfpPolicyFinalize = 29,
    LegacyFirewallSession = 30,
    LegacyFirewallRemove = 31,
    RouteTableQuery = 32,
    RouteEntryAdd = 33,
    RouteEntryDelete = 34,
    RouteUnicastAddressAdd = 35,
    RouteUnicastAddressDelete = 36,
    RouteUnicastAddressGet = 37,
    RouteInterfaceGet = 38,
    RouteInterfaceLuidLookup = 39,
    RouteInterfaceAliasLookup = 40,
    RoutePlanSync = 41,
    RouteClear = 42,
};

// The slot names, in table order. They are part of the fragment format.
inline constexpr std::array<std::string_view, kCounterSlotCount> kCounterSlotNames = {
    "network.snapshot.capture",
    "network.diagnosticSnapshot.capture",
    "runtimeHost.marker.write",
    "runtimeHost.marker.clear",
    "sealedStore.dpapi.unprotect",
    "runtimeState.load",
    "stats.child.spawn",
    "baseNetwork.cache.write",
    "wfp.engine.open",
    "wfp.transaction.begin",
    "wfp.transaction.commit",
    "wfp.transaction.abort",
    "wfp.filterEnum.create",
    "wfp.filterEnum.page",
    "wfp.filter.add",
    "wfp.filter.delete",
    "wfp.provider.get",
    "wfp.provider.add",
    "wfp.provider.delete",
    "wfp.sublayer.get",
    "wfp.sublayer.add",
    "wfp.sublayer.delete",
    "wfp.appId.lookup",
    "wfp.interfaceLuid.lookup",
    "wfp.serviceDescriptor.build",
    "wfp.policy.apply",
    "wfp.policy.query",
    "wfp.policy.clear",
    "wfp.policy.sync",
    "wfp.policy.finalize",
    "legacyFirewall.session",
    "legacyFirewall.remove",
    "route.table.query",
    "route.entry.add",
    "route.entry.delete",
    "route.unicastAddress.add",
    "route.unicastAddress.delete",
    "route.unicastAddress.get",
    "route.interface.get",
    "route.interfaceLuid.lookup",
    "route.interfaceAlias.lookup",
    "route.plan.sync",
    "route.clear",
};

constexpr std::string_view counter_slot_name(CounterSlot slot) {
    return kCounterSlotNames[static_cast<std::uint32_t>(slot)];
}

// Failure texts of the counter windows.
inline constexpr std::string_view kWindowAlreadyActive = "a performance counter measurement window is already active";
inline constexpr std::string_view kWindowNoLongerActive = "performance counter measurement window is no longer active";
inline constexpr std::string_view kSnapshotsOfDifferentWindows =
    "performance counter snapshots do not belong to the same window";
// "performance counter '<name>' moved backwards within a window"
std::string counter_moved_backwards_text(std::string_view slot_name);

using MonotonicInstant = std::chrono::steady_clock::time_point;
MonotonicInstant monotonic_now();

// An elapsed time as whole seconds and the nanoseconds beyond them. Wider than
// the monotonic clock's own duration type, so the millisecond conversion can
// be exercised at its limits.
struct Elapsed {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 1 000 000 000
};
// end - start; zero when the clock reads earlier than the start.
Elapsed elapsed_between(MonotonicInstant start, MonotonicInstant end);

// seconds x 1000 + nanoseconds / 1 000 000, clamped at 2^53 - 1.
struct Milliseconds {
    std::uint64_t value = 0;
    bool clamped = false;
};
Milliseconds elapsed_milliseconds(Elapsed elapsed);

// All six values of one slot.
struct CounterSlotValues {
    std::uint64_t attempts = 0;
    std::uint64_t successes = 0;
    std::uint64_t errors = 0;
    std::uint64_t total_duration_ms = 0;
    std::uint64_t max_duration_ms = 0;         // since the process started
    std::uint64_t window_max_duration_ms = 0;  // since the current window began
    bool operator==(const CounterSlotValues&) const = default;
};

// The five values a snapshot keeps per slot in its first map.
struct SlotCounters {
    std::uint64_t attempts = 0;
    std::uint64_t successes = 0;
    std::uint64_t errors = 0;
    std::uint64_t total_duration_ms = 0;
    std::uint64_t max_duration_ms = 0;
    bool operator==(const SlotCounters&) const = default;
};

// The table at one moment: both maps hold all 43 names, ordered by name.
struct CounterSnapshot {
    std::uint64_t window_id = 0;
    std::map<std::string, SlotCounters, std::less<>> counters;
    std::map<std::string, std::uint64_t, std::less<>> window_max_duration_ms;
    bool counter_overflow = false;
};

class PerformanceCounterTable;

// A started timer: a plain value with nothing to clean up. A timer that is
// never ended records nothing.
struct PerformanceTimer {
    std::uint32_t slot = 0;
    MonotonicInstant started{};
    PerformanceCounterTable* table = nullptr;
};

class CounterWindow;
struct CounterWindowResult;

class PerformanceCounterTable {
public:
    PerformanceCounterTable() = default;
    PerformanceCounterTable(const PerformanceCounterTable&) = delete;
    PerformanceCounterTable& operator=(const PerformanceCounterTable&) = delete;

    PerformanceTimer start_timer(CounterSlot slot);

    // Ends one timed operation of `slot` that took `elapsed`.
    void record_ending(CounterSlot slot, bool success, Elapsed elapsed) noexcept;

    // Readings, each taken under the sequence word.
    CounterSnapshot snapshot();
    CounterSlotValues slot_values(CounterSlot slot);
    bool counter_overflow() const { return counter_overflow_.load(std::memory_order_acquire); }
    bool window_active() const { return window_active_.load(std::memory_order_acquire); }
    std::uint64_t window_id();

    // Replaces one slot's values. For tests that need a slot in a state no run
    // reaches in reasonable time (a count at the clamp limit).
    void load_slot(CounterSlot slot, const CounterSlotValues& values);

private:
    friend Result<CounterWindow> begin_counter_window(PerformanceCounterTable& table);
    friend Result<CounterWindowResult> end_counter_window(CounterWindow window);

    struct Slot {
        std::atomic<std::uint64_t> attempts{0};
        std::atomic<std::uint64_t> successes{0};
        std::atomic<std::uint64_t> errors{0};
        std::atomic<std::uint64_t> total_duration_ms{0};
        std::atomic<std::uint64_t> max_duration_ms{0};
        std::atomic<std::uint64_t> window_max_duration_ms{0};
    };
    using RawValues = std::array<CounterSlotValues, kCounterSlotCount>;

    // The sequence word as a spin lock: even when free, odd while held.
    std::uint64_t acquire_word() noexcept;
    void release_word(std::uint64_t held) noexcept;
    RawValues copy_values() const;  // the word held by the caller

    std::array<Slot, kCounterSlotCount> slots_{};
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> window_id_{0};
    std::atomic<bool> counter_overflow_{false};
    std::atomic<bool> window_active_{false};
};

// The process-wide table, created (zero-filled) on first use and kept until the
// process ends.
PerformanceCounterTable& performance_counter_table();

// Starts a timer on the process-wide table (or the given one) just before the
// timed work.
PerformanceTimer start_perf_timer(CounterSlot slot);
PerformanceTimer start_perf_timer(PerformanceCounterTable& table, CounterSlot slot);
// End the timer as a success or a failure. They cannot fail.
void record_perf_counter_success(const PerformanceTimer& timer) noexcept;
void record_perf_counter_failure(const PerformanceTimer& timer) noexcept;

// An open counter measurement window. Ending it consumes it.
class CounterWindow {
public:
    CounterWindow(CounterWindow&&) = default;
    CounterWindow& operator=(CounterWindow&&) = default;
    CounterWindow(const CounterWindow&) = delete;
    CounterWindow& operator=(const CounterWindow&) = delete;

    std::uint64_t id() const { return id_; }
    const CounterSnapshot& start_snapshot() const { return start_; }

private:
    friend Result<CounterWindow> begin_counter_window(PerformanceCounterTable& table);
    friend Result<CounterWindowResult> end_counter_window(CounterWindow window);
    CounterWindow(std::uint64_t id, PerformanceCounterTable* table, CounterSnapshot start)
        : id_(id), table_(table), start_(std::move(start)) {}

    std::uint64_t id_ = 0;
    PerformanceCounterTable* table_ = nullptr;
    CounterSnapshot start_;
};

// Per slot: end minus start of the four sums, and the largest single elapsed
// time within the window.
struct CounterDelta {
    std::uint64_t attempts = 0;
    std::uint64_t successes = 0;
    std::uint64_t errors = 0;
    std::uint64_t total_duration_ms = 0;
    std::uint64_t max_duration_ms = 0;
    bool operator==(const CounterDelta&) const = default;
    static const json::RecordSchema<CounterDelta>& schema();
};

struct CounterWindowResult {
    std::vector<std::pair<std::string, CounterDelta>> deltas;  // all 43, ordered by name
    bool counter_overflow = false;                             // of the end snapshot
};

// The id after `id`: ids count up from 1 and skip 0 when they wrap.
constexpr std::uint64_t next_window_id(std::uint64_t id) { return id == UINT64_MAX ? 1 : id + 1; }

Result<CounterWindow> begin_counter_window(PerformanceCounterTable& table);
Result<CounterWindowResult> end_counter_window(CounterWindow window);

}  // namespace pyrrox::perf
