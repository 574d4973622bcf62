// The routing rules of a connection: the bundle in force (also the whole of
// routing-rules.json), its rules, and where they came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"

namespace pyrrox::runtime_state {

// The kernel outbound a rule sends traffic to; the names are the outbound tags.
enum class RuleOutbound { Direct, SelectedProxy, Blocked };

struct KernelRoutingRule : json::RecordForms<KernelRoutingRule> {
    std::string id;
    bool enabled = true;
    std::vector<std::string> domain;
    std::vector<std::string> ip;
    std::optional<std::string> port;
    std::optional<std::string> network;
    RuleOutbound outbound_tag = RuleOutbound::Direct;

    bool operator==(const KernelRoutingRule&) const = default;
    static const json::RecordSchema<KernelRoutingRule>& schema();
    // The list read straight from text where the reader stands.
    static json::Read<std::vector<KernelRoutingRule>> deserialize_list(json::TextReader& reader) { return read_list_from(reader); }
};

struct RoutingRuleBundle : json::RecordForms<RoutingRuleBundle> {
    std::optional<std::string> version;
    std::optional<std::string> updated_at;
    std::vector<KernelRoutingRule> rules;

    bool operator==(const RoutingRuleBundle&) const = default;
    static const json::RecordSchema<RoutingRuleBundle>& schema();
};

struct RoutingRuleState : json::RecordForms<RoutingRuleState> {
    std::string active_source = "none";
    std::optional<std::string> active_version;
    std::optional<std::string> active_file_path;
    std::optional<std::string> seed_file_path;
    std::optional<std::string> remote_url;
    bool remote_applied = false;
    std::optional<std::string> last_synced_at;
    std::optional<std::string> last_error;
    std::vector<std::string> control_plane_direct_domains;
    std::optional<std::string> geodata_version;
    std::uint64_t compiled_rule_count = 0;
    std::vector<std::string> compiled_rule_summary;

    bool operator==(const RoutingRuleState&) const = default;
    static const json::RecordSchema<RoutingRuleState>& schema();
};

// One line of compiledRuleSummary: "<outbound> domains=<n> ips=<m> port=<port> network=<network>",
// "-" for an absent port or network.
std::string compiled_rule_summary_line(const KernelRoutingRule& rule);
std::string compiled_rule_summary_line(RuleOutbound outbound, std::size_t domains, std::size_t ips,
                                       const std::optional<std::string>& port,
                                       const std::optional<std::string>& network);
inline constexpr std::size_t kCompiledRuleSummaryLines = 10;

}  // namespace pyrrox::runtime_state

namespace pyrrox::json {

template <>
struct EnumInfo<runtime_state::RuleOutbound> {
    static constexpr std::array<std::string_view, 3> names{"direct", "selected-proxy", "blocked"};
};

}  // namespace pyrrox::json
