/*
 * Judges two DNS health questions from the shared facts: whether the runtime's own observations
 * report failures, and whether the kernel logs show remote DoH retrieval failing. Each check picks
 * its status and its error class in two separate if chains over the same flags, so a change to one
 * chain has to be matched in the other. The first check puts the full observations into its
 * details, the second gives counts and a few sample lines. Both only read the facts, so neither
 * depends on the other having run.
 */
#include <algorithm>
#include <string>

#include "services/diagnostics/evaluation/failure_indicator.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/dns_path_checks.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Caps the log lines copied into the details: with 5 failure lines, 3 are kept as samples while
// the failure count still reports 5.
constexpr std::size_t kDohFailureSamples = 3;

// None of the three runtime keys present, whatever their values, and no DNS
// debug snapshot.
bool observations_missing(const DnsPathFacts& facts) {
    // Goes back to the input because the copies in the facts are null both for an absent key and
    // for a key holding null; here a key holding null counts as present.
    const json::Value& after = facts.input.after_runtime;
    for (const char* key : {"runtimeDnsPolicy", "dnsState", "protectionPlan"}) {
        if (diagnostic_lookups::find_member(after, key) != nullptr) return false;
    }
    return facts.input.dns_debug_after.is_null();
}

// True only with the sing-box kernel and a dnsState naming "sing-box" exactly. That requires
// dnsState to be present, so observations_missing() is false whenever this is true.
bool kernel_owns_resolution(const DnsPathFacts& facts) {
    if (!facts.sing_box_kernel) return false;
    const std::string* owner = diagnostic_lookups::string_member(facts.dns_state, "resolverOwner");
    return owner != nullptr && *owner == "sing-box";
}

}  // namespace

DiagnosticCheckResult check_dns_bootstrap_health(const DnsPathFacts& facts) {
    json::Value observations = json::Value::object();
    observations["runtimeDnsPolicy"] = facts.runtime_dns_policy;
    observations["dnsState"] = facts.dns_state;
    observations["protectionPlan"] = facts.protection_plan;
    observations["dnsDebugAfter"] = facts.input.dns_debug_after;
    const bool missing = observations_missing(facts);
    // One scan over all four values, so a failure indicator in the debug snapshot weighs as much
    // as one in the runtime state. It has to run before the observations are moved into the
    // details.
    const bool failed = diagnostic_evaluation::contains_failure_indicator(observations);
    const bool kernel_owned = kernel_owns_resolution(facts);

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "DNS bootstrap and direct resolution observations do not show failures";
    // A reported failure outranks kernel ownership: a kernel-owned resolver with a failure
    // indicator falls through to Warn instead of being skipped.
    if (kernel_owned && !failed) {
        status = DiagnosticStatus::Skipped;
        message = "Client DNS bootstrap is not performed; kernel resolution and path evidence are evaluated separately";
    } else if (missing) {
        status = DiagnosticStatus::Limited;
        message = "DNS bootstrap observations were not captured";
    } else if (failed) {
        status = DiagnosticStatus::Warn;
        message = "DNS bootstrap or direct resolution observations contain failure reasons";
    }
    json::Value error_class = nullptr;
    // Tests missing before failed, as the status chain does, so Limited pairs with
    // observability_limited and Warn with the failure class. Skipped and Pass leave it null.
    if (missing) {
        error_class = "observability_limited";
    } else if (failed) {
        error_class = "dns_runtime_or_proxy_path_failed";
    }
    json::Value details = json::Value::object();
    details["observations"] = std::move(observations);
    // Null means that kernel ownership was not established; it does not say that the client did
    // attempt resolution.
    details["clientResolutionAttempted"] = kernel_owned ? json::Value(false) : json::Value(nullptr);
    details["resolverOwner"] = kernel_owned ? json::Value("sing-box") : json::Value(nullptr);
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "dns-bootstrap";
    return DiagnosticCheckResult::make(
        "dns-bootstrap-health", status, std::move(message),
        diagnostic_model::annotate_check_details(std::move(details), missing ? "observability" : "functional",
                                                 missing ? "medium" : "high", "runtimeState"));
}

DiagnosticCheckResult check_dns_runtime_doh_health(const DnsPathFacts& facts) {
    const bool configured = facts.remote_doh_configured;
    const bool activity = !facts.doh_activity_lines.empty();
    const bool failures = !facts.doh_failure_lines.empty();

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "Captured Kernel logs contain no remote DoH retrieval failures";
    // The order matters: without configured DoH the line lists are empty, and without captured
    // logs the activity list is empty, so both cases must be settled before an empty list can be
    // read as evidence.
    if (!configured) {
        status = DiagnosticStatus::Skipped;
        message = "Remote DoH is not configured for the current runtime mode";
    } else if (!facts.logs_captured) {
        status = DiagnosticStatus::Limited;
        message = "Remote DoH runtime health could not be verified because Kernel logs were not captured";
    } else if (failures) {
        status = activity ? DiagnosticStatus::Warn : DiagnosticStatus::Limited;
        message = "Captured Kernel logs show remote DoH retrieval failures; DNS fallback latency may increase";
    } else if (!activity) {
        status = DiagnosticStatus::Limited;
        message = "Kernel logs were captured, but no remote DoH activity was observed";
    }
    json::Value error_class = nullptr;
    // Failure lines can be present even when the logs were not marked captured. Activity is then
    // empty, so the class is observability_limited, in line with the Limited status above.
    if (configured && failures) {
        error_class = activity ? "dns_remote_doh_failed" : "observability_limited";
    } else if (configured && !activity) {
        error_class = "observability_limited";
    }
    json::Value samples = json::Value::array();
    const std::size_t kept = std::min(kDohFailureSamples, facts.doh_failure_lines.size());
    for (std::size_t i = 0; i < kept; ++i) samples.push_back(facts.doh_failure_lines[i]);

    json::Value details = json::Value::object();
    details["configured"] = configured;
    details["captured"] = facts.logs_captured;
    details["remoteDohActivityObserved"] = activity;
    details["remoteDohActivityCount"] = facts.doh_activity_lines.size();
    details["remoteDohFailureCount"] = facts.doh_failure_lines.size();
    details["samples"] = std::move(samples);
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "dns-runtime-doh";
    // Functional needs both failures and activity. A passing run with 4 activity lines and no
    // failures is therefore annotated "observability", with "high" as the next argument because
    // activity was seen.
    const char* reason = !configured ? "environment" : (failures && activity ? "functional" : "observability");
    return DiagnosticCheckResult::make(
        "dns-runtime-doh-health", status, std::move(message),
        diagnostic_model::annotate_check_details(std::move(details), reason, activity ? "high" : "medium",
                                                 "xrayConfigSummary+xrayDiagnosticLogs"));
}

}  // namespace pyrrox::diagnostic_sections
