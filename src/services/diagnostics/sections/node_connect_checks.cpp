/*
 * Grades the node-connect evidence in five independent checks over one set of facts. Each check
 * starts from a default status and message, lets an if/else chain replace them, then builds a
 * details object and passes it to a shared helper for annotation. The conditions overlap and the
 * first match wins, so the order of the branches is part of the rules. The facts must be filled
 * beforehand, above all the runtime pointer, which the route-protection check dereferences.
 */
#include "services/diagnostics/sections/node_connect_checks.h"

#include <string>
#include <utility>

#include "services/diagnostics/evaluation/node_connect_plan.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/section_json.h"
#include "services/diagnostics/evaluation/entry_readers.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::annotate_check_details;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Shared by two branches of the route-protection check: a kernel dialer whose plan is not
// consistent, and a run without the kernel dialer that has no pinned endpoint.
constexpr const char* kUnverifiedPin = "Pinned endpoint was not available for route-protection verification";
constexpr const char* kKernelOwnsRefresh =
    "Kernel owns DNS cache/TTL and address fallback; no client periodic endpoint replacement";

// The one place where the "runtime" category is attached. Message and details are taken by value
// and moved on, so callers give theirs up with std::move.
DiagnosticCheckResult runtime_check(const char* name, DiagnosticStatus status, std::string message,
                                    json::Value details, const char* confidence, const char* evidence) {
    return DiagnosticCheckResult::make(name, status, std::move(message),
                                       annotate_check_details(std::move(details), "runtime", confidence, evidence));
}

}  // namespace

// Status and message come from two separate chains, and the failure reason affects only the
// status. A kernel-managed domain with no pin but with a failure reason therefore gives Warn
// together with the kernel-managed text.
DiagnosticCheckResult check_node_connect_dns_state(const NodeConnectFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Limited;
    // A domain is required in either case. With a pinned endpoint it passes even if a failure
    // reason is recorded; without one, the kernel must manage resolution and no failure reason may
    // exist. Domain and pin are tested for presence, so an empty recorded text counts as present.
    if (facts.domain && (facts.pinned_endpoint || (facts.kernel_managed && !facts.failure_reason))) {
        status = DiagnosticStatus::Pass;
    } else if (facts.failure_reason) {
        status = DiagnosticStatus::Warn;
    }
    std::string message = "Node-connect DNS state captured a pinned endpoint";
    if (facts.domain && facts.kernel_managed) {
        message = "Node resolver is kernel-managed; client did not resolve or pin a domain";
    } else if (!facts.domain || !facts.pinned_endpoint) {
        message = "Node-connect DNS state is incomplete or unavailable";
    }
    json::Value details = json::Value::object();
    details["nodeConnectState"] = facts.state;
    details["note"] = kNodeConnectScopeNote;
    return runtime_check("node-connect-dns-state", status, std::move(message), std::move(details),
                         facts.state.is_null() ? "low" : "high", facts.state_label);
}

// Starts at Fail, so a complete trace has to earn a better grade. Cleanup at position 3 and the
// plan at 5, with the cleanup flag set and the base network captured, passes; with the two
// positions swapped the result stays Fail.
DiagnosticCheckResult check_node_connect_cleanup_order(const NodeConnectFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Fail;
    std::string message = "Node-connect DNS planning was not proven to happen after cleanup";
    // Proven order alone is not enough: without the base capture, a run outside the
    // proxy-under-kernel-resolver case matches no branch and keeps Fail.
    if (facts.cleanup_order_proven && facts.base_captured) {
        status = DiagnosticStatus::Pass;
        message = "Pre-DNS cleanup happened before node-connect DNS planning";
    } else if (facts.cleanup_order_proven && facts.proxy_under_kernel_resolver) {
        // Only this case softens a missing base capture to Limited. The details mirror it by
        // reporting baseNetworkObservationRequired as false.
        status = DiagnosticStatus::Limited;
        message = "Pre-DNS cleanup order is proven; ordinary proxy network observation is unavailable";
    } else if (!facts.trace_complete) {
        status = DiagnosticStatus::Limited;
        message = "Runtime attempt trace does not contain enough ordering evidence";
    }
    json::Value details = json::Value::object();
    details["cleanupEventIndex"] = json::or_null(facts.cleanup_index);
    details["nodeConnectDnsEventIndex"] = json::or_null(facts.plan_index);
    details["cleanupBeforeDnsPlan"] = facts.cleanup_flag;
    details["baseNetworkCapturedAfterCleanup"] = facts.base_captured;
    details["baseNetworkObservationRequired"] = !facts.proxy_under_kernel_resolver;
    return runtime_check("node-connect-cleanup-order", status, std::move(message), std::move(details),
                         facts.trace_complete ? "high" : "medium", "runtimeAttemptTrace");
}

