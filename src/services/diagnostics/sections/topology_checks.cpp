#include "services/diagnostics/sections/topology_checks.h"

#include <string>
#include <utility>

#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/section_json.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::annotate_check_details;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr const char* kNativeEvidence = "nativeWindowsApi";

}  // namespace

DiagnosticCheckResult check_active_network_adapters(const TopologyFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "Physical network is available; virtual-adapter presence alone is not a conflict";
    if (facts.physical_adapters.empty()) {
        status = DiagnosticStatus::Warn;
        message = "No active physical network adapter was visible in the native snapshot";
    } else if (!facts.competition_evidence.empty()) {
        status = DiagnosticStatus::Warn;
        message = "Other virtual adapters have observed routing or reported DNS configuration competition";
    } else if (facts.observation_limited) {
        status = DiagnosticStatus::Limited;
        message = "Other virtual adapters are present; competition observations are incomplete";
    }
    // The class follows the competition whatever the physical adapters show.
    json::Value error_class = nullptr;
    if (!facts.competition_evidence.empty()) {
        error_class = "virtual_adapter_conflict";
    } else if (facts.observation_limited) {
        error_class = "virtual_competition_observation_limited";
    }
    json::Value details = json::Value::object();
    details["activePhysicalCount"] = facts.physical_adapters.size();
    details["activeVirtualCount"] = facts.virtual_adapters.size();
    details["otherActiveVirtualCount"] = facts.other_virtual_adapters.size();
    details["activePhysicalAdapters"] = values_array(facts.physical_adapters);
    details["activeVirtualAdapters"] = values_array(facts.virtual_adapters);
    details["virtualCompetitionEvidence"] = values_array(facts.competition_evidence);
    details["virtualCompetitionObservationLimited"] = facts.observation_limited;
    details["dnsResolverSelectionObserved"] = false;
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "adapter-enumeration";
    return DiagnosticCheckResult::make(
        "active-network-adapters", status, std::move(message),
        annotate_check_details(std::move(details), "environment", facts.source_confidence, kNativeEvidence));
}

DiagnosticCheckResult check_system_dns_servers(const TopologyFacts& facts) {
    const bool found = !facts.dns_servers.empty();
    json::Value servers = json::Value::array();
    for (const std::string& server : facts.dns_servers) servers.push_back(server);
    json::Value details = json::Value::object();
    details["systemDnsServers"] = std::move(servers);
    details["sourceActivePhysicalAdapterCount"] = facts.physical_adapters.size();
    details["errorClass"] = found ? json::Value(nullptr) : json::Value("observability_limited");
    details["errorStage"] = "system-dns-enumeration";
    return DiagnosticCheckResult::make(
        "system-dns-servers", found ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        found ? "System DNS servers were collected from active physical adapters"
              : "No system DNS server was visible on active physical adapters",
        annotate_check_details(std::move(details), found ? "environment" : "observability", facts.source_confidence,
                               kNativeEvidence));
}

DiagnosticCheckResult check_default_route_competition(const TopologyFacts& facts) {
    const bool competes = facts.competing_routes.has_value();
    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "Default route candidates do not show close non-TUN metric competition";
    json::Value error_class = nullptr;
    const char* reason = "functional";
    if (competes) {
        status = DiagnosticStatus::Warn;
        message = "Multiple non-TUN default route candidates have close effective metrics";
        error_class = "default_route_competition";
        reason = "environment";
    } else if (facts.candidates.empty()) {
        status = DiagnosticStatus::Limited;
        message = "No IPv4 default route candidates were visible in the native snapshot";
        error_class = "observability_limited";
        reason = "observability";
    }
    json::Value details = json::Value::object();
    details["metricDiff"] = competes ? json::Value(facts.metric_diff) : json::Value(nullptr);
    details["competingRoutes"] = competes ? values_array(*facts.competing_routes) : json::Value::array();
    details["defaultRouteCandidatesV4"] = values_array(facts.candidates);
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "route-selection";
    return DiagnosticCheckResult::make(
        "default-route-competition", status, std::move(message),
        annotate_check_details(std::move(details), reason, facts.source_confidence, kNativeEvidence));
}

DiagnosticCheckResult check_proxy_environment(const TopologyFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "No WinINET, WinHTTP, or process proxy settings were reported";
    if (facts.collection_limited) {
        status = DiagnosticStatus::Limited;
        message = "Proxy environment was partially collected; treat this observation as limited";
    } else if (facts.has_proxy) {
        status = DiagnosticStatus::Warn;
        message = "System or process proxy settings are present and may affect direct diagnostic paths";
    }
    json::Value details = json::Value::object();
    details["proxyEnvironment"] = facts.proxy_environment;
    details["hasProxy"] = facts.has_proxy;
    details["collectionLimited"] = facts.collection_limited;
    details["errorClass"] = facts.collection_limited ? json::Value("observability_limited") : json::Value(nullptr);
    details["errorStage"] = "proxy-environment-read";
    // This check does not look at the snapshot's source.
    return DiagnosticCheckResult::make(
        "proxy-environment", status, std::move(message),
        annotate_check_details(std::move(details), facts.collection_limited ? "observability" : "environment",
                               facts.collection_limited ? "medium" : "high", kNativeEvidence));
}

}  // namespace pyrrox::diagnostic_sections
