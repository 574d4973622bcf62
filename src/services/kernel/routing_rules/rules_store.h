// The routing rules in force: the active document in the kernel data folder,
// seeded from the resource folder on first use and replaced by a fetched remote
// document, with where they came from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/kernel/routing_rules/routing_rule_bundle.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_rules {

using runtime_state::RoutingRuleState;

// Reads one environment variable: absent when not set. Tests pass their own so
// that no running process ever has its environment changed.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;
EnvironmentReader process_environment();

inline constexpr std::uint64_t kRemoteBodyLimit = 4194304;

struct RefreshOptions {
    EnvironmentReader environment = process_environment();
    std::string extra_root_pem;  // trusted besides the system's roots (tests' own authority)
};

struct RoutingRulesRefresh {
    RoutingRuleBundle bundle;  // in force
    RoutingRuleState state;
    std::vector<RuleDrop> drops;  // what the normalisation of the bundle in force left out
};

// Seed, local or remote rules, with the state. A failed remote fetch never
// fails the refresh: the local rules stay and `lastError` says why.
Result<RoutingRulesRefresh> refresh_routing_rules(const std::optional<platform::Path>& base_folder,
                                                  const std::vector<std::string>& control_plane_domains,
                                                  const RefreshOptions& options = {});

// One document file, read whole (size capped) and normalised.
Result<NormalizedBundle> parse_kernel_routing_rules(const platform::Path& path);

// The document text: file layout, no final line feed.
std::string routing_rules_text(const RoutingRuleBundle& bundle);
// Replaces the target whole through the atomic writer.
Result<void> write_json_atomically(const platform::Path& target, const RoutingRuleBundle& bundle);

// "PYRROX_ROUTING_RULES_URL", or only when that is not set (or not UTF-8)
// "ZAROVOZOR_AVIZIRU_ZIVID_IRE"; trimmed; absent when empty.
std::optional<std::string> remote_routing_rules_url(const EnvironmentReader& environment);

// Only https, or plain http to a loopback host, is ever fetched; judged on the
// parsed address. Fails with the text that becomes `lastError`.
Result<void> check_remote_routing_rules_url(const std::string& url);

// Fetches and decodes a remote document (not normalised). Failures are the
// texts `lastError` carries.
Result<RoutingRuleBundle> fetch_remote_routing_rules(const std::string& url, const RefreshOptions& options);

// The geodata version of the rule-set version manifest: "version" when the
// object has that key (a string, else none), else "resolvedVersion".
std::optional<std::string> manifest_geodata_version(const json::Value& manifest);

}  // namespace pyrrox::routing_rules
