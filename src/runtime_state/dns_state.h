// The DNS side of a connection: the resolver state, the policy in force, and
// the resolution records the state file carries. The kernel resolves every
// name itself, so the resolution lists stay empty unless read from a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::runtime_state {

using LatencyMs = unsigned __int128;

struct DnsResolutionAttemptSample : json::RecordForms<DnsResolutionAttemptSample> {
    std::string domain;
    std::string server;
    std::string transport;
    std::string record_type;
    std::vector<std::string> answers;
    std::optional<std::uint32_t> ttl_seconds;
    std::string source;
    std::optional<LatencyMs> latency_ms;
    std::string resolved_at;
    std::optional<std::string> error;
    std::uint64_t attempt_index = 0;

    bool operator==(const DnsResolutionAttemptSample&) const = default;
    static const json::RecordSchema<DnsResolutionAttemptSample>& schema();
};

struct DnsResolutionResult : json::RecordForms<DnsResolutionResult> {
    std::string domain;
    std::string server;
    std::string transport;
    std::string record_type;
    std::vector<std::string> answers;
    std::optional<std::uint32_t> ttl_seconds;
    std::string source;
    std::optional<LatencyMs> latency_ms;
    std::string resolved_at;
    std::vector<DnsResolutionAttemptSample> samples;

    bool operator==(const DnsResolutionResult&) const = default;
    static const json::RecordSchema<DnsResolutionResult>& schema();

    // A list of resolutions as one array of their value forms, in order.
    using RecordForms::to_value;
    static Result<json::Value> to_value(const std::vector<DnsResolutionResult>& results) {
        auto value = json::kind::List<json::kind::Record<DnsResolutionResult>>::to_value(results);
        if (!value) return value.failure().to_error();
        return std::move(value).value();
    }
};

struct DnsState : json::RecordForms<DnsState> {
    std::optional<std::string> resolver_owner;
    std::vector<std::string> protected_domains;
    std::vector<DnsResolutionResult> resolutions;
    std::vector<DnsResolutionResult> direct_resolutions;
    std::vector<DnsResolutionResult> bootstrap_resolutions;
    std::optional<std::string> last_refreshed_at;
    std::optional<std::string> last_refresh_attempt_at;
    std::optional<std::uint32_t> min_ttl_seconds;
    std::optional<std::uint64_t> recommended_refresh_after_seconds;
    std::optional<std::string> next_refresh_at;
    bool using_stale_results = false;
    std::optional<std::string> failure_reason;
    std::optional<std::string> policy_failure_reason;

    bool operator==(const DnsState&) const = default;
    static const json::RecordSchema<DnsState>& schema();
};

struct RuntimeDnsPolicy : json::RecordForms<RuntimeDnsPolicy> {
    std::vector<std::string> direct_dns_servers;
    std::vector<std::string> bootstrap_dns_servers;
    std::vector<std::string> protect_domains;
    std::vector<std::string> dns_server_domains;
    IpStrategy ip_strategy = IpStrategy::Ipv4;
    std::optional<std::string> resolved_at;

    bool operator==(const RuntimeDnsPolicy&) const = default;
    static const json::RecordSchema<RuntimeDnsPolicy>& schema();

    // The value form of a policy the snapshot may lack: null when absent;
    // otherwise every key, `resolvedAt` null when absent.
    using RecordForms::to_value;
    static Result<json::Value> to_value(const std::optional<RuntimeDnsPolicy>& policy) {
        if (!policy) return json::Value(nullptr);
        return policy->to_value();
    }
};

}  // namespace pyrrox::runtime_state
