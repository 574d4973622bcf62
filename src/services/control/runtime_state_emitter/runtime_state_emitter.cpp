#include "services/control/runtime_state_emitter/runtime_state_emitter.h"

#include <system_error>
#include <utility>

#include "foundation/json/enumeration.h"
#include "foundation/json/writer.h"
#include "platform/desktop_bridge.h"
#include "foundation/thread.h"
#include "services/control/host_loss/background_recovery.h"
#include "services/control/host_loss/host_end_watch.h"
#include "services/control/host_loss/host_loss.h"
#include "services/control/host_loss/loss_trace.h"
#include "services/common/settings/settings_shown.h"
#include "services/common/settings/settings_store.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_state_store/known_state.h"
#include "services/state/runtime_state_store/proven_state.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/auto_recovery.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

namespace pyrrox::runtime_state_emitter {

using runtime_state::RuntimeStatus;
using runtime_state::RuntimeView;

Result<void> emit_runtime_state_updated(startup_recovery_run::ApplicationEventSink& sink, RuntimeView view) {
    if (!platform::bridge::valid_event_name(kRuntimeStateUpdatedEvent)) {
        return fail("invalid event name \"" + std::string(kRuntimeStateUpdatedEvent) + "\"");
    }
    auto payload = runtime_state::build_runtime_state_payload(runtime_state::redact_runtime_view(view));
    if (!payload) return std::move(payload).failure();
    return sink.emit(kRuntimeStateUpdatedEvent, *payload);
}

namespace {

void write_optional_text(json::Writer& writer, std::string_view key, const std::optional<std::string>& text) {
    writer.key(key);
    if (text) {
        writer.string(*text);
    } else {
        writer.null();
    }
}

}  // namespace

std::string runtime_state_change_signature(const RuntimeView& view) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("intentRevision");
    writer.unsigned_integer(view.intent_revision);
    writer.key("appliedIntentRevision");
    writer.unsigned_integer(view.applied_intent_revision);
    writer.key("proxyStatus");
    writer.string(view.proxy_status);
    writer.key("runtimeStatus");
    writer.string(json::enum_name(view.runtime_status));
    writer.key("runtimeUiPhase");
    writer.string(json::enum_name(view.runtime_ui_phase));
    writer.key("proxyType");
    writer.string(json::enum_name(view.proxy_type));
    writer.key("proxyMode");
    writer.string(json::enum_name(view.proxy_mode));
    writer.key("killSwitchEnabled");
    writer.boolean(view.kill_switch_enabled);
    writer.key("sessionActive");
    writer.boolean(view.session_active);
    write_optional_text(writer, "activeNodeId", view.active_node_id);
    writer.key("switchPhase");
    writer.string(json::enum_name(view.switch_state.phase));
    write_optional_text(writer, "pendingNodeId", view.switch_state.pending_node_id);
    write_optional_text(writer, "switchMessage", view.switch_state.message);
    write_optional_text(writer, "switchLastError", view.switch_state.last_error);
    writer.key("proxyHealth");
    writer.begin_object();
    writer.key("socksPort");
    writer.unsigned_integer(view.proxy_health.socks_port);
    writer.key("httpPort");
    writer.unsigned_integer(view.proxy_health.http_port);
    writer.key("processRunning");
    writer.boolean(view.proxy_health.process_running);
    writer.key("portsReady");
    writer.boolean(view.proxy_health.ports_ready);
    writer.end_object();
    write_optional_text(writer, "failureReason", view.failure_reason);
    write_optional_text(writer, "lastTransitionAt", view.last_transition_at);
    write_optional_text(writer, "lastTransitionReason", view.last_transition_reason);
    write_optional_text(writer, "networkChangeReason", view.network_change_reason);
    writer.key("nodeCount");
    writer.unsigned_integer(view.nodes.size());
    writer.key("activeNodeValid");
    const runtime_state::ProxyNode* active = nullptr;
    if (view.active_node_id) {
        for (const auto& node : view.nodes) {
            if (node.id == *view.active_node_id) {
                active = &node;
                break;
            }
        }
    }
    if (active) {
        writer.boolean(active->valid);
    } else {
        writer.null();
    }
    writer.end_object();
    return writer.take();
}

