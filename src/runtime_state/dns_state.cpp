#include "runtime_state/dns_state.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;
using OptLatency = kind::Optional<kind::U128>;

// Array forms: a member with a default may be left off at the end of the
// array; an "absent" member's element must be there (null for absent).

const json::RecordSchema<DnsResolutionAttemptSample>& DnsResolutionAttemptSample::schema() {
    using S = DnsResolutionAttemptSample;
    static const auto& s = *new json::RecordSchema<S>("DnsResolutionAttemptSample", {
        field<&S::domain, kind::Text>("domain", Absence::Required),
        field<&S::server, kind::Text>("server", Absence::Required),
        field<&S::transport, kind::Text>("transport", Absence::Required),
        field<&S::record_type, kind::Text>("recordType", Absence::Default),
        field<&S::answers, kind::TextList>("answers", Absence::Default),
        field<&S::ttl_seconds, kind::Optional<kind::U32>>("ttlSeconds", Absence::Default),
        field<&S::source, kind::Text>("source", Absence::Required),
        field<&S::latency_ms, OptLatency>("latencyMs", Absence::Default),
        field<&S::resolved_at, kind::Text>("resolvedAt", Absence::Required),
        field<&S::error, kind::OptText>("error", Absence::Default),
        field<&S::attempt_index, kind::Usize>("attemptIndex", Absence::Default),  // a count: failures name usize
    });
    return s;
}

const json::RecordSchema<DnsResolutionResult>& DnsResolutionResult::schema() {
    using S = DnsResolutionResult;
    static const auto& s = *new json::RecordSchema<S>("DnsResolutionResult", {
        field<&S::domain, kind::Text>("domain", Absence::Required),
        field<&S::server, kind::Text>("server", Absence::Required),
        field<&S::transport, kind::Text>("transport", Absence::Required),
        field<&S::record_type, kind::Text>("recordType", Absence::Default),
        field<&S::answers, kind::TextList>("answers", Absence::Required),
        field<&S::ttl_seconds, kind::Optional<kind::U32>>("ttlSeconds", Absence::Default),
        field<&S::source, kind::Text>("source", Absence::Required),
        field<&S::latency_ms, OptLatency>("latencyMs", Absence::Absent),
        field<&S::resolved_at, kind::Text>("resolvedAt", Absence::Required),
        field<&S::samples, kind::List<kind::Record<DnsResolutionAttemptSample>>>("samples", Absence::Default),
    });
    return s;
}

const json::RecordSchema<DnsState>& DnsState::schema() {
    using S = DnsState;
    using Results = kind::List<kind::Record<DnsResolutionResult>>;
    static const auto& s = *new json::RecordSchema<S>("DnsState", {
        field<&S::resolver_owner, kind::OptText>("resolverOwner", Absence::Default),
        field<&S::protected_domains, kind::TextList>("protectedDomains", Absence::Required),
        field<&S::resolutions, Results>("resolutions", Absence::Default),
        field<&S::direct_resolutions, Results>("directResolutions", Absence::Default),
        field<&S::bootstrap_resolutions, Results>("bootstrapResolutions", Absence::Default),
        field<&S::last_refreshed_at, kind::OptText>("lastRefreshedAt", Absence::Absent),
        field<&S::last_refresh_attempt_at, kind::OptText>("lastRefreshAttemptAt", Absence::Default),
        field<&S::min_ttl_seconds, kind::Optional<kind::U32>>("minTtlSeconds", Absence::Default),
        field<&S::recommended_refresh_after_seconds, kind::Optional<kind::U64>>("recommendedRefreshAfterSeconds", Absence::Default),
        field<&S::next_refresh_at, kind::OptText>("nextRefreshAt", Absence::Default),
        field<&S::using_stale_results, kind::Bool>("usingStaleResults", Absence::Default),
        field<&S::failure_reason, kind::OptText>("failureReason", Absence::Absent),
        field<&S::policy_failure_reason, kind::OptText>("policyFailureReason", Absence::Default),
    });
    return s;
}

const json::RecordSchema<RuntimeDnsPolicy>& RuntimeDnsPolicy::schema() {
    using S = RuntimeDnsPolicy;
    static const auto& s = *new json::RecordSchema<S>("RuntimeDnsPolicy", {
        field<&S::direct_dns_servers, kind::TextList>("directDnsServers", Absence::Required),
        field<&S::bootstrap_dns_servers, kind::TextList>("bootstrapDnsServers", Absence::Required),
        field<&S::protect_domains, kind::TextList>("protectDomains", Absence::Required),
        field<&S::dns_server_domains, kind::TextList>("dnsServerDomains", Absence::Required),
        field<&S::ip_strategy, kind::Enum<IpStrategy>>("ipStrategy", Absence::Default),
        field<&S::resolved_at, kind::OptText>("resolvedAt", Absence::Absent),
    });
    return s;
}

}  // namespace pyrrox::runtime_state
