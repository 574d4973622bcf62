// The snapshot evaluators as the system network takeover section calls them,
// over three native snapshots (before, after, final) of 2000 default routes,
// 64 adapters and 200 local network routes, beside one json::parse of the
// same three snapshots. The evaluators read borrowed values, so a whole pass
// should cost less than parsing the snapshots once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/local_network_routes.h"
#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/evaluation/virtual_competition.h"

namespace pyrrox::diagnostic_evaluation {
namespace {

using json::Value;

constexpr int kAdapters = 64;        // 1 TUN, 12 other virtual, the rest physical
constexpr int kRoutes = 2000;        // default routes, half of each family
constexpr int kLocalNetworks = 20;   // 10 routes each
constexpr int kLocalRoutes = 200;

std::string cidr_of(int network) { return "10." + std::to_string(network) + ".0.0/16"; }

// The position i decides the role: 0 is the TUN, 1 to 12 are other virtual adapters and 13 to 63
// are physical, which makes 13 virtual and 51 physical. The interface index is 100 + i, and the
// routes in snapshot() rely on that same base.
Value adapter(int i) {
    const bool tun = i == 0;
    const bool is_virtual = tun || i <= 12;
    return {{"interfaceIndex", 100 + i},
            {"interfaceAlias", tun ? std::string("Pyrrox TUN") : "Adapter " + std::to_string(i)},
            {"interfaceDescription", is_virtual ? "Virtual Ethernet Adapter" : "Realtek PCIe GbE Family Controller"},
            {"status", "Up"},
            {"ifType", tun ? 53 : 6},
            {"accessType", 2},
            {"isPyrroxTun", tun},
            {"isVirtual", is_virtual},
            {"mtu", 1500},
            {"dnsServers", Value::array({"10.0." + std::to_string(i) + ".53", "fd00::" + std::to_string(i)})}};
}

// The phase changes nothing but interfaceMetric (25, 26 or 27), so the three snapshots have the
// same shape and each costs the evaluators about the same work.
Value snapshot(int phase) {
    Value adapters = Value::array(), physical = Value::array(), virtuals = Value::array(), dns = Value::array();
    for (int i = 0; i < kAdapters; ++i) {
        Value a = adapter(i);
        (a["isVirtual"].get<bool>() ? virtuals : physical).push_back(a);
        if (i < 8) dns.push_back(a["dnsServers"][0]);
        // The move comes last because the role list above takes a copy of the adapter and the DNS
        // line still reads from it.
        adapters.push_back(std::move(a));
    }
    Value v4 = Value::array(), v6 = Value::array();
    // Odd routes are IPv6 and even ones IPv4. As kAdapters is even, the parity carries over to the
    // adapter: route 65 is IPv6 on interface 101, and the TUN at 100 gets only IPv4 routes. Route
    // metrics cycle through 0 to 6, so each list starts out unsorted and full of ties.
    for (int i = 0; i < kRoutes; ++i) {
        Value route = {{"interfaceIndex", 100 + i % kAdapters},
                       {"interfaceAlias", "Adapter " + std::to_string(i % kAdapters)},
                       {"nextHop", i % 2 ? "fe80::1" : "192.168.1.1"},
                       {"routeMetric", i % 7},
                       {"interfaceMetric", 25 + phase}};
        (i % 2 ? v6 : v4).push_back(std::move(route));
    }
    Value networks = Value::array(), local_routes = Value::array();
    for (int n = 0; n < kLocalNetworks; ++n) networks.push_back({{"localNetworkCidr", cidr_of(n)}, {"interfaceIndex", 120}});
    for (int i = 0; i < kLocalRoutes; ++i) {
        const int via = 100 + i % kAdapters;
        local_routes.push_back({{"localNetworkCidr", cidr_of(i % kLocalNetworks)},
                                {"localInterfaceIndex", 120},
                                {"routeInterfaceIndex", via},
                                {"routeInterfaceAlias", "Adapter " + std::to_string(i % kAdapters)},
                                {"routeInterfaceIsPyrroxTun", via == 100},
                                {"routeInterfaceIsVirtual", via <= 112},
                                {"routeInterfaceIsActivePhysical", via > 112},
                                {"isExactLocalNetworkRoute", i % 3 == 0},
                                {"isEffectiveForLocalAddress", i % 10 == 9}});
    }
    // Interface 100 ties the parts together: the first adapter, the tunAdapters entry and
    // nativeTunNetwork all name it. Both error lists are empty and every verified flag is true, so
    // this describes a takeover that worked.
    return {{"source", "nativeWindowsApi"},
            {"networkAdapters", std::move(adapters)},
            {"activePhysicalAdapters", std::move(physical)},
            {"activeVirtualAdapters", std::move(virtuals)},
            {"systemDnsServers", std::move(dns)},
            {"tunAdapters", Value::array({{{"name", "Pyrrox TUN"}, {"interfaceIndex", 100}, {"status", "Up"}}})},
            {"defaultRoutes", std::move(v4)},
            {"defaultRoutesV6", std::move(v6)},
            {"localNetworks", std::move(networks)},
            {"localNetworkRoutes", std::move(local_routes)},
            {"snapshotWarnings", Value::array()},
            {"commandErrors", Value::array()},
            {"proxyEnvironment", {{"winInet", {{"enabled", false}}}, {"winHttp", {{"enabled", false}}},
                                  {"env", {{"allProxyPresent", false}}}}},
            {"nativeTunNetwork", {{"checked", true}, {"source", "nativeWindowsApi+stableKernelConfig"},
                                  {"owner", "sing-box"}, {"clientNetworkMutation", false}, {"interfaceIndex", 100},
                                  {"addressesVerified", true}, {"dnsVerified", true}, {"configurationStable", true},
                                  {"ipv4RouteCoverageVerified", true}, {"ipv6RouteCoverageVerified", true},
                                  {"ipv4RouteCount", 2}, {"ipv6RouteCount", 2}}}};
}

// The same data in the forms the two benchmarks need: input for the questions about a whole run,
// all for those about one snapshot, and text for the parse.
struct Snapshots {
    diagnostic_model::RunnerInput input;
    std::vector<Value> all;
    std::string text;  // the three as one JSON array
};

// Built on the first call and shared afterwards. Both benchmarks fetch it before their loops, so
// the construction stays out of the measured time.
const Snapshots& snapshots() {
    static const Snapshots s = [] {
        Snapshots out;
        for (int phase = 0; phase < 3; ++phase) out.all.push_back(snapshot(phase));
        out.input.system_snapshot_before = out.all[0];
        out.input.system_snapshot_after = out.all[1];
        out.input.system_snapshot_final = out.all[2];
        out.input.after_runtime = {{"proxyType", "tun"}, {"proxyMode", "global"}, {"requestedIpStrategy", "auto"},
                                   {"effectiveIpStrategy", "ipv4"}};
        out.text = json::to_compact(Value(out.all));
        return out;
    }();
    return s;
}

// One snapshot's questions, as the takeover section asks them.
std::size_t evaluate(const Value& snapshot) {
    // Sums sizes and yes/no results so that every call has a use the compiler must keep. The total
    // has no meaning of its own.
    std::size_t answers = 0;
    answers += snapshot_has_errors(snapshot) + lacks_ipv4_default_routes(snapshot) + lacks_ipv6_default_routes(snapshot);
    answers += collect_active_physical_adapters(snapshot).size();
    for (const Value& tun : collect_active_virtual_adapters(snapshot)) {
        // The comparison binds tighter than +=, so an adapter adds 0 or 1 and not its MTU. Of the
        // three names, the adapters built here carry only mtu.
        answers += first_positive_integer_field(tun, {"tunMtu", "mtu", "Mtu"}).value_or(0) > 0;
    }
    // Two route lookups for each of the 20 networks, so 40 per snapshot and 120 per pass. Building
    // the CIDR text is part of the measured time.
    for (int n = 0; n < kLocalNetworks; ++n) {
        const std::string cidr = cidr_of(n);
        answers += find_local_network_routes(snapshot, cidr).size();
        answers += classify_route_interface(select_local_network_route(snapshot, cidr)).size();
    }
    // Kept in a local because both competition questions further down take the same list.
    const auto competitors = exclude_app_tun_and_loopback_adapters(collect_active_virtual_adapters(snapshot));
    answers += collect_system_dns_servers(snapshot).size();
    auto candidates = default_route_candidates_v4(snapshot);
    // Sorts the candidate list in place, which is why it is not const; the snapshot itself is
    // const and keeps its order.
    sort_routes_by_metric(candidates);
    answers += candidates.size();
    answers += is_native_tun_network_verified(snapshot, ip::Family::V4) +
               is_native_tun_network_verified(snapshot, ip::Family::V6);
    answers += collect_virtual_adapter_competition(snapshot, competitors).size();
    answers += is_virtual_adapter_observation_incomplete(snapshot, competitors);
    answers += summarize_native_snapshot(snapshot).size() + has_proxy_environment_settings(snapshot);
    return answers;
}

void BM_TakeoverEvaluatorsOverThreeSnapshots(benchmark::State& state) {
    const Snapshots& s = snapshots();
    for (auto _ : state) {
        // Starts again from zero in each iteration. One iteration asks the snapshot questions
        // three times and the questions about the runtime and the whole input once.
        std::size_t answers = 0;
        for (const Value& snapshot : s.all) answers += evaluate(snapshot);
        answers += is_tun_global_mode(s.input.after_runtime) + baseline_has_ipv6_route(s.input.after_runtime);
        answers += collect_ipv6_availability_evidence(s.input).size();
        answers += resolve_requested_ip_strategy(s.input).size() + resolve_effective_ip_strategy(s.input).size();
        answers += selected_proxy_target_strategy(s.input).has_value();
        benchmark::DoNotOptimize(answers);
    }
}
BENCHMARK(BM_TakeoverEvaluatorsOverThreeSnapshots)->Unit(benchmark::kMicrosecond);

// One iteration parses all three snapshots, the same amount of data that one evaluator pass
// covers, so the two times can be compared directly. Freeing the parsed value falls inside the
// loop and is timed too.
void BM_ParseOfTheThreeSnapshots(benchmark::State& state) {
    const Snapshots& s = snapshots();
    state.counters["bytes"] = static_cast<double>(s.text.size());
    for (auto _ : state) {
        auto parsed = json::parse(s.text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseOfTheThreeSnapshots)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pyrrox::diagnostic_evaluation

BENCHMARK_MAIN();
