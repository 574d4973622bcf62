/*
 * Judges the TUN network and the IP strategy from snapshots, runtimes and the configuration
 * summary gathered in a RunnerInput. The network check ends in has_up_app_tun_adapter, which ties
 * the read-back's interface index to a listed adapter. The IPv6 evidence combines the route and
 * probe readers of tun_route_readers with the session baseline. Requested and effective strategies
 * both pass through normalize_ip_strategy, so they can be compared directly, while the outbound's
 * target strategy is returned as written.
 */
#include "services/diagnostics/evaluation/tun_strategy_readers.h"

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;
using diagnostic_model::first_string_field;
using diagnostic_model::unsigned_integer_value;

namespace {

bool text_is(const json::Value& object, std::string_view key, std::string_view expected) {
    const std::string* value = string_member(object, key);
    return value != nullptr && *value == expected;
}

// A missing or non-boolean member is not false here, so this is stricter than negating
// member_is_true: the caller needs an explicit false.
bool is_false(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && value->is_boolean() && !value->get<bool>();
}

}  // namespace

bool is_native_tun_network_verified(const json::Value& snapshot, ip::Family family) {
    if (!text::equals_ascii_ci(snapshot_source_or_unknown(snapshot), "nativeWindowsApi")) return false;
    const json::Value& network = member_of(snapshot, "nativeTunNetwork");
    if (!network.is_object()) return false;
    const bool v4 = family == ip::Family::V4;
    // These texts are compared exactly, unlike the snapshot's own source above, which ignores
    // case. One missing or mistyped member is enough to fail the whole check.
    const bool stable = text_is(network, "source", "nativeWindowsApi+stableKernelConfig") &&
                        text_is(network, "owner", "sing-box") && member_is_true(network, "checked") &&
                        is_false(network, "clientNetworkMutation") && member_is_true(network, "configurationStable") &&
                        member_is_true(network, "addressesVerified") && member_is_true(network, "dnsVerified");
    if (!stable) return false;
    if (!member_is_true(network, v4 ? "ipv4RouteCoverageVerified" : "ipv6RouteCoverageVerified")) return false;
    // A missing count is read as 0 and fails, so the verified flag alone is not enough without at
    // least one route.
    if (unsigned_member(network, v4 ? "ipv4RouteCount" : "ipv6RouteCount").value_or(0) == 0) return false;
    const auto index = unsigned_member(network, "interfaceIndex");
    return index && has_up_app_tun_adapter(snapshot, *index);
}

bool has_up_app_tun_adapter(const json::Value& snapshot, std::uint64_t interface_index) {
    // Rejects 0 and whatever does not fit in 32 bits before the scan, so an adapter listed with
    // such an index cannot match.
    if (interface_index == 0 || interface_index > 4294967295ULL) return false;
    for (const json::Value& adapter : items_at(snapshot, "tunAdapters")) {
        // An adapter without an index yields an empty optional, which differs from every number
        // and is skipped. The scan goes on after a failed name or status, so a later entry with
        // the same index can still match.
        if (!adapter.is_object() || read_interface_index(adapter) != interface_index) continue;
        auto name = first_string_field(adapter, {"Name", "name"});
        auto status = first_string_field(adapter, {"Status", "status"});
        if (name && is_app_tun_name(*name) && status && text::equals_ascii_ci(*status, "up")) return true;
    }
    return false;
}

bool is_tun_global_mode(const json::Value& runtime) {
    const std::string* type = string_member(runtime, "proxyType");
    const std::string* mode = string_member(runtime, "proxyMode");
    return type != nullptr && mode != nullptr && text::equals_ascii_ci(*type, "tun") &&
           text::equals_ascii_ci(*mode, "global");
}

bool baseline_has_ipv6_route(const json::Value& runtime) {
    const json::Value& baseline = member_of(runtime, "sessionBaseline");
    // The index is tested for presence, not for its value, which is why 0 passes.
    return member_is_true(baseline, "ipv6Checked") && unsigned_member(baseline, "ipv6InterfaceIndex") &&
           string_member(baseline, "ipv6NextHop") != nullptr;
}

// The checks run in the byte order of the names they add, and nothing sorts the list afterwards. A
// new kind of evidence has to be inserted at its place in that order.
std::vector<std::string> collect_ipv6_availability_evidence(const diagnostic_model::RunnerInput& input) {
    std::vector<std::string> names;
    if (has_non_tun_ipv6_default_route(input.system_snapshot_after)) names.emplace_back("nativeSnapshotAfter");
    // Unlike the snapshot after, the one before counts every listed IPv6 default route, without
    // leaving out those through the app TUN.
    if (input.system_snapshot_before.is_object() && !items_at(input.system_snapshot_before, "defaultRoutesV6").empty()) {
        names.emplace_back("nativeSnapshotBefore");
    }
    if (public_ip_from_probe(input.public_ipv6_before)) names.emplace_back("publicIpv6ProbeBefore");
    if (baseline_has_ipv6_route(input.after_runtime)) names.emplace_back("sessionBaseline");
    return names;
}

// The result views a string literal, not the folded copy, so it stays valid after the call. " IPv6
// " gives "ipv6", while "ipv4", "" and an unknown word all give "ipv4".
std::string_view normalize_ip_strategy(std::optional<std::string_view> strategy) {
    if (!strategy) return "ipv4";
    const std::string folded = text::ascii_lower(text::trim(*strategy));
    if (folded == "auto") return "auto";
    if (folded == "ipv6") return "ipv6";
    return "ipv4";
}

std::string_view resolve_requested_ip_strategy(const diagnostic_model::RunnerInput& input) {
    // A text here ends the search whatever it says: an empty or unknown one becomes "ipv4" and the
    // node's own strategy is not consulted.
    if (const std::string* requested = string_member(input.after_runtime, "requestedIpStrategy")) {
        return normalize_ip_strategy(*requested);
    }
    auto node = diagnostic_lookups::find_active_node(input.after_runtime);
    // The earlier runtime is asked only when no node was found. A node found in the later runtime
    // without an "ipStrategy" text gives "ipv4", even if the earlier runtime's node has one.
    if (!node) node = diagnostic_lookups::find_active_node(input.before_runtime);
    if (!node) return "ipv4";
    const std::string* strategy = string_member(*node, "ipStrategy");
    return strategy != nullptr ? normalize_ip_strategy(*strategy) : "ipv4";
}

std::string_view resolve_effective_ip_strategy(const diagnostic_model::RunnerInput& input) {
    const std::string* effective = string_member(input.after_runtime, "effectiveIpStrategy");
    return effective != nullptr ? normalize_ip_strategy(*effective) : "ipv4";
}

std::optional<std::string> selected_proxy_target_strategy(const diagnostic_model::RunnerInput& input) {
    const json::Value& summary = input.sing_box_config_summary_after;
    for (const json::Value& outbound : items_at(summary, "outbounds")) {
        if (!outbound.is_object() || !text_is(outbound, "tag", "selected-proxy")) continue;
        const std::string* strategy = string_member(outbound, "targetStrategy");
        // Returns on the first tagged outbound in either case, so a second one with the same tag
        // is never read for a missing strategy.
        return strategy != nullptr ? std::optional<std::string>(*strategy) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pyrrox::diagnostic_evaluation
