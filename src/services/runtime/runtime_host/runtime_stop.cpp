#include "services/runtime/runtime_host/runtime_stop.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/runtime/runtime_host/config_file_removal.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"

namespace pyrrox::runtime_host {
namespace {

namespace records = runtime_host_records;
using perf::EventOutcome;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

std::string flag(bool b) { return b ? "true" : "false"; }

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& p : parts) {
        if (!joined.empty()) joined += "; ";
        joined += p;
    }
    return joined;
}

// One stop's working values and the steps' shared recording rules.
class StopRun {
public:
    StopRun(kernel_process::KernelProcessState& kernel, PersistedRuntimeState& state, const RuntimeStopContext& context)
        : kernel_(kernel), state_(state), context_(context) {
        kernel_context_ = context.kernel;
        kernel_context_.clock = context.clock;
        kernel_context_.sleeper = context.sleeper;
    }

    Result<void> run();

private:
    void transition(RuntimeStatus status, const std::string& reason) {
        runtime_publication::record_runtime_transition(state_, status, false, reason, *context_.clock);
    }
    void checked_write(std::string_view label) {
        records::collect_persist_failure(
            runtime_publication::write_runtime_state_checked(state_, *context_.clock, *context_.sleeper), label,
            errors_, intent_changed_);
    }
    // A network stage: its failure is collected under its label, and its
    // outcome recorded as the operation's stage right after the work.
    void stage(std::string_view label, std::string_view operation_stage, const Result<void>& outcome) {
        if (!outcome) {
            errors_.push_back("[runtime-host] network cleanup stage failed " + std::string(label) + ": " +
                              outcome.error());
        }
        records::record_operation_stage(operation_.get(), operation_stage,
                                        outcome ? EventOutcome::Success : EventOutcome::Error);
    }
    bool route_journal_exists() const {
        return context_.kernel.route_journal_exists ? context_.kernel.route_journal_exists()
                                                    : system_route::route_state_file_exists();
    }

    Result<void> ports_released();
    Result<void> clear_routes();
    Result<void> clear_filters();
    void read_back();
    Result<void> fail_stop();
    Result<void> finish_stop();
    void reset_after_stop();

    kernel_process::KernelProcessState& kernel_;
    PersistedRuntimeState& state_;
    const RuntimeStopContext& context_;
    KernelStopContext kernel_context_;
    std::unique_ptr<records::RuntimeOperation> operation_;
    bool silent_ = false;
    bool intent_changed_ = false;
    std::vector<std::string> errors_;
    bool route_residue_ = false;
    bool wfp_residue_ = false;
    bool proxy_residue_ = false;
};

Result<void> StopRun::ports_released() {
    auto status = kernel_process::read_kernel_process_state(kernel_, *context_.clock);
    if (!status) return status.failure();
    if (status->health.process_running || status->health.ports_ready) {
        return fail("managed sing-box still active after stop process_running=" + flag(status->health.process_running) +
                    " ports_ready=" + flag(status->health.ports_ready));
    }
    return {};
}

// Run while the kernel still runs, which ends right after: its adapter keeps
// no route from the clearing.
Result<void> StopRun::clear_routes() {
    const kernel_launch::RouteClearAttempt attempt =
        context_.kernel.clear_routes ? context_.kernel.clear_routes
                                     : kernel_launch::clearing_as_every_kernel_ends(*context_.clock);
    auto cleared = kernel_launch::clear_tun_routes_with_retry(attempt, *context_.clock, *context_.sleeper);
    if (!cleared) return cleared.failure();
    if (kernel_launch::is_incomplete(*cleared)) {
        return fail("route cleanup incomplete: " + kernel_launch::join_labelled_errors(cleared->failures));
    }
    return {};
}

// Filters recorded as applied, or asked for, get the unconditional clear;
// otherwise only what remains of them is cleared.
Result<void> StopRun::clear_filters() {
    if (state_.kill_switch_enabled || state_.enforcement_state.wfp_enabled) {
        return kill_switch_cleanup::clear_wfp_policy_with_leases();
    }
    return kill_switch_cleanup::clear_kill_switch();
}