std::chrono::nanoseconds runtime_state_poll_interval(const RuntimeView& view) {
    if (view.intent_revision != view.applied_intent_revision) return kBusyInterval;
    switch (view.runtime_status) {
        case RuntimeStatus::Off:
        case RuntimeStatus::Connected:
        case RuntimeStatus::Degraded:
        case RuntimeStatus::Error:
            return kSteadyInterval;
        case RuntimeStatus::Preparing:
        case RuntimeStatus::Connecting:
        case RuntimeStatus::Stabilizing:
        case RuntimeStatus::Switching:
        case RuntimeStatus::Disconnecting:
            return kBusyInterval;
    }
    return kBusyInterval;
}

bool watch_runtime_host_loss() { return host_loss::look_for_runtime_host_loss(); }

void wait_on_host_end(std::stop_token stop) {
    host_loss::watch_host_end(host_loss::host_end_watch_ops(), real_sleeper(), std::move(stop),
                              [] { host_loss::start_clean_up_after_host_end(); });
}

RuntimeStateEmitter::RuntimeStateEmitter(RuntimeStateEmitterHost& host, Clock& clock, Sleeper& sleeper,
                                         runtime_host::RuntimeHostLaunchOps launch_ops, HostLossWatch host_loss)
    : host_(host),
      clock_(clock),
      sleeper_(sleeper),
      launch_ops_(std::move(launch_ops)),
      host_loss_(std::move(host_loss)),
      refusals_at_start_(runtime_state_store::runtime_state_refusal_count()),
      refusals_told_(refusals_at_start_) {}

void RuntimeStateEmitter::tell_refusals() {
    const std::uint64_t refusals = runtime_state_store::runtime_state_refusal_count();
    if (refusals <= refusals_told_) return;
    refusals_told_ = refusals;
    (void)host_.events().emit(kRuntimeStateRefusedEvent, std::to_string(refusals - refusals_at_start_));
}

void RuntimeStateEmitter::tell_readable(bool readable) {
    if (readable && !unreadable_told_) return;
    unreadable_told_ = !readable;
    (void)host_.events().emit(kRuntimeStateUnreadableEvent, readable ? "false" : "true");
}

void RuntimeStateEmitter::tell_settings_changed() {
    if (!settings::settings_shown()) return;  // no page was given any
    auto loaded = settings::load_settings_with_deadline(kSettingsLookBudget, clock_, sleeper_);
    if (!loaded || loaded->load_failure) return;  // a later pass looks again
    if (auto changed = settings::take_settings_changed_outside(std::move(loaded->snapshot))) {
        (void)host_.events().emit(settings::kSettingsChangedEvent, std::to_string(changed->revision));
    }
}

