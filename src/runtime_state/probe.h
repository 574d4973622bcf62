// How well the last connection came up: the reachability probe over a few
// sites, and the durations of the stages of the last connect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"

namespace pyrrox::runtime_state {

// `ProbeTargetStatus::answered_by`'s words.
inline constexpr std::string_view kAnsweredByLocalProxy = "local-proxy";
inline constexpr std::string_view kAnsweredBySite = "site";

struct ProbeTargetStatus : json::RecordForms<ProbeTargetStatus> {
    std::string key;
    std::string url;
    bool reachable = false;
    std::optional<std::uint16_t> status_code;
    std::optional<unsigned __int128> latency_ms;
    std::optional<std::string> error;
    // Who gave the status: "local-proxy" (the local proxy refused the tunnel,
    // so the node was not reached) or "site" (the site's own answer through a
    // tunnel that was up); absent when no status came back. Not part of the
    // stored record (its forms keep their members); the diagnostics' report
    // adds it to each target as "answeredBy".
    std::optional<std::string> answered_by;

    bool operator==(const ProbeTargetStatus&) const = default;
    static const json::RecordSchema<ProbeTargetStatus>& schema();
};

struct ProbeResult : json::RecordForms<ProbeResult> {
    bool local_proxy_ready = false;
    bool domestic_reachable = false;
    bool global_reachable = false;
    bool google_reachable = false;
    std::vector<ProbeTargetStatus> targets;
    std::optional<std::string> last_probe_at;
    std::optional<std::string> failure_reason;

    bool operator==(const ProbeResult&) const = default;
    static const json::RecordSchema<ProbeResult>& schema();
};

// The first failed check of a probe, in the order domestic, international,
// Google; nothing when all passed.
std::optional<std::string> probe_failure_reason(const ProbeResult& result);

struct StartupTiming : json::RecordForms<StartupTiming> {
    std::uint64_t baseline_check_ms = 0;
    std::uint64_t pre_dns_cleanup_ms = 0;
    std::uint64_t base_network_ms = 0;
    std::uint64_t dns_plan_ms = 0;
    std::uint64_t routing_rules_ms = 0;
    std::uint64_t prelaunch_cleanup_ms = 0;
    std::uint64_t kernel_spawn_ms = 0;
    std::optional<std::uint64_t> config_check_ms;
    std::optional<std::uint64_t> stdio_prepare_ms;
    std::uint64_t ports_ready_ms = 0;
    std::uint64_t tun_ready_ms = 0;
    std::uint64_t route_sync_ms = 0;
    std::optional<std::string> ipv6_route_failure_reason;
    std::uint64_t total_connect_ms = 0;

    bool operator==(const StartupTiming&) const = default;
    static const json::RecordSchema<StartupTiming>& schema();
};

}  // namespace pyrrox::runtime_state
