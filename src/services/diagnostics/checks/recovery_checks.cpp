#include "services/diagnostics/checks/recovery_checks.h"

#include <string>
#include <utility>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/runtime_connection.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

struct RecoveryVerdict {
    DiagnosticStatus status;
    const char* message;
};

constexpr const char* kTemporaryRecovery = "Temporary diagnostic connection recovery check";
constexpr const char* kNotConfirmed =
    "No temporary diagnostic connection was used; original-session preservation could not be confirmed";
constexpr const char* kObservationIncomplete =
    "No temporary connection cleanup ran; independent residue observation is incomplete";

RecoveryVerdict recovery_verdict(const RecoveryFacts& facts) {
    const json::Value& final_runtime = facts.input.final_runtime;
    if (facts.temporary) {
        // The final status is compared exactly: the runtime writes "off".
        const bool restored = facts.final_status == "off" && facts.final_session_inactive &&
                              !diagnostic_lookups::member_is_true(final_runtime, "desiredRunning");
        return {restored ? DiagnosticStatus::Pass : DiagnosticStatus::Warn, kTemporaryRecovery};
    }
    if (facts.same_session) {
        return {DiagnosticStatus::Pass,
                "Connected runtime session identity remained consistent; no diagnostic recovery was performed"};
    }
    if (facts.intentionally_off) {
        return {DiagnosticStatus::Pass,
                "Runtime remained intentionally Off; no temporary connection or recovery was needed"};
    }
    if (facts.runtime_error) {
        return {DiagnosticStatus::Warn,
                "Runtime was not healthy; diagnostics preserved the user intent but did not recover the connection"};
    }
    if (diagnostic_lookups::is_runtime_connected(facts.input.before_runtime) &&
        !diagnostic_lookups::is_runtime_connected(final_runtime)) {
        return {DiagnosticStatus::Warn, kNotConfirmed};
    }
    return {DiagnosticStatus::Limited, kNotConfirmed};
}

RecoveryVerdict residue_verdict(const RecoveryFacts& facts) {
    if (facts.temporary && facts.residue_observation_limited) {
        return {DiagnosticStatus::Limited,
                "Managed runtime residue could not be fully verified because one or more native readbacks were "
                "limited"};
    }
    if (facts.temporary && facts.any_residue()) {
        return {DiagnosticStatus::Fail, "Managed runtime residue remains after temporary diagnostic cleanup"};
    }
    if (facts.temporary) return {DiagnosticStatus::Pass, "Temporary diagnostic connection left no managed runtime residue"};
    if (facts.same_session) {
        return {DiagnosticStatus::Skipped, "Existing session was reused; residue cleanup check skipped"};
    }
    if (facts.residue_observation_limited) return {DiagnosticStatus::Limited, kObservationIncomplete};
    if (!diagnostic_lookups::member_is_true(facts.input.residue_snapshot_final, "residueComplete")) {
        return {DiagnosticStatus::Limited, kObservationIncomplete};
    }
    if (facts.any_residue()) {
        return {DiagnosticStatus::Warn,
                "Managed residue was observed without a temporary diagnostic connection; no recovery success is "
                "claimed"};
    }
    return {DiagnosticStatus::Pass, "No temporary connection cleanup ran; independent residue readback is clean"};
}

DiagnosticCheckResult make_recovery_check(const char* name, const RecoveryVerdict& verdict, json::Value details) {
    return DiagnosticCheckResult::make(name, verdict.status, verdict.message, std::move(details));
}

}  // namespace

DiagnosticCheckResult check_recovery(const RecoveryFacts& facts) {
    json::Value details = json::Value::object();
    details["temporaryConnectionUsed"] = facts.temporary;
    details["preservedSessionVerified"] = facts.same_session;
    details["expectedOff"] = facts.intentionally_off;
    details["beforeRuntime"] = facts.input.before_runtime;
    details["recoveryResult"] = facts.input.recovery_result;
    details["finalRuntime"] = facts.input.final_runtime;
    return make_recovery_check("recovery", recovery_verdict(facts), std::move(details));
}

DiagnosticCheckResult check_runtime_residue(const RecoveryFacts& facts) {
    json::Value details = json::Value::object();
    details["portsLeft"] = facts.ports_left;
    details["xrayProcessesLeft"] = facts.processes_left;
    details["firewallRulesLeft"] = facts.firewall_rules_left;
    details["tunAdaptersLeft"] = facts.adapters_left;
    details["tunAdaptersObserved"] = facts.adapters_observed;
    details["tunDefaultRouteLeft"] = facts.tun_default_route_left;
    details["routeStateLeft"] = facts.route_state_left;
    details["managedSystemProxyLeft"] = facts.managed_proxy_left;
    details["observationLimited"] = facts.residue_observation_limited;
    details["before"] = facts.input.residue_snapshot_before;
    details["after"] = facts.input.residue_snapshot_after;
    details["final"] = facts.input.residue_snapshot_final;
    return make_recovery_check("runtime-residue", residue_verdict(facts), std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
