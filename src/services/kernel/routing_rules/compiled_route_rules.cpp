#include "services/kernel/routing_rules/compiled_route_rules.h"

#include <set>

#include "services/kernel/routing_rules/rule_strings.h"

namespace pyrrox::routing_rules {

using runtime_state::RuleOutbound;

const std::vector<std::string>& video_site_domains() {
    // The site, its short links, its privacy-enhanced embeds, its client and
    // data API hosts, its video streams and thumbnails, then the operator's
    // photo, user-content and static hosts and three download/cache domains.
    static const std::vector<std::string> domains{
        "youtube.com",     "youtu.be",  "youtube-nocookie.com",   "youtubei.googleapis.com", "youtube.googleapis.com",
        "googlevideo.com", "ytimg.com", "ggpht.com",              "googleusercontent.com",   "gstatic.com",
        "gvt1.com",        "gvt2.com",  "gvt3.com"};
    return domains;
}

const std::vector<std::string>& domestic_set_domains() {
    static const std::vector<std::string> sets{"geosite:cn", "geosite:geolocation-cn", "geosite:tld-cn"};
    return sets;
}

const std::vector<std::string>& foreign_set_domains() {
    static const std::vector<std::string> sets{"geosite:geolocation-!cn"};
    return sets;
}

const std::vector<std::string>& domestic_address_sets() {
    static const std::vector<std::string> sets{"geoip:private", "geoip:cn"};
    return sets;
}

namespace {

std::vector<std::string> as_domain_rules(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(normalize_domain_rule(entry));
    return out;
}

class RuleList {
public:
    explicit RuleList(std::vector<std::string> inbound) : inbound_(std::move(inbound)) {}

    void add(std::vector<std::string> domain, std::vector<std::string> ip, std::optional<std::string> port,
             std::optional<std::string> network, RuleOutbound outbound) {
        CompiledRouteRule rule{inbound_, std::move(domain), std::move(ip), std::move(port), std::move(network),
                               outbound};
        if (seen_.insert(rule).second) rules_.push_back(std::move(rule));
    }
    std::vector<CompiledRouteRule> take() { return std::move(rules_); }

private:
    std::vector<std::string> inbound_;
    std::set<CompiledRouteRule> seen_;
    std::vector<CompiledRouteRule> rules_;
};

}  // namespace

CompiledRouteRules build_kernel_route_rules(bool global, bool tun, const std::vector<std::string>& control_plane,
                                            const std::vector<runtime_state::KernelRoutingRule>& rules) {
    std::vector<std::string> inbound{"socks-in", "http-in"};
    if (tun) inbound.insert(inbound.begin(), "tun-in");
    RuleList list(std::move(inbound));

    if (!control_plane.empty()) list.add(as_domain_rules(control_plane), {}, {}, {}, RuleOutbound::Direct);
    if (!global) {
        for (const auto& rule : rules) list.add(rule.domain, rule.ip, rule.port, rule.network, rule.outbound_tag);
        list.add(as_domain_rules(video_site_domains()), {}, {}, {}, RuleOutbound::SelectedProxy);
        list.add(domestic_set_domains(), {}, {}, {}, RuleOutbound::Direct);
        list.add(foreign_set_domains(), {}, {}, {}, RuleOutbound::SelectedProxy);
        list.add({}, domestic_address_sets(), {}, {}, RuleOutbound::Direct);
    }
    list.add({}, {}, {}, {}, RuleOutbound::SelectedProxy);

    CompiledRouteRules out{list.take(), {}};
    for (std::size_t i = 0; i < out.rules.size() && i < runtime_state::kCompiledRuleSummaryLines; ++i) {
        const auto& rule = out.rules[i];
        out.summary.push_back(runtime_state::compiled_rule_summary_line(rule.outbound, rule.domain.size(),
                                                                        rule.ip.size(), rule.port, rule.network));
    }
    return out;
}

}  // namespace pyrrox::routing_rules