// The kernel dialer cases come first because such a run has no pinned endpoint and would otherwise
// end in the last branch as unverified. Fail is left for one situation: a pinned endpoint that the
// protected list does not contain.
DiagnosticCheckResult check_node_connect_route_protection(const NodeConnectFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Fail;
    std::string message = "Pinned endpoint is missing from protected IPs";
    if (facts.kernel_dialer && facts.plan_consistent) {
        status = DiagnosticStatus::Pass;
        message = "Kernel domain dialer owns endpoint routing; no client DNS host route is required";
    } else if (facts.kernel_dialer) {
        status = DiagnosticStatus::Limited;
        message = kUnverifiedPin;
    } else if (facts.pinned_and_protected) {
        status = DiagnosticStatus::Pass;
        message = "Pinned endpoint is included in route protection";
    } else if (!facts.pinned_endpoint) {
        status = DiagnosticStatus::Limited;
        message = kUnverifiedPin;
    }
    // Read from the runtime that supplied the state, so the plan in the details matches the one
    // named by protection_label.
    const json::Value& plan = diagnostic_evaluation::member_of(*facts.runtime, "protectionPlan");
    json::Value details = json::Value::object();
    details["pinnedEndpointIp"] = json::or_null(facts.pinned_endpoint);
    details["protectedIps"] = texts_array(facts.protected_ips);
    details["protectedDomains"] =
        texts_array(diagnostic_evaluation::text_items_at_path(*facts.runtime, {"protectionPlan", "protectedDomains"}));
    details["protectDnsRoutes"] = boolean_or_null(plan, "protectDnsRoutes");
    // The explicit json::Value matters: a bare text and nullptr would share the type const char*,
    // and the second arm would become a null character pointer instead of JSON null.
    details["resolverOwner"] = facts.kernel_managed ? json::Value("sing-box") : json::Value(nullptr);
    details["nativeDomainConfigMatches"] = facts.plan_consistent;
    // False is stated only when the kernel manages resolution. Otherwise the value is null, which
    // leaves the question open and does not claim that the client resolved anything.
    details["clientResolutionAttempted"] = facts.kernel_managed ? json::Value(false) : json::Value(nullptr);
    return runtime_check("node-connect-route-protection", status, std::move(message), std::move(details), "high",
                         facts.protection_label);
}

