#include "services/runtime/runtime_host_records/connect_evidence.h"

#include <utility>

#include "foundation/app_paths.h"
#include "foundation/json/enumeration.h"
#include "foundation/record_file.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::runtime_host_records {

namespace {

namespace code = program_rules_code;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProgramPolicyReceipt;
using runtime_state::ProgramPolicyTarget;

template <class R>
Result<json::Value> value_or_null(const std::optional<R>& record) {
    if (!record) return json::Value();
    return record->to_value();
}

template <class E>
json::Value name_value(E value) {
    return json::Value(std::string(json::enum_name(value)));
}

// Each value form in turn into `details`; the first failure ends it.
class DetailsBuilder {
public:
    explicit DetailsBuilder(json::Value& details) : details_(details) {}
    void put(const char* key, Result<json::Value> value) {
        if (!failure_ && !value) failure_ = value.failure();
        if (value) details_[key] = std::move(value).value();
    }
    std::optional<Error> failure_;

private:
    json::Value& details_;
};

json::Value kernel_health_value(const Result<kernel_process::KernelProcessStatus>& status) {
    json::Value health = json::Value::object();
    if (!status) {
        health["checked"] = false;
        health["error"] = status.error();
        return health;
    }
    auto value = status->health.to_value();
    health["checked"] = true;
    health["health"] = value ? std::move(value).value() : json::Value();
    return health;
}

Result<ProgramPolicyReceipt> read_launch_evidence(const platform::Path& dir) {
    const platform::Path path = program_routing::join_program_routing_control_paths(dir)[2];
    auto text = record_file::read_file_capped(path, kLaunchEvidenceReadLimit);
    if (!text && text.code().common() == Errc::too_large) return fail_code(code::launch_evidence_invalid);
    if (!text || !*text) return fail_code(code::launch_evidence_unavailable);
    auto receipt = ProgramPolicyReceipt::deserialize(**text);
    if (!receipt) return fail_code(code::launch_evidence_invalid);
    return std::move(receipt).value();
}

}  // namespace

json::Value connected_gate_checks(bool ipv6_route_applied, const std::optional<std::string>& ipv6_route_failure_reason) {
    json::Value checks = json::Value::object();
    checks["singBoxStartReturned"] = true;
    checks["localPortsWaitCompleted"] = true;
    checks["tunRouteSyncReturned"] = true;
    checks["routesWillBeMarkedApplied"] = true;
    checks["wfpWillBeMarkedEnabled"] = false;
    checks["ipv6RouteApplied"] = ipv6_route_applied;
    checks["ipv6RouteFailureReason"] = json::or_null(ipv6_route_failure_reason);
    checks["dataPlaneProbeRequiredForConnected"] = false;
    checks["dataPlaneStabilityRequiredBeforeConnected"] = false;
    checks["dataPlaneStabilityScope"] = "post-connected-observation";
    checks["dataPlaneStabilityDoesNotAssessExitQuality"] = true;
    checks["positiveDataPlaneEvidenceRequiredBeforeConnected"] = false;
    checks["resetLikeFailureDelaysConnected"] = false;
    checks["manualDataPlaneProbeScheduledAfterConnected"] = false;
    checks["postConnectedObservationOwner"] = "diagnostic-runner";
    checks["postConnectedObservationSkippedByRuntimeHost"] = true;
    checks["postConnectedObservationSkipReason"] = kPostConnectedSkipReason;
    return checks;
}

Result<json::Value> connected_gate_details(const PersistedRuntimeState& state,
                                           const runtime_state::StartupTiming& timing,
                                           const Result<kernel_process::KernelProcessStatus>& kernel_status,
                                           bool ipv6_route_applied,
                                           const std::optional<std::string>& ipv6_route_failure_reason) {
    json::Value details = json::Value::object();
    details["activeNodeId"] = json::or_null(state.active_node_id);
    details["desiredRunning"] = state.desired_running;
    details["proxyType"] = proxy_type_value(state.proxy_type);
    details["proxyMode"] = proxy_mode_value(state.proxy_mode);
    details["killSwitchEnabled"] = state.kill_switch_enabled;
    details["requestedIpStrategy"] = name_value(state.requested_ip_strategy);
    details["effectiveIpStrategy"] = name_value(state.effective_ip_strategy);
    details["ipStrategyFallbackReason"] = json::or_null(state.ip_strategy_fallback_reason);
    DetailsBuilder records(details);
    records.put("baseNetwork", value_or_null(state.base_network));
    records.put("sessionBaseline", value_or_null(state.session_baseline));
    records.put("ipv6EgressState", state.ipv6_egress_state.to_value());
    records.put("dnsState", state.dns_state.to_value());
    records.put("nodeConnectState", state.node_connect_state.to_value());
    records.put("runtimeDnsPolicy", value_or_null(state.runtime_dns_policy));
    records.put("protectionPlan", state.protection_plan.to_value());
    records.put("routingRuleState", state.routing_rule_state.to_value());
    records.put("startupTiming", timing.to_value());
    if (records.failure_) return *records.failure_;
    details["singBoxHealth"] = kernel_health_value(kernel_status);
    details["connectedGateChecks"] = connected_gate_checks(ipv6_route_applied, ipv6_route_failure_reason);
    return details;
}

