#include "services/diagnostics/sections/api_section.h"

#include <algorithm>
#include <utility>

#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::whole_milliseconds_between;

namespace {

DiagnosticCheckResult lookup_check(const SectionNetwork& network, const std::string& host, const Clock& clock) {
    const auto start = clock.steady_now();
    auto answers = resolve_section_host(network, host);
    const std::uint64_t latency = whole_milliseconds_between(start, clock.steady_now());
    if (!answers) {
        return DiagnosticCheckResult::make(host, DiagnosticStatus::Fail,
                                           "System DNS resolution failed: " + answers.error(),
                                           json::Value{{"host", host}, {"latencyMs", latency}});
    }
    json::Value texts = json::Value::array();
    for (const ResolvedAddress& address : *answers) texts.push_back(address.ip);
    const bool any = !texts.empty();
    return DiagnosticCheckResult::make(
        host, any ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        any ? "System DNS resolved successfully" : "System DNS returned no A/AAAA answers",
        json::Value{{"host", host}, {"answers", std::move(texts)}, {"latencyMs", latency}});
}

// The base address: "https://" and the endpoint's authority, no path.
std::string endpoint_base_address(const ServiceEndpoint& endpoint) {
    const std::string scheme = "https://";
    std::string base = endpoint.base_url;
    if (base.starts_with(scheme)) {
        const auto path = base.find('/', scheme.size());
        if (path != std::string::npos) base.resize(path);
    }
    return base;
}

DiagnosticCheckResult reachability_check(const SectionNetwork& network, const Clock& clock) {
    const std::string url = endpoint_base_address(network.endpoint);
    const auto start = clock.steady_now();
    auto status = network.get(StatusRequest{url, network.endpoint.extra_root_pem, network.request_limit});
    const std::uint64_t latency = whole_milliseconds_between(start, clock.steady_now());
    if (!status) {
        return DiagnosticCheckResult::make(url, DiagnosticStatus::Fail, "Direct HTTP request failed: " + status.error(),
                                           json::Value{{"url", url}, {"latencyMs", latency}});
    }
    return DiagnosticCheckResult::make(url, *status < 500 ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
                                       "Direct HTTP response status " + std::to_string(*status),
                                       json::Value{{"url", url}, {"status", *status}, {"latencyMs", latency}});
}

DiagnosticCheckResult session_trace_check(const json::Value& session_diagnostics) {
    const std::string* status = diagnostic_lookups::string_member(session_diagnostics, "status");
    if (status != nullptr && *status == "collected") {
        return DiagnosticCheckResult::make(
            "native-session-trace", DiagnosticStatus::Pass,
            "Bounded native session trace collected; availability does not imply login success", session_diagnostics);
    }
    return DiagnosticCheckResult::make(
        "native-session-trace", DiagnosticStatus::Limited,
        "No native session trace is available in this process; reproduce login before exporting", session_diagnostics);
}

}  // namespace

std::vector<std::string> api_lookup_hosts(const json::Value& settings, const ServiceEndpoint& endpoint) {
    std::vector<std::string> hosts;
    if (const json::Value* domains = diagnostic_lookups::find_member(settings, "controlPlaneDirectDomains");
        domains != nullptr && domains->is_array()) {
        for (const json::Value& domain : *domains) {
            if (domain.is_string()) hosts.push_back(domain.get<std::string>());
        }
    }
    if (hosts.empty()) hosts.push_back(endpoint.host);
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

diagnostic_model::DiagnosticSection build_api_section(const diagnostic_model::RunnerInput& input,
                                                      const SectionNetwork& network, const Clock& clock) {
    const auto start = clock.steady_now();
    std::vector<DiagnosticCheckResult> items;
    for (const std::string& host : api_lookup_hosts(input.settings, network.endpoint)) {
        items.push_back(lookup_check(network, host, clock));
    }
    items.push_back(reachability_check(network, clock));
    items.push_back(session_trace_check(input.session_diagnostics));
    items.push_back(DiagnosticCheckResult::make("cache-clear-maintenance", DiagnosticStatus::Skipped,
                                                "Cache maintenance observation only; inspect phase/errorCode, not "
                                                "network health",
                                                input.cache_clear));
    return diagnostic_model::DiagnosticSection::make(kApiSectionKey, kApiSectionTitle, start, std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
