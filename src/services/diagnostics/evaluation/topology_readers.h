// What the network topology, DNS path and kernel configuration sections ask
// of a run: a routing rule coverage flag, whether a public IP probe finished,
// the active virtual adapters, the system DNS servers and the IPv4 default
// route candidates in metric order. Pure; none fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

// `routing`.`rulesStats`.<flag> of the kernel configuration summary when it
// is a boolean, else `routing`.`ruleChecks`.<flag> when that is; else none.
std::optional<bool> routing_rule_flag(const diagnostic_model::RunnerInput& input, std::string_view flag);

// A usable address, or a `status` of "error" in any case.
bool public_ip_probe_completed(const json::Value& probe);

// The items of "activeVirtualAdapters" when there is one, unfiltered; else
// the "networkAdapters" up in any case whose "isVirtual" is true. Copies.
std::vector<json::Value> collect_active_virtual_adapters(const json::Value& snapshot);

// A new list: copies of the adapters that are neither the app's TUN nor loopback.
std::vector<json::Value> exclude_app_tun_and_loopback_adapters(std::span<const json::Value> adapters);

// The text elements of "systemDnsServers" as listed, repeats kept, when there
// is one; else the "dnsServers" texts of the active physical adapters,
// sorted by bytes, each once.
std::vector<std::string> collect_system_dns_servers(const json::Value& snapshot);

// The items of "defaultRouteCandidatesV4", else of "defaultRoutes". Copies.
std::vector<json::Value> default_route_candidates_v4(const json::Value& snapshot);

// In place, ascending by `read_route_metric`, stable: equal metrics (two
// saturated sums too) keep their order.
void sort_routes_by_metric(std::vector<json::Value>& routes);

}  // namespace pyrrox::diagnostic_evaluation
