#include "services/diagnostics/one_click/after_connect_snapshots.h"

#include "services/diagnostics/assembly/json_item_refs.h"
#include "services/diagnostics/one_click/snapshot_skips.h"
#include "vocabulary/text.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::IpStrategy;
using Slot = PhaseThreads::Slot;

// A strategy named by the snapshot's top-level text in any ASCII case.
IpStrategy strategy_from(const json::Value& snapshot, const char* key, IpStrategy fallback) {
    if (!snapshot.is_object()) return fallback;
    auto found = snapshot.find(key);
    if (found == snapshot.end() || !found->is_string()) return fallback;
    const std::string lowered = text::ascii_lower(found->get_ref<const std::string&>());
    for (IpStrategy strategy : {IpStrategy::Ipv4, IpStrategy::Auto, IpStrategy::Ipv6}) {
        if (lowered == json::enum_name(strategy)) return strategy;
    }
    return fallback;
}

bool egress_available_from(const json::Value& snapshot, const DiagnosticBaseline& baseline) {
    if (snapshot.is_object()) {
        if (auto state = snapshot.find("ipv6EgressState"); state != snapshot.end() && state->is_object()) {
            if (auto available = state->find("available"); available != state->end()) return *available == true;
        }
    }
    return baseline.ipv6_egress_available.value_or(false);
}

json::Value probe_panic(const char* label, const char* error) {
    return json::Value{{"label", label}, {"status", "error"}, {"error", error}};
}

}  // namespace

std::optional<std::string> read_expected_tun_name(const json::Value& config_summary) {
    for (const json::Value* inbound : diagnostic_assembly::collect_json_item_refs(config_summary, "inbounds")) {
        if (!inbound->is_object()) continue;
        auto tag = inbound->find("tag");
        if (tag == inbound->end() || !tag->is_string() || *tag != "tun-in") continue;
        auto name = inbound->find("tunName");
        if (name == inbound->end() || !name->is_string()) return std::nullopt;
        const auto& text = name->get_ref<const std::string&>();
        if (text::trim(text).empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

json::Value build_skipped_takeover_wait(const std::optional<std::string>& expected_tun_name, std::string_view reason) {
    return json::Value{{"status", "skipped"},
                       {"reason", std::string(reason)},
                       {"elapsedMs", 0},
                       {"expectedTunName", json::or_null(expected_tun_name)},
                       {"samples", json::Value::array()},
                       {"lastSnapshot", nullptr}};
}

bool after_connect_ipv6_probe_wanted(const json::Value& runtime_snapshot, const DiagnosticBaseline& baseline) {
    return ipv6_probe_wanted(
        Ipv6ProbeInputs{strategy_from(runtime_snapshot, "requestedIpStrategy", baseline.requested_ip_strategy),
                        strategy_from(runtime_snapshot, "effectiveIpStrategy", baseline.effective_ip_strategy),
                        egress_available_from(runtime_snapshot, baseline)});
}

AfterConnectSnapshots collect_after_connect_snapshots(const PhaseCollectors& collectors,
                                                      std::chrono::nanoseconds remaining,
                                                      const std::optional<std::string>& expected_tun_name,
                                                      bool session_active, const DiagnosticBaseline& baseline,
                                                      const json::Value& runtime_snapshot) {
    const bool budget_left = remaining > std::chrono::nanoseconds::zero();
    PhaseThreads threads(collectors.start_thread);
    std::optional<Slot> wait;
    std::optional<Slot> system;
    if (session_active && budget_left) {
        wait = threads.start([&] { return collectors.takeover_wait(expected_tun_name, remaining); });
    } else {
        system = threads.start([&] { return collectors.native_snapshot("after-connect"); });
    }
    std::optional<Slot> direct;
    std::optional<Slot> local_proxy;
    if (budget_left) {
        direct = threads.start([&] { return collectors.public_egress("after-direct", false, false, remaining); });
        local_proxy =
            threads.start([&] { return collectors.public_egress("after-local-proxy", true, false, remaining); });
    }
    std::optional<Slot> ipv6;
    if (session_active && after_connect_ipv6_probe_wanted(runtime_snapshot, baseline) && budget_left) {
        ipv6 = threads.start([&] { return collectors.public_egress("after-ipv6-direct", false, true, remaining); });
    }
    const Slot traffic = threads.start([&] { return collectors.traffic(); });
    const Slot dns = threads.start([&] { return collectors.dns_debug(); });
    std::optional<Slot> proxy;
    if (budget_left) proxy = threads.start([&] { return collectors.proxy_diagnostics(remaining); });

    AfterConnectSnapshots values;
    if (wait) {
        values.system_takeover_wait = threads.join(*wait, json::Value{{"status", "error"},
                                                                      {"elapsedMs", 0},
                                                                      {"expectedTunName", json::or_null(expected_tun_name)},
                                                                      {"samples", json::Value::array()},
                                                                      {"lastSnapshot", nullptr},
                                                                      {"error", "system takeover wait thread panicked"}});
    }
    values.system_snapshot =
        system ? threads.join(*system, json::Value{{"label", "after-connect"}, {"error", "system snapshot thread panicked"}})
               : json::Value{{"label", "after-connect"}, {"skipped", "system snapshot was supplied by system takeover wait"}};
    values.public_ip_direct = direct ? threads.join(*direct, probe_panic("after-direct", "public ip snapshot thread panicked"))
                                     : build_budget_exhausted_probe_skip("after-direct");
    values.public_ip_local_proxy =
        local_proxy ? threads.join(*local_proxy, probe_panic("after-local-proxy", "public ip snapshot thread panicked"))
                    : build_budget_exhausted_probe_skip("after-local-proxy");
    if (ipv6) {
        values.public_ipv6 = threads.join(*ipv6, probe_panic("after-ipv6-direct", "public ipv6 snapshot thread panicked"));
    } else {
        values.public_ipv6 = budget_left ? build_ipv6_strategy_skip("after-ipv6-direct", baseline, runtime_snapshot)
                                         : build_budget_exhausted_probe_skip("after-ipv6-direct");
    }
    values.traffic = threads.join(traffic, json::Value{{"error", "traffic snapshot thread panicked"}});
    values.dns_debug = threads.join(dns, json::Value{{"error", "dns debug snapshot thread panicked"}});
    values.proxy_diagnostics = proxy ? threads.join(*proxy, nullptr) : build_budget_exhausted_skip();
    return values;
}

}  // namespace pyrrox::one_click