void StopRun::read_back() {
    if (route_journal_exists()) {
        errors_.push_back("route-readback: route journal remains after cleanup");
        route_residue_ = true;
    }

    auto probe = context_.probe_wfp ? context_.probe_wfp() : kill_switch_cleanup::probe_wfp_policy_residue();
    if (!probe) {
        errors_.push_back("wfp-readback: " + probe.error());
        wfp_residue_ = true;
    } else if (probe->enabled || probe->provider_present || probe->sublayer_present ||
               probe->managed_filter_count > 0 || probe->referenced_filter_count > 0) {
        // Unknown references are reported, but are no residue of ours.
        errors_.push_back("wfp-readback: managed policy remains enabled=" + flag(probe->enabled) +
                          " provider=" + flag(probe->provider_present) + " sublayer=" + flag(probe->sublayer_present) +
                          " managedFilters=" + std::to_string(probe->managed_filter_count) +
                          " referencedFilters=" + std::to_string(probe->referenced_filter_count) +
                          " unknownReferences=" + std::to_string(probe->unknown_reference_count));
        wfp_residue_ = true;
    }

    auto proxy = system_proxy::read_system_proxy_settings();
    if (!proxy) {
        errors_.push_back("system-proxy-readback: " + proxy.error());
        proxy_residue_ = true;
    } else if (system_proxy::is_managed_proxy_active(*proxy)) {
        errors_.push_back("system-proxy-readback: managed Pyrrox proxy remains enabled");
        proxy_residue_ = true;
    }
}

Result<void> StopRun::fail_stop() {
    const std::string message = std::string(kDisconnectIncomplete) + join(errors_) +
                                "; residue_readback=route:" + flag(route_residue_) + " wfp:" + flag(wfp_residue_) +
                                " managed_system_proxy:" + flag(proxy_residue_);
    state_.session_active = false;
    state_.started_at.reset();
    state_.connection_started_at.reset();
    state_.base_network.reset();
    state_.session_baseline.reset();
    auto& enforcement = state_.enforcement_state;
    enforcement.routes_applied = route_residue_;
    enforcement.wfp_enabled = wfp_residue_;
    if (!route_residue_) enforcement.ipv6_route_applied = false;
    enforcement.last_updated_at = timestamp::format_rfc3339_utc(context_.clock->wall_now());
    enforcement.failure_reason = message;
    state_.failure_reason = message;
    runtime_publication::publish_runtime_snapshot(state_, RuntimeStatus::Error, false, message, *context_.clock);

    auto written = runtime_publication::write_runtime_state_checked(state_, *context_.clock, *context_.sleeper);
    records::runtime_operation_label("disconnect cleanup failed");
    if (operation_) records::complete_runtime_operation(*operation_);
    if (!written && !runtime_publication::is_runtime_intent_changed(written.failure())) {
        return fail(message + "; runtime state persist failed: " + written.error());
    }
    return fail(message);
}

void StopRun::reset_after_stop() { reset_runtime_after_stop(state_); }

Result<void> StopRun::finish_stop() {
    if (!silent_) transition(RuntimeStatus::Disconnecting, "disconnect: clearing runtime state");
    reset_after_stop();
    if (silent_) {
        state_.runtime_status = RuntimeStatus::Off;
        state_.last_transition_at = timestamp::format_rfc3339_utc(context_.clock->wall_now());
        state_.last_transition_reason = std::string(kSilentCleanupCompleted);
    } else {
        transition(RuntimeStatus::Off, "disconnect completed");
    }
    checked_write("snapshot-persist-off");
    if (!errors_.empty()) {
        // Only the final write can have failed here; the operation is
        // abandoned (its release records the clean-up after an error).
        operation_.reset();
        return fail(errors_.front());
    }
    records::record_operation_stage(operation_.get(), "snapshot-persist-off",
                                    intent_changed_ ? EventOutcome::Stale : EventOutcome::Success);
    if (!silent_) records::runtime_operation_label("disconnect completed");
    if (operation_) records::complete_runtime_operation(*operation_);
    if (intent_changed_) return runtime_publication::runtime_intent_changed();
    return {};
}

