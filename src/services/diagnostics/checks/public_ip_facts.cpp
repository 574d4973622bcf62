#include "services/diagnostics/checks/public_ip_facts.h"

#include <string_view>

#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/evaluation/probe_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_evaluation::public_ip_from_probe;
using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

namespace {

constexpr std::string_view kBudgetExhaustedReason = "diagnostic_budget_exhausted";

bool both_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
}

std::string text_or(const json::Value& object, std::string_view key, std::string_view fallback) {
    const std::string* value = string_member(object, key);
    return value != nullptr ? *value : std::string(fallback);
}

std::optional<bool> bool_member(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> failure_reason_of(const json::Value& runtime) {
    for (std::string_view holder : {"enforcementState", "startupTiming"}) {
        if (const std::string* reason = string_member(member_ref(runtime, holder), "ipv6RouteFailureReason")) {
            return *reason;
        }
    }
    return std::nullopt;
}

void read_runtime(PublicIpFacts& facts, const json::Value& runtime) {
    facts.connected = diagnostic_lookups::member_is_true(runtime, "sessionActive");
    facts.proxy_type = text_or(runtime, "proxyType", "unknown");
    facts.proxy_mode = text_or(runtime, "proxyMode", "unknown");
    facts.effective_ip_strategy = text_or(runtime, "effectiveIpStrategy", "ipv4");
    facts.ipv6_route_applied = diagnostic_lookups::member_is_true(member_ref(runtime, "enforcementState"),
                                                                  "ipv6RouteApplied");
    facts.ipv6_route_failure_reason = failure_reason_of(runtime);
    const json::Value& plan = member_ref(runtime, "protectionPlan");
    facts.protect_dns_routes = bool_member(plan, "protectDnsRoutes").value_or(true);
    for (const json::Value& ip : diagnostic_model::json_items(member_ref(plan, "dnsServerIps"))) {
        if (ip.is_string()) facts.dns_server_ips.push_back(ip.get<std::string>());
    }
}

bool reused_existing_session(const diagnostic_model::RunnerInput& input) {
    const std::string* status = string_member(input.connection_attempt_result, "status");
    return status != nullptr && text::equals_ascii_ci(*status, "reused-existing-session");
}

}  // namespace

bool is_probe_status_limited(const json::Value& probe) {
    const std::string* status = string_member(probe, "status");
    return status != nullptr && text::equals_ascii_ci(*status, "limited");
}

std::optional<std::string> probe_limit_reason(const json::Value& probe) {
    if (!is_probe_status_limited(probe)) return std::nullopt;
    const std::string* reason = string_member(probe, "reason");
    if (reason == nullptr || reason->empty() || *reason == kBudgetExhaustedReason) return std::nullopt;
    return *reason;
}

PublicIpFacts read_public_ip_facts(const diagnostic_model::RunnerInput& input) {
    PublicIpFacts facts{.input = input};
    read_runtime(facts, input.after_runtime);
    facts.baseline_trusted = !(facts.connected && !input.temporary_connection_used && reused_existing_session(input));
    facts.before_v4 = public_ip_from_probe(input.public_ip_before);
    facts.after_direct_v4 = public_ip_from_probe(input.public_ip_after_direct);
    facts.after_proxy_v4 = public_ip_from_probe(input.public_ip_after_local_proxy);
    facts.before_v6 = public_ip_from_probe(input.public_ipv6_before);
    facts.after_direct_v6 = public_ip_from_probe(input.public_ipv6_after_direct);
    facts.proxy_probe_limited = is_probe_status_limited(input.public_ip_after_local_proxy);
    facts.direct_probe_limited = is_probe_status_limited(input.public_ip_after_direct);
    facts.proxy_target_reachable =
        diagnostic_evaluation::any_probe_target_reachable(member_ref(input.proxy_diagnostics_after, "localProxy"))
            .value_or(false);
    facts.proxy_same_as_before = facts.baseline_trusted && both_equal(facts.before_v4, facts.after_proxy_v4);
    facts.direct_same_as_before = facts.baseline_trusted && both_equal(facts.before_v4, facts.after_direct_v4);
    facts.ipv6_same_as_before = both_equal(facts.before_v6, facts.after_direct_v6);
    facts.global_tun = facts.connected && text::equals_ascii_ci(facts.proxy_type, "tun") &&
                       text::equals_ascii_ci(facts.proxy_mode, "global");
    const json::Value& after = input.system_snapshot_after;
    facts.non_tun_ipv6_default_route = diagnostic_evaluation::has_non_tun_ipv6_default_route(after);
    facts.effective_default_route_v6 = diagnostic_evaluation::select_lowest_metric_route(
        diagnostic_model::collect_json_items(member_ref(after, "defaultRoutesV6")));
    facts.native_snapshot = is_native_after_snapshot(after);
    return facts;
}

}  // namespace pyrrox::diagnostic_checks