bool RuntimeStateEmitter::run_pass() {
    // Until local start-up is ready nothing is read or emitted.
    if (!local_startup::check_local_startup_ready()) {
        interval_ = kBusyInterval;
        return true;
    }
    if (!host_.main_window_exists()) return false;
    runtime_state::SharedState* shared = host_.shared_state();
    kernel_process::KernelProcessState* kernel = host_.kernel_process_state();
    if (!shared || !kernel) return true;

    // A failure of the reads or of the shared state's lock ends the pass with
    // the slow interval; the shared view keeps what it had.
    auto status = kernel_process::read_kernel_process_state(*kernel, clock_);
    if (!status) {
        interval_ = kSteadyInterval;
        return true;
    }
    auto persisted = runtime_state_store::load_runtime_state(clock_, sleeper_);
    // A runtime only a live host holds, and perhaps no host: one that ended
    // leaves the machine to whoever notices, and the page would go on showing
    // what is no longer true.
    bool host_loss_recovery = false;
    if (persisted && host_loss_ && host_loss::runtime_held_by_host(*persisted) && host_loss_()) {
        host_loss_recovery = true;
        persisted = runtime_state_store::load_runtime_state(clock_, sleeper_);
    }
    if (!persisted) {
        // A look that cannot be sure (the state's lock or a file refused):
        // told once per cause, so a report says why the page stood still,
        // and to the page, which would otherwise go on showing the last state
        // it heard as if it were current.
        host_loss::trace_unreadable_runtime_state(persisted.failure(), clock_);
        tell_readable(false);
        interval_ = kSteadyInterval;
        return true;
    }
    host_loss::trace_runtime_state_readable();
    tell_readable(true);
    tell_refusals();
    tell_settings_changed();
    // Read before the shared state is locked: its mutex is never held across
    // file work. A record that does not open counts as none.
    std::optional<runtime_state::ProxyNode> active_node;
    if (auto sealed = sealed_store::load_active_node_context()) active_node = std::move(*sealed);

    bool recovery_candidate = false;
    std::optional<RuntimeView> view;
    {
        auto locked = shared->lock();
        if (!locked) {
            interval_ = kSteadyInterval;  // runtime_state::kSharedStateLockFailed, dropped
            return true;
        }
        RuntimeView& held = **locked;
        held.proxy_health = status->health;
        runtime_state_store::merge_persisted_runtime_state(held, *persisted, active_node);
        runtime_state_store::apply_runtime_ui_phase(held);
        recovery_candidate = persisted->desired_running && persisted->active_node_id.has_value() &&
                             persisted->runtime_status == RuntimeStatus::Error;
        view = runtime_state_store::copy_runtime_view(held);
    }

    if (recovery_candidate) try_auto_recovery();

    interval_ = host_loss_recovery ? kBusyInterval : runtime_state_poll_interval(*view);
    std::string signature = runtime_state_change_signature(*view);
    if (signature == last_signature_) return true;
    // Stored before the emission: a failed emission is not repeated until the
    // state changes again.
    last_signature_ = std::move(signature);
    manual_diagnostics::record_runtime_state_diagnostic_event(kDiagnosticSourceName, *view);
    (void)emit_runtime_state_updated(host_.events(), std::move(*view));
    return true;
}

void RuntimeStateEmitter::try_auto_recovery() {
    // Every failure here is dropped and leaves the interval alone; the claim
    // itself paces repeated attempts.
    if (!startup_recovery_run::load_startup_recovery_report().allow_auto_recovery) return;
    auto claimed = startup_recovery::claim_due_auto_recovery(clock_, sleeper_);
    if (!claimed || !*claimed) return;
    auto parent = runtime_host::current_runtime_host_parent_identity();
    if (!parent) return;
    (void)runtime_host::launch_elevated_runtime_host(*parent, launch_ops_, clock_, sleeper_);
}

void run_runtime_state_emitter(RuntimeStateEmitterHost& host, Clock& clock, Sleeper& sleeper,
                               runtime_host::RuntimeHostLaunchOps launch_ops, std::stop_token stop,
                               HostLossWatch host_loss, HostEndWait host_end) {
    RuntimeStateEmitter emitter(host, clock, sleeper, std::move(launch_ops), std::move(host_loss));
    // Stopped and joined when the loop ends, and when the loop is asked to.
    NamedThread end_watch;
    std::optional<std::stop_callback<std::function<void()>>> end_watch_stop;
    if (host_end) {
        try {
            end_watch = NamedThread(std::string(kHostEndWatchThreadName), std::move(host_end));
            end_watch_stop.emplace(stop, std::function<void()>([&end_watch] { end_watch.request_stop(); }));
        } catch (const std::system_error&) {
            // No thread: the passes alone find an ended host.
        }
    }
    bool first = true;
    while (!stop.stop_requested()) {
        if (!first) {
            // What this process learnt of the runtime (a clean-up after an
            // ended host that says where it is) cuts the wait short.
            runtime_state_store::KnownStateNap nap(stop);
            (void)sleeper.sleep_for(emitter.interval(), nap.token());
            if (stop.stop_requested()) return;
        }
        first = false;
        if (!emitter.run_pass()) return;
    }
}

void run_runtime_state_emitter(RuntimeStateEmitterHost& host, Clock& clock, Sleeper& sleeper) {
    run_runtime_state_emitter(host, clock, sleeper, runtime_host::runtime_host_launch_ops());
}

}  // namespace pyrrox::runtime_state_emitter