// Mismatches are tested before the weaker address-kind signals. A pinned endpoint with a selected
// address hash that differs, and no match from the remarks, fails in the third branch before a
// kind of "literal-ip" could pass it.
DiagnosticCheckResult check_node_connect_kernel_config(const NodeConnectFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Limited;
    std::string message = "Kernel selected proxy endpoint could not be fully matched to the pinned endpoint";
    // The hash requirement limits this failure to runs where a selected server address was
    // recorded. A kernel dialer with neither a hash nor a consistent plan goes on to the
    // address-kind tests.
    if (facts.kernel_dialer && facts.address_hash && !facts.plan_consistent) {
        status = DiagnosticStatus::Fail;
        message = "Kernel hostname or domain resolver does not match the kernel-managed node configuration";
    } else if (facts.plan_consistent) {
        status = DiagnosticStatus::Pass;
        message = "Kernel resolver retains the configured node hostname without a client pin";
    } else if (facts.pinned_endpoint && facts.address_hash && !facts.uses_pinned_endpoint) {
        // uses_pinned_endpoint can be true through the remarks alone, so a differing hash does not
        // fail a pin that the remarks confirm.
        status = DiagnosticStatus::Fail;
        message = "Kernel configured endpoint does not match the pinned node-connect endpoint";
    } else if (facts.uses_pinned_endpoint) {
        status = DiagnosticStatus::Pass;
        message = "Kernel selected proxy uses the resolved node-connect endpoint";
    } else if (facts.address_kind == "literal-ip") {
        status = DiagnosticStatus::Pass;
        message = "Kernel selected proxy uses a literal node endpoint IP";
    } else if (facts.address_kind == "domain" && facts.pinned_endpoint) {
        // Keeps the default message. A pin that gets this far has no hash to compare, because a
        // pin with an unmatched hash has already failed above.
        status = DiagnosticStatus::Warn;
    }
    json::Value details = json::Value::object();
    details["xrayNodeConnectSummary"] = facts.remarks;
    details["nativeSelectedServer"] = facts.selected_server;
    details["selectedProxyUsesPinnedEndpoint"] = facts.uses_pinned_endpoint;
    details["selectedProxyAddressKind"] = facts.address_kind;
    details["nativeDomainConfigMatches"] = facts.plan_consistent;
    // Confidence depends on the remarks alone, while the evidence label depends on the hash, so
    // the two can vary independently.
    return runtime_check("node-connect-kernel-config", status, std::move(message), std::move(details),
                         facts.remarks.is_null() ? "medium" : "high",
                         facts.address_hash ? "kernelConfigSummaryAfter.outbounds.selectedServer.addressHash"
                                            : "kernelConfigSummaryAfter.remarks.nodeConnect");
}

DiagnosticCheckResult check_node_connect_refresh_policy(const NodeConnectFacts& facts) {
    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "Refresh changed node-connect candidates; route protection kept the pinned endpoint";
    if (facts.kernel_dialer) {
        // The kernel dialer has no client pin that a refresh could replace or protect, so a single
        // true flag is enough to fail. Pass and Fail carry the same message here, and only the
        // status tells them apart.
        const bool any = facts.refresh_changed || facts.route_kept || facts.reconnect_required;
        status = any ? DiagnosticStatus::Fail : DiagnosticStatus::Pass;
        message = kKernelOwnsRefresh;
    } else if (!facts.refresh_changed) {
        // An unchanged refresh settles the check, so route_kept and reconnect_required are not
        // consulted, though both still appear in the details.
        message = "No unsafe node-connect refresh replacement was observed";
    } else if (!facts.route_kept) {
        // Comes before the reconnect test, so a changed refresh without kept protection fails even
        // when a reconnect is also required.
        status = DiagnosticStatus::Fail;
        message = "Refresh changed node-connect candidates without proving pinned endpoint protection";
    } else if (facts.reconnect_required) {
        status = DiagnosticStatus::Warn;
        message = "Refresh found different candidates and kept the current pinned endpoint for controlled reconnect";
    }
    json::Value details = json::Value::object();
    details["refreshCandidateIps"] =
        texts_array(diagnostic_evaluation::text_items_at_path(facts.state, {"refreshCandidateIps"}));
    details["refreshContainsPinnedEndpoint"] = boolean_or_null(facts.state, "refreshContainsPinnedEndpoint");
    details["refreshChangedPinnedEndpoint"] = facts.refresh_changed;
    details["routeProtectionKeptPinnedIp"] = facts.route_kept;
    details["requiresControlledReconnect"] = facts.reconnect_required;
    details["usingStaleResults"] = boolean_or_null(facts.state, "usingStaleResults");
    return runtime_check("node-connect-refresh-policy", status, std::move(message), std::move(details), "high",
                         facts.state_label);
}

}  // namespace pyrrox::diagnostic_sections