Result<void> StopRun::run() {
    auto begun =
        records::begin_runtime_operation("disconnect", records::kDisconnectCategory, state_.intent_revision,
                                         records::build_settings_operation_metadata(state_), context_.operation);
    if (begun) {
        operation_ = std::move(begun).value();
        records::record_operation_stage(operation_.get(), "snapshot-persist-disconnecting", EventOutcome::Success);
    }
    silent_ = is_runtime_at_rest(state_);

    if (!silent_) {
        transition(RuntimeStatus::Disconnecting, "disconnect requested");
        checked_write("snapshot-persist-disconnecting");
    }
    ipv6_egress::suppress_ipv6_egress_observation("ensure_runtime_stopped", *context_.clock);
    if (!silent_) {
        transition(RuntimeStatus::Disconnecting, "disconnect: stopping core");
        checked_write("snapshot-persist-stopping");
    }
    // What carries the user's traffic goes back while the kernel still runs,
    // and only then is it stopped: a stop cut short after any single act (a
    // log-off, a crash) leaves either the running kernel behind what is left,
    // or nothing that points the user's network at a stopped kernel. The
    // user's proxy values first, then the routes, then the TUN's DNS servers
    // and addresses (a failure there is not the stop's: the adapter goes with
    // the kernel, and the next start-up clears what a kept one still holds).
    // The stages are recorded, and their failures listed, in the stop's own
    // order all the same.
    const Result<void> proxy = kernel_launch::clear_managed_system_proxy();
    const Result<void> routes = clear_routes();
    (void)windows_tun_recovery::readonly_tun_cleanup_batch(*context_.clock, *context_.sleeper);
    stage("kernel-stop", "core-stop",
          context_.stop_kernel ? context_.stop_kernel(kernel_) : stop_kernel_process(kernel_, kernel_context_));
    if (!silent_) {
        transition(RuntimeStatus::Disconnecting, "disconnect: restoring network");
        checked_write("snapshot-persist-restoring");
    }
    stage("ports-release", "ports-release", ports_released());
    stage("route-cleanup", "route-cleanup", routes);
    stage("wfp-clear", "wfp-clear", clear_filters());
    stage("system-proxy-clear", "system-proxy-clear", proxy);
    read_back();
    (void)remove_runtime_config_files();

    return errors_.empty() ? finish_stop() : fail_stop();
}

}  // namespace

void reset_runtime_after_stop(PersistedRuntimeState& s) {
    s.session_active = false;
    s.started_at.reset();
    s.connection_started_at.reset();
    s.failure_reason.reset();
    s.base_network.reset();
    s.session_baseline.reset();
    s.probe_result = {};
    s.dns_state = {};
    s.node_connect_state = {};
    s.runtime_dns_policy.reset();
    s.protection_plan = {};
    s.effective_ip_strategy = runtime_state::IpStrategy::Ipv4;
    s.requested_ip_strategy = runtime_state::IpStrategy::Ipv4;
    s.ip_strategy_fallback_reason.reset();
    s.enforcement_state = {};
    s.core_dial_state.reset();
    s.network_change_reason.reset();
}

bool is_runtime_at_rest(const PersistedRuntimeState& state) {
    return state.runtime_status == RuntimeStatus::Off && !state.session_active && !state.started_at &&
           !state.connection_started_at && !state.base_network && !state.session_baseline &&
           !state.enforcement_state.routes_applied && !state.enforcement_state.wfp_enabled;
}

Result<void> ensure_runtime_stopped(kernel_process::KernelProcessState& kernel, PersistedRuntimeState& state,
                                    const RuntimeStopContext& context) {
    return StopRun(kernel, state, context).run();
}

}  // namespace pyrrox::runtime_host
