#include "runtime_state/routing_rules.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<KernelRoutingRule>& KernelRoutingRule::schema() {
    using S = KernelRoutingRule;
    static const auto& s = *new json::RecordSchema<S>("KernelRoutingRule", {
        field<&S::id, kind::Text>("id", Absence::Required),
        field<&S::enabled, kind::Bool>("enabled", Absence::Default),
        field<&S::domain, kind::TextList>("domain", Absence::Default),
        field<&S::ip, kind::TextList>("ip", Absence::Default),
        field<&S::port, kind::OptText>("port", Absence::Default),
        field<&S::network, kind::OptText>("network", Absence::Default),
        field<&S::outbound_tag, kind::Enum<RuleOutbound>>("outboundTag", Absence::Required),
    });
    return s;
}

const json::RecordSchema<RoutingRuleBundle>& RoutingRuleBundle::schema() {
    using S = RoutingRuleBundle;
    static const auto& s = *new json::RecordSchema<S>("RoutingRuleBundle", {
        field<&S::version, kind::OptText>("version", Absence::Default),
        field<&S::updated_at, kind::OptText>("updatedAt", Absence::Default),
        field<&S::rules, kind::List<kind::Record<KernelRoutingRule>>>("rules", Absence::Default),
    });
    return s;
}

const json::RecordSchema<RoutingRuleState>& RoutingRuleState::schema() {
    using S = RoutingRuleState;
    constexpr Absence D = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>("RoutingRuleState", {
        field<&S::active_source, kind::Text>("activeSource", D),
        field<&S::active_version, kind::OptText>("activeVersion", D),
        field<&S::active_file_path, kind::OptText>("activeFilePath", D),
        field<&S::seed_file_path, kind::OptText>("seedFilePath", D),
        field<&S::remote_url, kind::OptText>("remoteUrl", D),
        field<&S::remote_applied, kind::Bool>("remoteApplied", D),
        field<&S::last_synced_at, kind::OptText>("lastSyncedAt", D),
        field<&S::last_error, kind::OptText>("lastError", D),
        field<&S::control_plane_direct_domains, kind::TextList>("controlPlaneDirectDomains", D),
        field<&S::geodata_version, kind::OptText>("geodataVersion", D),
        field<&S::compiled_rule_count, kind::Usize>("compiledRuleCount", D),  // a count: failures name usize
        field<&S::compiled_rule_summary, kind::TextList>("compiledRuleSummary", D),
    });
    return s;
}

std::string compiled_rule_summary_line(const KernelRoutingRule& rule) {
    return compiled_rule_summary_line(rule.outbound_tag, rule.domain.size(), rule.ip.size(), rule.port, rule.network);
}

std::string compiled_rule_summary_line(RuleOutbound outbound, std::size_t domains, std::size_t ips,
                                       const std::optional<std::string>& port,
                                       const std::optional<std::string>& network) {
    return std::string(json::enum_name(outbound)) + " domains=" + std::to_string(domains) +
           " ips=" + std::to_string(ips) + " port=" + port.value_or("-") + " network=" + network.value_or("-");
}

}  // namespace pyrrox::runtime_state
