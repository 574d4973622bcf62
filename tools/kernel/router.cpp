/*
 * Picks the action for a connection by testing the rules in order until one with a final action
 * matches. route takes the current mode once, matches handles logical rules and inversion, and
 * matches_conditions tests the plain fields, calling matches again for the members of rule sets.
 * The mutex guards the mode and the rule-set map, which can change while connections are routed;
 * the rules, the final tag and the mode list are set in the constructor and read without it. The
 * lock is held only inside the small accessors, so nested matching never tries to take it twice.
 */
#include "router.h"

#include <algorithm>
#include <cctype>

namespace pyrrox::kernel {
namespace {

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Expects a domain already in lower case; only the suffix is lowered here. ".example.com" matches
// "a.example.com" but not "example.com" itself, while "example.com" matches both.
bool suffix_matches(const std::string& domain, const std::string& suffix_text) {
    std::string suffix = lower(suffix_text);
    if (!suffix.empty() && suffix.front() == '.') {
        return domain.size() > suffix.size() && domain.compare(domain.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    if (domain == suffix) return true;
    // The character before the suffix must be a dot, so "badexample.com" does not match
    // "example.com". The size test comes first because it keeps the subtraction and the index in
    // range.
    return domain.size() > suffix.size() && domain.compare(domain.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           domain[domain.size() - suffix.size() - 1] == '.';
}

// The file name of a Windows (or POSIX) path.
std::string file_name(const std::string& path) {
    auto at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Walks depth first, so modes keep the order in which the rules name them, nested rules included.
// Duplicates are found by exact comparison: "Work" and "work" would both be listed.
void collect_modes(const std::vector<Rule>& rules, std::vector<std::string>& modes) {
    for (const Rule& rule : rules) {
        if (!rule.clash_mode.empty() && !contains(modes, rule.clash_mode)) modes.push_back(rule.clash_mode);
        collect_modes(rule.rules, modes);
    }
}

}  // namespace

// Copies the rules, so later changes to the config do not reach the router, but keeps a reference
// to the log, which must outlive it.
Router::Router(const Config& config, Log& log)
    : rules_(config.route.rules), final_(config.route.final), find_process_(config.route.find_process), log_(log) {
    // Without route.final the first outbound is the default.
    if (final_.empty() && !config.outbounds.empty()) final_ = config.outbounds.front().tag;
    std::string default_mode = config.clash_api.default_mode.empty() ? "Rule" : config.clash_api.default_mode;
    mode_ = default_mode;
    // Modes other than the three classic ones come first.
    std::vector<std::string> named;
    collect_modes(rules_, named);
    std::vector<std::string> all = {default_mode};
    for (const auto& mode : named) {
        if (!contains(all, mode)) all.push_back(mode);
    }
    auto classic = [](const std::string& mode) {
        return equal_ignoring_case(mode, "rule") || equal_ignoring_case(mode, "global") ||
               equal_ignoring_case(mode, "direct");
    };
    // The partition is stable, so each half keeps its order. With default "Rule" and rules naming
    // "Direct" and "Work", the list Rule, Direct, Work becomes Work, Rule, Direct.
    std::stable_partition(all.begin(), all.end(), [&](const std::string& mode) { return !classic(mode); });
    mode_list_ = all;
    for (const auto& entry : config.route.rule_sets) {
        // A set without content yet gets no entry, and rule_set returns null for it until
        // replace_rule_set is called.
        if (entry.content) rule_sets_[entry.tag] = entry.content;
    }
}

std::string Router::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void Router::set_mode(const std::string& mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

// The returned pointer shares ownership, so a caller can go on reading the old content after the
// entry has been replaced.
std::shared_ptr<const RuleSetContent> Router::rule_set(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    auto found = rule_sets_.find(tag);
    return found == rule_sets_.end() ? nullptr : found->second;
}

void Router::replace_rule_set(const std::string& tag, std::shared_ptr<const RuleSetContent> content) {
    std::lock_guard lock(mutex_);
    rule_sets_[tag] = std::move(content);
}

// An empty field sets no condition, so a rule with no fields at all matches every connection.
// Filled groups must all hold, while the values inside one field are alternatives. Inversion is
// left to matches.
bool Router::matches_conditions(const Rule& rule, const Metadata& metadata, const std::string& mode) const {
    if (!rule.inbound.empty() && !contains(rule.inbound, metadata.inbound_tag)) return false;
    if (!rule.network.empty() && !contains(rule.network, metadata.network)) return false;
    if (!rule.clash_mode.empty() && !equal_ignoring_case(rule.clash_mode, mode)) return false;

    // Destination address: the domain kinds, ip_cidr and ip_is_private are one group, any of them.
    bool has_address_items = !rule.domain.empty() || !rule.domain_suffix.empty() || !rule.domain_keyword.empty() ||
                             !rule.domain_regex.empty() || !rule.ip_cidr.empty() || rule.ip_is_private;
    if (has_address_items) {
        bool hit = false;
        // A destination is either an address or a name, and only the items of its own kind are
        // tried. Names are not resolved here, so a rule with ip_cidr alone does not match a
        // connection to a domain.
        auto address = metadata.destination.address();
        if (address) {
            hit = std::any_of(rule.ip_cidr.begin(), rule.ip_cidr.end(),
                              [&](const Prefix& prefix) { return prefix.contains(*address); }) ||
                  (rule.ip_is_private && is_private_address(*address));
        } else {
            std::string domain = lower(metadata.destination.host);
            hit = std::any_of(rule.domain.begin(), rule.domain.end(),
                              [&](const std::string& value) { return lower(value) == domain; }) ||
                  std::any_of(rule.domain_suffix.begin(), rule.domain_suffix.end(),
                              [&](const std::string& value) { return suffix_matches(domain, value); }) ||
                  std::any_of(rule.domain_keyword.begin(), rule.domain_keyword.end(),
                              [&](const std::string& value) { return domain.find(lower(value)) != std::string::npos; }) ||
                  std::any_of(rule.domain_regex.begin(), rule.domain_regex.end(), [&](const auto& regex) {
                      // The pattern may match anywhere in the domain unless it is anchored itself.
                      // Null entries count as no match.
                      return regex && RE2::PartialMatch(domain, *regex);
                  });
        }
        if (!hit) return false;
    }

    // Single ports and ranges form one group: with port 443 and a range from 8000 to 8100, both
    // 443 and 8050 hit.
    if (!rule.port.empty() || !rule.port_range.empty()) {
        std::uint16_t port = metadata.destination.port;
        bool hit = std::find(rule.port.begin(), rule.port.end(), port) != rule.port.end() ||
                   std::any_of(rule.port_range.begin(), rule.port_range.end(),
                               [&](const PortRange& range) { return range.contains(port); });
        if (!hit) return false;
    }

    if (!rule.process_name.empty() || !rule.process_path.empty() || !rule.process_path_regex.empty()) {
        // With process lookup switched off the path counts as empty, as for an unknown process,
        // and a rule with process items then fails.
        const std::string& path = find_process_ ? metadata.process_path : std::string();
        if (path.empty()) return false;
        // process_name is compared with the last path component, process_path with the whole path,
        // both with exact case.
        bool hit = contains(rule.process_name, file_name(path)) || contains(rule.process_path, path) ||
                   std::any_of(rule.process_path_regex.begin(), rule.process_path_regex.end(),
                               [&](const auto& regex) { return regex && RE2::PartialMatch(path, *regex); });
        if (!hit) return false;
    }

    for (const std::string& tag : rule.rule_set) {
        // Holding the shared pointer keeps the rules alive through the test even if an update
        // swaps the entry meanwhile.
        auto content = rule_set(tag);
        // An unknown or opaque set fails the conditions of this rule; an inverted rule therefore
        // turns that into a match.
        if (!content || content->opaque) return false;
        bool hit = std::any_of(content->rules.begin(), content->rules.end(),
                               [&](const Rule& member) { return matches(member, metadata, mode); });
        if (!hit) return false;
    }
    return true;
}

bool Router::matches(const Rule& rule, const Metadata& metadata, const std::string& mode) const {
    bool hit;
    if (rule.logical) {
        auto part = [&](const Rule& sub) { return matches(sub, metadata, mode); };
        // With no parts, "and" gives true and "or" gives false, before inversion.
        hit = rule.mode_and ? std::all_of(rule.rules.begin(), rule.rules.end(), part)
                            : std::any_of(rule.rules.begin(), rule.rules.end(), part);
    } else {
        hit = matches_conditions(rule, metadata, mode);
    }
    // Inversion comes last and covers the whole result: a hit on an inverted rule gives false, a
    // miss gives true.
    return hit != rule.invert;
}

RouteDecision Router::route(const Metadata& metadata, const LogScope* scope) {
    // One copy of the mode serves the whole walk, so a change made meanwhile affects only later
    // connections.
    std::string current = mode();
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        if (!matches(rule, metadata, current)) continue;
        std::string text = rule_text(rule) + " => " + action_text(rule.action);
        log_.write(Level::debug, "router", "match[" + std::to_string(i) + "] " + text, scope);
        // sniff only marks the connection; the stand-in sniffs nothing and walks on.
        if (rule.action.kind == ActionKind::sniff) continue;
        // The index is the zero-based position in the rule list, the same number as in the log
        // line.
        return RouteDecision{static_cast<int>(i), rule.action.kind, rule.action.outbound, text};
    }
    return RouteDecision{-1, ActionKind::route, final_, "final"};
}

}  // namespace pyrrox::kernel
