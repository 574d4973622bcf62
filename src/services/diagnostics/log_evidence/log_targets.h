// The destinations a kernel log line names: bare lower-case hosts without
// scheme, path, query or port, flagged when they are address literals. Pure,
// linear in the line; what cannot be read gives none or an empty list.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::diagnostic_log_evidence {

struct LogLineTarget {
    std::string host;
    bool is_ip = false;

    bool operator==(const LogLineTarget&) const = default;
};

// Targets in the order first found, each once; `seen` holds "true:<host>" or
// "false:<host>" for every one of them.
struct LogLineTargetList {
    std::vector<LogLineTarget> targets;
    std::set<std::string> seen;
};

// One token as a host: quotes, brackets and punctuation, a scheme, a path,
// query, fragment and port cut; an IPv4 or IPv6 literal, or a name of ASCII
// letters, digits, '-' and '.' with at least one '.'. A connection's age as
// sing-box writes it ("1.5s") is no host.
std::optional<LogLineTarget> normalize_log_target_host(std::string_view token);
// The first token from byte `start` on that is a host; tokens split at white
// space and at the punctuation normalize_log_target_host cuts.
std::optional<LogLineTarget> first_host_token_from(std::string_view line, std::size_t start);
// The position just after the first whole-word occurrence of `lower_word`
// (ASCII case ignored) from `start` on.
std::optional<std::size_t> find_log_word(std::string_view line, std::string_view lower_word, std::size_t start);
void push_unique_log_target(LogLineTargetList& list, const LogLineTarget& target);
// After "accepted", "processing … to" and "tunneling request … to … via";
// else every host token of the line.
std::vector<LogLineTarget> extract_log_line_targets(std::string_view line);
// The same for a line already ASCII lower-cased.
std::vector<LogLineTarget> extract_log_line_targets_lower(std::string_view lower_line);
// An address target equal to `ip`, or a name target equal to `domain` with
// trailing dots and ASCII case ignored.
bool target_matches_node_connect_endpoint(const LogLineTarget& target, std::optional<std::string_view> domain,
                                          std::optional<std::string_view> ip);

}  // namespace pyrrox::diagnostic_log_evidence
