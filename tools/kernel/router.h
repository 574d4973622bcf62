// The router: route rules first to last against a connection's metadata, the
// current Clash mode, and the rule sets by tag (swappable whole, so a set
// fetched again applies to flows routed after the change).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "vless.h"

namespace pyrrox::kernel {

struct Metadata {
    std::string inbound_type;
    std::string inbound_tag;
    std::string network = "tcp";
    asio::ip::address source_address;
    std::uint16_t source_port = 0;
    Destination destination;
    std::string process_path;  // Windows path of the owning program; empty when unknown

    std::string source_text() const { return Destination{source_address.to_string(), source_port}.text(); }
};

struct RouteDecision {
    int rule_index = -1;  // -1: route.final
    ActionKind action = ActionKind::route;
    std::string outbound;
    std::string rule;  // "<rule text> => <action text>", or "final"
};

// "inbound=[socks-in http-in] ip_cidr=10.0.0.0/8", logical parts joined by && or ||, inverted as !(...).
std::string rule_text(const Rule& rule);
// route(<tag>), reject, hijack-dns, sniff.
std::string action_text(const Action& action);

class Router {
public:
    Router(const Config& config, Log& log);

    // Walks the rules; logs the debug match line of the rule that decided.
    RouteDecision route(const Metadata& metadata, const LogScope* scope);

    std::string mode() const;
    // The mode list of the control API: default mode (or Rule) plus every clash_mode named by a rule.
    const std::vector<std::string>& mode_list() const { return mode_list_; }
    void set_mode(const std::string& mode);

    std::shared_ptr<const RuleSetContent> rule_set(const std::string& tag) const;
    void replace_rule_set(const std::string& tag, std::shared_ptr<const RuleSetContent> content);

private:
    bool matches(const Rule& rule, const Metadata& metadata, const std::string& mode) const;
    bool matches_conditions(const Rule& rule, const Metadata& metadata, const std::string& mode) const;

    std::vector<Rule> rules_;
    std::string final_;
    bool find_process_;
    Log& log_;
    std::vector<std::string> mode_list_;
    mutable std::mutex mutex_;
    std::string mode_;
    std::map<std::string, std::shared_ptr<const RuleSetContent>> rule_sets_;
};

}  // namespace pyrrox::kernel