void build_runtime_status_snapshot(kernel_process::KernelProcessState& kernel, const PersistedRuntimeState& state,
                                   const runtime_state::StartupTiming& timing, bool ipv6_route_applied,
                                   const std::optional<std::string>& ipv6_route_failure_reason) {
    if (!manual_diagnostics::is_manual_diagnostics_active()) return;
    const auto status = kernel_process::read_kernel_process_state(kernel);
    auto details = connected_gate_details(state, timing, status, ipv6_route_applied, ipv6_route_failure_reason);
    // The records' value forms do not fail; should one, the event is not made.
    if (!details) return;
    manual_diagnostics::emit_manual_diagnostic_event(
        "runtime.connectedGate", "Connected gate inputs collected before status transition", *details, false);
}

Result<json::Value> BaselineVerification::to_value() const {
    auto readback = recovery_records::FinalRecoveryProof::to_value(normal_readback);
    if (!readback) return readback.failure();
    json::Value value = json::Value::object();
    value["path"] = path;
    value["preDnsCleanupMs"] = pre_dns_cleanup_ms;
    value["baselineCheckMs"] = baseline_check_ms;
    value["tunCandidateCount"] = tun_candidate_count ? json::Value(*tun_candidate_count) : json::Value();
    value["fallbackReason"] = json::or_null(fallback_reason);
    value["normalReadback"] = std::move(readback).value();
    return value;
}

Result<std::optional<ProgramPolicyReceipt>> verify_program_rules_launch_evidence(const PersistedRuntimeState& state) {
    using None = std::optional<ProgramPolicyReceipt>;
    if (state.proxy_type != runtime_state::ProxyType::Tun || !state.program_policy_target) return None{};
    const ProgramPolicyTarget& target = *state.program_policy_target;
    const std::uint64_t revision = state.intent_revision;

    auto dir = program_routing::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto receipt = read_launch_evidence(*dir);
    if (!receipt) return receipt.failure();
    auto journal = program_routing::load_program_rules_journal(*dir);
    if (!journal) return journal.failure();
    // The hot journal's launch target counts only when the journal belongs to
    // this intent revision and this policy.
    const auto matching = program_routing::take_matching_program_rules(std::move(journal).value(), revision,
                                                                       target.policy_ref);
    const std::optional<ProgramPolicyTarget> launch_target =
        matching ? std::optional<ProgramPolicyTarget>(matching->launch_target) : std::nullopt;

    const bool matches = receipt->intent_revision == revision &&
                         (receipt->target == target || (launch_target && *launch_target == receipt->target));
    if (!matches) return fail_code(code::launch_evidence_mismatch);
    auto same_process = kernel_process::verify_process_identity(*receipt);
    if (!same_process) return same_process.failure();
    if (!*same_process) return fail_code(code::launch_evidence_mismatch);
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    auto digest = kernel_process::hash_file_sha256(*config);
    if (!digest) return digest.failure();
    if (*digest != receipt->launch_config_digest) return fail_code(code::launch_evidence_mismatch);
    return None{std::move(receipt).value()};
}

json::Value post_connected_probe_skip_details(const PersistedRuntimeState& state) {
    const auto phase = runtime_publication::runtime_ui_phase_of(state);
    json::Value details = json::Value::object();
    details["runtimeStatus"] = name_value(state.runtime_status);
    details["runtimeUiPhase"] = name_value(phase);
    details["sessionActive"] = state.session_active;
    details["owner"] = "diagnostic-runner";
    details["reason"] = kPostConnectedSkipReason;
    details["firstScreenContentionAvoided"] = true;
    details["probeMustBeExplicit"] = true;
    return details;
}

void record_post_connected_probe_skip(const PersistedRuntimeState& state) {
    if (!manual_diagnostics::is_manual_diagnostics_active()) return;
    manual_diagnostics::emit_manual_diagnostic_event("runtime.dataPlaneProbe.skipped",
                                                     "Runtime host skipped the post-connected HTTP probe",
                                                     post_connected_probe_skip_details(state), false);
}

std::optional<std::string> read_sing_box_config() {
    auto config = app_paths::kernel_config_file(false);
    if (!config) return std::nullopt;
    return read_file_capped(*config, kKernelConfigDigestLimit);
}

std::optional<std::string> read_file_capped(const platform::Path& path, std::uint64_t limit) {
    auto file = platform::open_for_reading(path);
    if (!file) return std::nullopt;
    auto identity = platform::handle_identity(*file);
    if (!identity || identity->size > limit) return std::nullopt;
    // The digest itself stops past the limit too, for a file that grows meanwhile.
    auto digest = kernel_process::sha256_of_open_file(*file, limit);
    if (!digest) return std::nullopt;
    return std::move(digest).value();
}

json::Value proxy_type_value(runtime_state::ProxyType type) { return name_value(type); }
json::Value proxy_mode_value(runtime_state::ProxyMode mode) { return name_value(mode); }

}  // namespace pyrrox::runtime_host_records
