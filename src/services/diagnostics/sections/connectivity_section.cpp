#include "services/diagnostics/sections/connectivity_section.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/not_built.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/runtime_connection.h"
#include "services/diagnostics/model/annotation.h"
#include "runtime_state/probe.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr const char* kProbeEvidenceSource = "proxyProbe";

// The targets the per-target checks are made of, and where they came from.
struct TargetChoice {
    json::Value targets = json::Value::array();
    const char* source = "runtime";
    json::Value probe;
};

json::Value copy_or_null(const json::Value* value) { return value != nullptr ? *value : json::Value(nullptr); }

const json::Value* non_empty_array(const json::Value* value) {
    return value != nullptr && value->is_array() && !value->empty() ? value : nullptr;
}

const json::Value* local_proxy_targets(const diagnostic_model::RunnerInput& input) {
    const json::Value* local_proxy = find_member(input.proxy_diagnostics_after, "localProxy");
    return local_proxy != nullptr ? non_empty_array(find_member(*local_proxy, "targets")) : nullptr;
}

TargetChoice choose_targets(const diagnostic_model::RunnerInput& input) {
    TargetChoice choice;
    if (const json::Value* targets = local_proxy_targets(input)) {
        choice.targets = *targets;
        choice.source = "localProxyDiagnostics";
        choice.probe = *find_member(input.proxy_diagnostics_after, "localProxy");
        return choice;
    }
    const json::Value* probe_result = find_member(input.after_runtime, "probeResult");
    if (probe_result != nullptr && probe_result->is_object()) choice.probe = *probe_result;
    if (const json::Value* targets = find_member(choice.probe, "targets"); targets != nullptr && targets->is_array()) {
        choice.targets = *targets;
    }
    return choice;
}

// What every per-target check shares.
struct Ownership {
    bool connected = false;
    bool confirmed = false;
    const char* attribution = "unproven-no-connected-runtime";
    json::Value observation;
};

Ownership read_ownership(const diagnostic_model::RunnerInput& input) {
    Ownership ownership;
    ownership.connected = diagnostic_lookups::is_runtime_connected(input.after_runtime);
    const json::Value* observation = find_member(input.proxy_diagnostics_after, "sessionObservation");
    const json::Value* boundary =
        observation != nullptr ? find_member(*observation, "consistentBoundaryOwnership") : nullptr;
    const std::optional<bool> owned =
        boundary != nullptr && boundary->is_boolean() ? std::optional<bool>(boundary->get<bool>()) : std::nullopt;
    ownership.confirmed = ownership.connected && (observation == nullptr || owned == true);
    if (owned == true) {
        ownership.attribution = "stable-boundary-ownership-not-per-request-trace";
    } else if (ownership.connected) {
        ownership.attribution = "runtime-snapshot-consistent-not-per-request-owned";
    }
    ownership.observation = copy_or_null(observation);
    return ownership;
}

