#include "services/diagnostics/one_click/before_final_snapshots.h"

#include <optional>
#include <string>

#include "services/diagnostics/assembly/diagnostic_budget.h"
#include "services/diagnostics/one_click/snapshot_skips.h"

namespace pyrrox::one_click {

namespace {

using Slot = PhaseThreads::Slot;

json::Value runtime_panic(const std::string& label) {
    return json::Value{{"label", label}, {"snapshotError", label + " runtime snapshot thread panicked"}};
}
json::Value system_panic(const std::string& label) {
    return json::Value{{"label", label}, {"error", "system snapshot thread panicked"}};
}
json::Value ipv4_panic(const std::string& label) {
    return json::Value{{"label", label}, {"status", "error"}, {"error", "public ip snapshot thread panicked"}};
}
json::Value ipv6_panic(const std::string& label) {
    return json::Value{{"label", label}, {"status", "error"}, {"error", "public ipv6 snapshot thread panicked"}};
}

}  // namespace

BeforeSnapshots collect_before_snapshots(const PhaseCollectors& collectors, std::chrono::steady_clock::time_point start,
                                         std::chrono::nanoseconds budget, const DiagnosticBaseline& baseline) {
    const Clock& clock = collectors.clock ? *collectors.clock : system_clock();
    auto remaining = [&] { return diagnostic_assembly::remaining_diagnostic_budget(start, budget, {}, clock); };
    auto direct_probe = [&](std::string label, bool ipv6_only) {
        return [&collectors, &remaining, label = std::move(label), ipv6_only] {
            return collectors.public_egress(label, false, ipv6_only, remaining());
        };
    };

    PhaseThreads threads(collectors.start_thread);
    const Slot runtime = threads.start([&] { return collectors.runtime_snapshot("before"); });
    const Slot system = threads.start([&] { return collectors.native_snapshot("before"); });
    std::optional<Slot> ipv4;
    std::optional<Slot> ipv6;
    if (!baseline.session_active) {
        ipv4 = threads.start(direct_probe("before-direct", false));
        if (ipv6_probe_wanted(baseline)) ipv6 = threads.start(direct_probe("before-ipv6-direct", true));
    }
    const Slot traffic = threads.start([&] { return collectors.traffic(); });
    const Slot dns = threads.start([&] { return collectors.dns_debug(); });
    std::optional<Slot> proxy;
    if (const auto limit = remaining(); limit > std::chrono::nanoseconds::zero()) {
        proxy = threads.start([&collectors, limit] { return collectors.proxy_diagnostics(limit); });
    }

    BeforeSnapshots values;
    values.runtime = threads.join(runtime, runtime_panic("before"));
    values.system = threads.join(system, system_panic("before"));
    values.public_ip = ipv4 ? threads.join(*ipv4, ipv4_panic("before-direct"))
                            : build_reused_session_probe_skip("before-direct", false);
    if (ipv6) {
        values.public_ipv6 = threads.join(*ipv6, ipv6_panic("before-ipv6-direct"));
    } else {
        values.public_ipv6 = baseline.session_active ? build_reused_session_probe_skip("before-ipv6-direct", true)
                                                     : build_ipv6_strategy_skip("before-ipv6-direct", baseline);
    }
    values.traffic = threads.join(traffic, json::Value{{"error", "traffic snapshot thread panicked"}});
    values.dns = threads.join(dns, json::Value{{"error", "dns debug snapshot thread panicked"}});
    values.proxy = proxy ? threads.join(*proxy, nullptr) : build_budget_exhausted_skip();
    return values;
}

FinalSnapshots collect_final_snapshots(const PhaseCollectors& collectors, std::chrono::nanoseconds remaining,
                                       bool ipv6_probe_wanted, const DiagnosticBaseline& baseline) {
    const bool budget_left = remaining > std::chrono::nanoseconds::zero();
    PhaseThreads threads(collectors.start_thread);
    const Slot runtime = threads.start([&] { return collectors.runtime_snapshot("final"); });
    const Slot system = threads.start([&] { return collectors.native_snapshot("final"); });
    std::optional<Slot> ipv4;
    std::optional<Slot> ipv6;
    if (budget_left) {
        ipv4 = threads.start([&] { return collectors.public_egress("final-direct", false, false, remaining); });
    }
    if (ipv6_probe_wanted && budget_left) {
        ipv6 = threads.start([&] { return collectors.public_egress("final-ipv6-direct", false, true, remaining); });
    }
    const Slot settings = threads.start([&] { return collectors.settings(); });

    FinalSnapshots values;
    values.runtime = threads.join(runtime, runtime_panic("final"));
    values.system = threads.join(system, system_panic("final"));
    values.public_ip =
        ipv4 ? threads.join(*ipv4, ipv4_panic("final-direct")) : build_budget_exhausted_probe_skip("final-direct");
    if (ipv6) {
        values.public_ipv6 = threads.join(*ipv6, ipv6_panic("final-ipv6-direct"));
    } else {
        values.public_ipv6 = budget_left ? build_ipv6_strategy_skip("final-ipv6-direct", baseline)
                                         : build_budget_exhausted_probe_skip("final-ipv6-direct");
    }
    values.settings = threads.join(settings, nullptr);
    return values;
}

}  // namespace pyrrox::one_click
