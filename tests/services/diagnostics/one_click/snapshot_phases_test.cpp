/*
 * Runs the before phase and the final phase against doubles of the collectors and compares the
 * slots of the result with the exact JSON records expected there. A double's record repeats
 * arguments it was called with, such as the label or the time limit, so one comparison checks both
 * the call and the slot its answer landed in. Most before tests go through one helper that moves a
 * fake clock and derives the budget left, while the final tests hand over the remaining time
 * directly. Panics and refused thread starts are set on the doubles ahead of the phase and must
 * cost no slot but their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/before_final_snapshots.h"
#include "services/diagnostics/one_click/phase_collector_doubles.h"
#include "services/diagnostics/one_click/snapshot_skips.h"

namespace pyrrox::one_click {
namespace snapshot_phases_test {

using namespace std::chrono_literals;
using json::Value;
using runtime_state::IpStrategy;
using testing_support::CollectorDoubles;

// Only the requested strategy is set. The skip expected for Auto further down shows what the
// defaults amount to: effective ipv4 and an IPv6 egress that is not known. Ipv6 is the default
// argument because a request for Auto would turn the IPv6 probe into a skip.
DiagnosticBaseline off_baseline(IpStrategy requested = IpStrategy::Ipv6) {
    DiagnosticBaseline baseline;
    baseline.requested_ip_strategy = requested;
    return baseline;
}

// The record expected when an address probe really ran. `limit_ms` is the remaining time in
// milliseconds, so 12s must arrive as 12000. Neither phase probes through the local proxy, hence
// the fixed false.
Value egress(const char* label, bool ipv6_only, long long limit_ms) {
    return Value{{"from", "egress"}, {"label", label}, {"viaLocalProxy", false}, {"ipv6Only", ipv6_only},
                 {"limitMs", limit_ms}};
}

// A run that started 10 s ago with a 30 s budget: 20 s remain.
BeforeSnapshots before(CollectorDoubles& doubles, const DiagnosticBaseline& baseline,
                       std::chrono::nanoseconds budget = 30s) {
    // The start passed below equals the clock's reading before this advance, so the phase finds 10
    // s gone: a budget of 30 s leaves 20000 ms, one of 10 s leaves 0.
    doubles.time.advance(10s);
    return collect_before_snapshots(doubles.collectors(), doubles.time.steady_now() - 10s, budget, baseline);
}

// Only the two address probes and the proxy collector are handed a limit; the records of runtime,
// system, traffic and dns carry none.
TEST(BeforeSnapshotPhaseTest, OffWithBudgetTakesEveryCollectorOnTheBudgetLeft) {
    CollectorDoubles doubles;
    BeforeSnapshots values = before(doubles, off_baseline());
    // The parentheses around the value are needed: the preprocessor does not group by braces, so
    // the commas inside would split the macro's arguments.
    EXPECT_EQ(values.runtime, (Value{{"from", "runtime"}, {"label", "before"}}));
    EXPECT_EQ(values.system, (Value{{"from", "system"}, {"label", "before"}}));
    EXPECT_EQ(values.public_ip, egress("before-direct", false, 20000));
    EXPECT_EQ(values.public_ipv6, egress("before-ipv6-direct", true, 20000));
    EXPECT_EQ(values.traffic, (Value{{"from", "traffic"}}));
    EXPECT_EQ(values.dns, (Value{{"from", "dns"}}));
    EXPECT_EQ(values.proxy, (Value{{"from", "proxy"}, {"limitMs", 20000}}));
}

// IPv6 is requested and 20 s are left, so the running session is the only thing that can hold the
// two probes back.
TEST(BeforeSnapshotPhaseTest, ASessionAtTheStartSendsNoAddressProbe) {
    CollectorDoubles doubles;
    DiagnosticBaseline baseline = off_baseline();
    baseline.session_active = true;
    BeforeSnapshots values = before(doubles, baseline);
    EXPECT_EQ(values.public_ip, build_reused_session_probe_skip("before-direct", false));
    EXPECT_EQ(values.public_ipv6, build_reused_session_probe_skip("before-ipv6-direct", true));
    // The records alone would not prove this: a phase that probed and then replaced the answer
    // with a skip would pass the comparisons above.
    EXPECT_FALSE(doubles.was_called("egress:before-direct"));
    EXPECT_FALSE(doubles.was_called("egress:before-ipv6-direct"));
}

// Two rules meet in one run. Auto with effective ipv4 and unknown egress wants no IPv6 probe, and
// 10 s of budget less 10 s gone leaves nothing for the proxy. The IPv6 slot must name the strategy
// as its reason although the budget is spent too.
TEST(BeforeSnapshotPhaseTest, StrategiesWithoutIpv6AndASpentBudgetLeaveTheirSkips) {
    CollectorDoubles doubles;
    BeforeSnapshots values = before(doubles, off_baseline(IpStrategy::Auto), 10s);
    EXPECT_EQ(values.public_ipv6,
              (Value{{"label", "before-ipv6-direct"}, {"status", "skipped"},
                     {"reason", "ipv4_strategy_without_ipv6_egress"}, {"probeAttempted", false}, {"skipped", true},
                     {"ipv6Only", true}, {"requestedIpStrategy", "auto"}, {"effectiveIpStrategy", "ipv4"},
                     {"ipv6EgressAvailable", nullptr}}));
    EXPECT_EQ(values.proxy, build_budget_exhausted_skip());
    EXPECT_FALSE(doubles.was_called("proxy"));
    // The address probe still runs and is handed the budget left, none.
    EXPECT_EQ(values.public_ip, egress("before-direct", false, 0));
}

// The cases start from the result of an undisturbed run and replace only the slots that should
// suffer, so comparing all seven slots also proves that the rest kept their answers. The
// replacements differ by slot: runtime reports under `snapshotError`, the others under `error`,
// traffic and dns have no label, and proxy is plain null.
TEST(BeforeSnapshotPhaseTest, APanicOrARefusedThreadLeavesOnlyItsSlotInItsPanicForm) {
    const Value runtime_panic{{"label", "before"}, {"snapshotError", "before runtime snapshot thread panicked"}};
    const Value system_panic{{"label", "before"}, {"error", "system snapshot thread panicked"}};
    const Value ipv4_panic{{"label", "before-direct"}, {"status", "error"}, {"error", "public ip snapshot thread panicked"}};
    const Value ipv6_panic{
        {"label", "before-ipv6-direct"}, {"status", "error"}, {"error", "public ipv6 snapshot thread panicked"}};
    const Value traffic_panic{{"error", "traffic snapshot thread panicked"}};
    const Value dns_panic{{"error", "dns debug snapshot thread panicked"}};
    struct Case {
        const char* what;
        std::set<std::string> panicking;
        // Counted from 0, so runtime is start 0 and proxy, the last of the seven, is start 6.
        int refused_start;  // -1: none; the starts run in the slots' order
        BeforeSnapshots expected;
    };
    CollectorDoubles plain;
    // Taken with the same baseline and budget as the runs in the loop; otherwise the 20000 ms
    // limits in its records would not match theirs.
    const BeforeSnapshots all = before(plain, off_baseline());
    auto with = [&](auto change) {
        BeforeSnapshots values = all;
        change(values);
        return values;
    };
    const std::vector<Case> cases = {
        {"runtime", {"runtime"}, -1, with([&](BeforeSnapshots& v) { v.runtime = runtime_panic; })},
        {"system", {"system"}, -1, with([&](BeforeSnapshots& v) { v.system = system_panic; })},
        {"ipv4", {"egress:before-direct"}, -1, with([&](BeforeSnapshots& v) { v.public_ip = ipv4_panic; })},
        {"ipv6", {"egress:before-ipv6-direct"}, -1, with([&](BeforeSnapshots& v) { v.public_ipv6 = ipv6_panic; })},
        {"traffic and dns", {"traffic", "dns"}, -1, with([&](BeforeSnapshots& v) {
             v.traffic = traffic_panic;
             v.dns = dns_panic;
         })},
        {"proxy", {"proxy"}, -1, with([&](BeforeSnapshots& v) { v.proxy = nullptr; })},
        {"the runtime thread refused", {}, 0, with([&](BeforeSnapshots& v) { v.runtime = runtime_panic; })},
        {"the proxy thread refused", {}, 6, with([&](BeforeSnapshots& v) { v.proxy = nullptr; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New doubles for each case, so a panic or refusal set for one does not carry over into
        // the next.
        CollectorDoubles doubles;
        doubles.panicking = c.panicking;
        if (c.refused_start >= 0) doubles.refused_starts = {c.refused_start};
        BeforeSnapshots values = before(doubles, off_baseline());
        EXPECT_EQ(values.runtime, c.expected.runtime);
        EXPECT_EQ(values.system, c.expected.system);
        EXPECT_EQ(values.public_ip, c.expected.public_ip);
        EXPECT_EQ(values.public_ipv6, c.expected.public_ipv6);
        EXPECT_EQ(values.traffic, c.expected.traffic);
        EXPECT_EQ(values.dns, c.expected.dns);
        EXPECT_EQ(values.proxy, c.expected.proxy);
    }
}

// Every collector waits until all seven have started: collected one after
// another, the phase would never get past the first.
TEST(BeforeSnapshotPhaseTest, CollectorsRunAtOnce) {
    CollectorDoubles doubles;
    PhaseCollectors collectors = doubles.collectors();
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    // `inner` is captured by value because the parameter is gone once `together` returns. The
    // mutex, condition and counter belong to the test body and are shared by reference among the
    // wrappers.
    auto together = [&](auto inner) {
        return [&, inner](auto&&... args) {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            // A bound only for a broken phase, which then fails below.
            all_started.wait_for(lock, 30s, [&] { return started >= 7; });
            // Released before the wrapped collector runs, so the collectors do not queue up behind
            // this mutex. The wait above also gives it up, which lets the other threads count
            // themselves in.
            lock.unlock();
            return inner(args...);
        };
    };
    // The old collector is copied into the wrapper before the assignment takes place, so the
    // wrapper calls that copy and not itself.
    collectors.runtime_snapshot = together(collectors.runtime_snapshot);
    collectors.native_snapshot = together(collectors.native_snapshot);
    // This wrapper is entered twice, by the IPv4 and by the IPv6 probe, which is how six wrapped
    // collectors come to seven starts.
    collectors.public_egress = together(collectors.public_egress);
    collectors.traffic = together(collectors.traffic);
    collectors.dns_debug = together(collectors.dns_debug);
    collectors.proxy_diagnostics = together(collectors.proxy_diagnostics);
    // No session, IPv6 requested and the full budget left: a skipped slot would keep the count
    // below seven.
    collect_before_snapshots(collectors, doubles.time.steady_now(), 30s, off_baseline());
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 7);
}

// Without budget both address probes are skipped, and the budget is then the reason named even
// where IPv6 is wanted. The before phase differs: it still sends its IPv4 probe, with a limit of
// 0.
TEST(FinalSnapshotPhaseTest, BudgetAndIpv6DecideTheAddressProbes) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds remaining;
        bool ipv6_wanted;
        Value public_ip, public_ipv6;
    };
    // The baseline asks for Ipv4, yet the first row expects an IPv6 probe: the flag passed in
    // decides, and the baseline only supplies the strategy fields of the skip.
    const DiagnosticBaseline baseline = off_baseline(IpStrategy::Ipv4);
    const std::vector<Case> cases = {
        {"budget left, IPv6 wanted", 12s, true, egress("final-direct", false, 12000),
         egress("final-ipv6-direct", true, 12000)},
        {"budget left, no IPv6", 12s, false, egress("final-direct", false, 12000),
         build_ipv6_strategy_skip("final-ipv6-direct", baseline)},
        {"no budget, IPv6 wanted all the same", 0s, true, build_budget_exhausted_probe_skip("final-direct"),
         build_budget_exhausted_probe_skip("final-ipv6-direct")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectorDoubles doubles;
        FinalSnapshots values = collect_final_snapshots(doubles.collectors(), c.remaining, c.ipv6_wanted, baseline);
        // Runtime, system and settings are the same in each row, since a spent budget does not
        // hold them back.
        EXPECT_EQ(values.runtime, (Value{{"from", "runtime"}, {"label", "final"}}));
        EXPECT_EQ(values.system, (Value{{"from", "system"}, {"label", "final"}}));
        EXPECT_EQ(values.public_ip, c.public_ip);
        EXPECT_EQ(values.public_ipv6, c.public_ipv6);
        EXPECT_EQ(values.settings, (Value{{"from", "settings"}, {"revision", 3}}));
    }
}

TEST(FinalSnapshotPhaseTest, PanicForms) {
    CollectorDoubles doubles;
    // A bare "egress" makes both address probes panic, where "egress:" with a label in the before
    // tests picks out one. The call below therefore needs time left and IPv6 wanted, or skips
    // would stand where the panic forms are expected.
    doubles.panicking = {"runtime", "system", "egress", "settings"};
    FinalSnapshots values = collect_final_snapshots(doubles.collectors(), 12s, true, off_baseline());
    EXPECT_EQ(values.runtime, (Value{{"label", "final"}, {"snapshotError", "final runtime snapshot thread panicked"}}));
    EXPECT_EQ(values.system, (Value{{"label", "final"}, {"error", "system snapshot thread panicked"}}));
    EXPECT_EQ(values.public_ip,
              (Value{{"label", "final-direct"}, {"status", "error"}, {"error", "public ip snapshot thread panicked"}}));
    EXPECT_EQ(values.public_ipv6, (Value{{"label", "final-ipv6-direct"},
                                         {"status", "error"},
                                         {"error", "public ipv6 snapshot thread panicked"}}));
    EXPECT_EQ(values.settings, nullptr);
}

}  // namespace snapshot_phases_test
}  // namespace pyrrox::one_click