DiagnosticCheckResult target_check(const json::Value& target, const char* source, const Ownership& ownership,
                                   const json::Value& after_runtime) {
    const std::string* key = string_member(target, "key");
    const std::string* error = string_member(target, "error");
    DiagnosticStatus status = DiagnosticStatus::Warn;
    std::string message = "Probe target is not reachable; this is diagnostic data only";
    const char* reason = "environment";
    if (error != nullptr && says_not_available_in_this_build(*error)) {
        // A site this build has no address for was never asked: not a dead site.
        status = DiagnosticStatus::Limited;
        message = *error;
        reason = "observability";
    } else if (member_is_true(target, "reachable")) {
        if (ownership.confirmed) {
            status = DiagnosticStatus::Pass;
            message = "Probe target is reachable";
            reason = "functional";
        } else {
            status = DiagnosticStatus::Limited;
            message =
                "Target responded, but stable Pyrrox session and proxy-port ownership were not confirmed; node "
                "health is not proven";
            reason = "observability";
        }
    }
    // Who answered an unreachable target: the local proxy refusing the tunnel
    // (its listener could not dial the node) or the site itself inside a
    // tunnel that was up. The grading stays; the line says which it was.
    json::Value cause = nullptr;
    const std::string* answered_by = string_member(target, "answeredBy");
    if (status == DiagnosticStatus::Warn && answered_by != nullptr && error != nullptr) {
        if (*answered_by == runtime_state::kAnsweredByLocalProxy) {
            message += "; the node was not reached: the local proxy refused the tunnel (" + *error + ")";
            cause = json::Value{{"kind", "node-not-reached"},
                                {"evidence", "the local proxy answered the tunnel request itself: " + *error}};
        } else if (*answered_by == runtime_state::kAnsweredBySite) {
            message += "; the site's own answer through a tunnel that was up (" + *error + ")";
            cause = json::Value{{"kind", "site-answer"},
                                {"evidence", "the tunnel was established and the site answered: " + *error}};
        }
    }
    json::Value details = {
        {"source", source},
        {"target", target},
        {"runtimeSessionConsistent", ownership.connected},
        {"sessionAttribution", ownership.attribution},
        {"sessionObservation", ownership.observation},
        {"runtimeAtObservation", after_runtime},
    };
    if (!cause.is_null()) details["unreachableCause"] = std::move(cause);
    return DiagnosticCheckResult::make(key != nullptr ? *key : "unknown", status, message,
                                       diagnostic_model::annotate_check_details(std::move(details), reason, "medium",
                                                                                kProbeEvidenceSource));
}

// Some local-proxy targets answered while others failed with no DNS record.
std::optional<DiagnosticCheckResult> dns_partial_anomaly(const diagnostic_model::RunnerInput& input) {
    const json::Value* targets = local_proxy_targets(input);
    if (targets == nullptr) return std::nullopt;
    json::Value reachable = json::Value::array();
    for (const json::Value& target : *targets) {
        const std::string* key = string_member(target, "key");
        if (key != nullptr && member_is_true(target, "reachable")) reachable.push_back(*key);
    }
    json::Value no_record = json::Value::array();
    diagnostic_lookups::RecordCursor cursor = diagnostic_lookups::array_cursor(*targets);
    while (auto found = diagnostic_lookups::next_dns_no_record_target(cursor)) no_record.push_back(std::move(*found));
    if (reachable.empty() || no_record.empty()) return std::nullopt;
    json::Value details = {
        {"reachableTargets", std::move(reachable)},
        {"dnsNoRecordTargets", std::move(no_record)},
        {"localProxyProbe", *find_member(input.proxy_diagnostics_after, "localProxy")},
    };
    return DiagnosticCheckResult::make(
        "runtime-dns-partial-anomaly", DiagnosticStatus::Warn,
        "Some proxy probe targets succeeded, but other domains failed with DNS no-record errors",
        diagnostic_model::annotate_check_details(std::move(details), "functional", "high", kProbeEvidenceSource));
}

}  // namespace

diagnostic_model::DiagnosticSection build_connectivity_section(const diagnostic_model::RunnerInput& input,
                                                               const Clock& clock) {
    const auto start = clock.steady_now();
    const TargetChoice choice = choose_targets(input);
    const Ownership ownership = read_ownership(input);
    std::vector<DiagnosticCheckResult> items;
    for (const json::Value& target : choice.targets) {
        items.push_back(target_check(target, choice.source, ownership, input.after_runtime));
    }
    if (items.empty()) {
        json::Value details = {{"source", choice.source}, {"probe", choice.probe}};
        items.push_back(DiagnosticCheckResult::make(
            "probe-result", DiagnosticStatus::Limited, "No reachability target details were collected",
            diagnostic_model::annotate_check_details(std::move(details), "observability", "medium", kProbeEvidenceSource)));
    }
    if (auto anomaly = dns_partial_anomaly(input)) items.push_back(std::move(*anomaly));
    return diagnostic_model::DiagnosticSection::make(kConnectivitySectionKey, kConnectivitySectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
