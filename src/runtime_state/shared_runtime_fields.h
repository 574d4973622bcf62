// The keys the runtime snapshot and the state file of earlier builds have in
// common, in the same order in both: the observed network, DNS, protection and
// routing state from the effective IP strategy to the routing rules' state,
// each defaulted when missing. One table, so that the two records read and
// write these members alike.
#pragma once

#include <initializer_list>
#include <vector>

#include "foundation/json/record.h"
#include "runtime_state/intent_snapshot.h"

namespace pyrrox::runtime_state {

template <class S>
std::vector<json::FieldDef<S>> shared_runtime_fields() {
    using json::field;
    namespace kind = json::kind;
    constexpr json::Absence D = json::Absence::Default;
    return {
        field<&S::effective_ip_strategy, kind::Enum<IpStrategy>>("effectiveIpStrategy", D),
        field<&S::ip_strategy_fallback_reason, kind::OptText>("ipStrategyFallbackReason", D),
        field<&S::dns_state, kind::Record<DnsState>>("dnsState", D),
        field<&S::node_connect_state, kind::Record<NodeConnectState>>("nodeConnectState", D),
        field<&S::runtime_dns_policy, kind::Optional<kind::Record<RuntimeDnsPolicy>>>("runtimeDnsPolicy", D),
        field<&S::protection_plan, kind::Record<ProtectionPlan>>("protectionPlan", D),
        field<&S::enforcement_state, kind::Record<EnforcementState>>("enforcementState", D),
        field<&S::core_dial_state, kind::Optional<kind::Record<CoreDialObservation>>>("coreDialState", D),
        field<&S::last_transition_at, kind::OptText>("lastTransitionAt", D),
        field<&S::last_transition_reason, kind::OptText>("lastTransitionReason", D),
        field<&S::network_change_reason, kind::OptText>("networkChangeReason", D),
        field<&S::routing_rule_bundle, kind::Record<RoutingRuleBundle>>("routingRuleBundle", D),
        field<&S::routing_rule_state, kind::Record<RoutingRuleState>>("routingRuleState", D),
    };
}

// A key table from its parts, in order.
template <class S>
std::vector<json::FieldDef<S>> joined_fields(std::initializer_list<std::vector<json::FieldDef<S>>> parts) {
    std::vector<json::FieldDef<S>> fields;
    for (const auto& part : parts) fields.insert(fields.end(), part.begin(), part.end());
    return fields;
}

}  // namespace pyrrox::runtime_state
