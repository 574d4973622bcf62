#include "services/control/settings_runtime/settings_outbox.h"

#include <exception>
#include <utility>

#include "foundation/thread.h"
#include "foundation/ui_language.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/control/host_loss/loss_trace.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/intent_update.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_shown.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::settings_runtime {

namespace {

namespace store = runtime_state_store;
using runtime_state::ProxyType;

// The intent already carries these settings: nothing to write.
bool intent_carries_settings(const RuntimeIntentV2& intent, const SettingsSnapshot& snapshot) {
    if (intent.settings_revision > snapshot.revision) return true;
    return intent.settings_revision == snapshot.revision && intent.proxy_type == snapshot.settings.proxy_type &&
           intent.proxy_mode == snapshot.settings.proxy_mode && !intent.kill_switch_enabled;
}

std::string retry_limit_text() {
    return "settings_runtime_intent_conflict retry_limit=" + std::to_string(store::kIntentUpdateAttempts);
}

// The intent brought up to `snapshot`; its `desiredRunning`, or the failure's text.
Result<bool> commit_into_intent(const SettingsSnapshot& snapshot, const SettingsRuntimeOps& ops) {
    auto decide = [&](const RuntimeIntentV2& read) -> Result<std::optional<store::IntentChange>> {
        if (intent_carries_settings(read, snapshot)) return std::optional<store::IntentChange>{};
        std::optional<ProgramPolicyTarget> frozen;
        if (read.proxy_type != ProxyType::Tun && snapshot.settings.proxy_type == ProxyType::Tun) {
            // Before the coordinator: the program-rules locks come first. A later
            // attempt that still reads the other type freezes again.
            auto target = ops.freeze_program_policy();
            if (!target) return target.failure();
            frozen = std::move(target).value();
        }
        return std::optional<store::IntentChange>([&snapshot, frozen](RuntimeIntentV2& loaded) {
            if (!intent_carries_settings(loaded, snapshot)) {
                loaded.proxy_type = snapshot.settings.proxy_type;
                loaded.proxy_mode = snapshot.settings.proxy_mode;
                loaded.kill_switch_enabled = false;
                loaded.settings_revision = snapshot.revision;
            }
            if (frozen) loaded.program_policy_target = frozen;
        });
    };
    auto updated = store::update_runtime_intent(decide, ops.read_intent, *ops.clock, *ops.sleeper);
    if (!updated) {
        if (updated.failure().stage == store::IntentUpdateStage::retry_limit) return fail(retry_limit_text());
        return std::move(updated).failure().error;
    }
    return updated->intent.desired_running;
}

// Gives the outbox back and leaves the gate however the wake thread ends.
class WakeOwnership {
public:
    WakeOwnership(std::shared_ptr<SettingsRuntimeOutbox> outbox, OperationGateGuard guard)
        : outbox_(std::move(outbox)), guard_(std::move(guard)) {}
    WakeOwnership(const WakeOwnership&) = delete;
    WakeOwnership& operator=(const WakeOwnership&) = delete;
    ~WakeOwnership() {
        if (!ended_) {
            std::lock_guard lock(outbox_->mutex);
            outbox_->wake_in_flight = false;
        }
        guard_.release();
    }
    // Called with the outbox mutex held, when the thread ends normally.
    void end_locked() {
        outbox_->wake_in_flight = false;
        ended_ = true;
    }

private:
    std::shared_ptr<SettingsRuntimeOutbox> outbox_;
    OperationGateGuard guard_;
    bool ended_ = false;
};

Result<void> ensure_host_guarded(const SettingsRuntimeOps& ops) {
    try {
        return ops.ensure_runtime_host();
    } catch (...) {
        return fail(std::string(kWakePanicked));
    }
}

}  // namespace

std::shared_ptr<SettingsRuntimeOutbox> settings_runtime_outbox() {
    // Never destroyed: a wake thread nobody joins may still hold it while the process ends.
    static auto* outbox = new std::shared_ptr<SettingsRuntimeOutbox>(std::make_shared<SettingsRuntimeOutbox>());
    return *outbox;
}

SettingsRuntimeOps SettingsRuntimeOps::real() {
    SettingsRuntimeOps ops;
    ops.load_settings = [] { return settings::load_app_settings_keeping_damaged_aside(); };
    ops.check_local_startup_ready = [] { return local_startup::check_local_startup_ready(); };
    ops.read_intent = [] { return store::prepare_runtime_state_dir(); };
    ops.freeze_program_policy = [] { return program_routing::freeze_program_policy_for_intent(); };
    ops.enter_gate = [](std::string_view code) { return operation_gate::acquire_diagnostics_operation_gate(code); };
    ops.start_thread = [](std::string name, std::function<void()> body) {
        return start_detached_thread(std::move(name), std::move(body));
    };
    ops.ensure_runtime_host = [] {
        // A host that ended under the running connection is told before the
        // new one's attempt replaces its trace.
        host_loss::record_ended_host_before_launch();
        return runtime_host::ensure_runtime_host_running();
    };
    return ops;
}

void record_settings_outbox_pending(std::uint64_t settings_revision, std::string_view stage,
                                    const std::string& error) {
    json::Value details = json::Value::object();
    details["settingsRevision"] = settings_revision;
    details["stage"] = std::string(stage);
    details["error"] = error;
    const std::string_view message = stage == kStageWake ? kWakePendingMessage : kSideEffectPendingMessage;
    manual_diagnostics::emit_manual_diagnostic_event(kOutboxPendingEvent, std::string(message), details, false);
}

void commit_settings_runtime_intent(const SettingsSnapshot& snapshot,
                                    const std::shared_ptr<SettingsRuntimeOutbox>& outbox,
                                    const SettingsRuntimeOps& ops) {
    if (!ops.check_local_startup_ready()) return;  // the next settings read after start-up catches up
    Result<bool> desired_running = [&] {
        // The person's own change: a window that is not elevated asks the
        // person to prove it to the running host.
        store::ConsentedChanges consented;
        return commit_into_intent(snapshot, ops);
    }();
    if (!desired_running) {
        record_settings_outbox_pending(snapshot.revision, kStageRuntimeIntent, desired_running.error());
        return;
    }
    // A stopped runtime has nothing to apply until the next connect.
    if (!*desired_running) return;
    {
        std::lock_guard lock(outbox->mutex);
        if (outbox->pending_revision < snapshot.revision) outbox->pending_revision = snapshot.revision;
        if (outbox->wake_in_flight) return;  // the running wake takes this revision over
        if (outbox->confirmed_revision && *outbox->confirmed_revision >= outbox->pending_revision) return;
        outbox->wake_in_flight = true;
    }
    auto guard = ops.enter_gate(operation_gate::kSettingsLocked);
    if (!guard) {
        {
            std::lock_guard lock(outbox->mutex);
            outbox->wake_in_flight = false;
        }
        record_settings_outbox_pending(snapshot.revision, kStageWakeGate, guard.error());
        return;
    }
    // The guard travels with the thread's body; when the start fails the body
    // is dropped unrun and the guard with it, leaving the gate.
    auto held = std::make_shared<OperationGateGuard>(std::move(guard).value());
    auto started = ops.start_thread(std::string(kWakeThreadName), [outbox, held, ops] {
        run_settings_runtime_wake(outbox, std::move(*held), ops);
    });
    if (!started) {
        held->release();
        {
            std::lock_guard lock(outbox->mutex);
            outbox->wake_in_flight = false;
        }
        record_settings_outbox_pending(snapshot.revision, kStageWakeSpawn, started.error());
    }
}

void commit_settings_runtime_intent(const SettingsSnapshot& snapshot) {
    commit_settings_runtime_intent(snapshot, settings_runtime_outbox(), SettingsRuntimeOps::real());
}

void run_settings_runtime_wake(const std::shared_ptr<SettingsRuntimeOutbox>& outbox, OperationGateGuard guard,
                               const SettingsRuntimeOps& ops) {
    WakeOwnership ownership(outbox, std::move(guard));
    std::uint64_t target = 0;
    {
        std::lock_guard lock(outbox->mutex);
        target = outbox->pending_revision;
    }
    for (;;) {
        auto woken = ensure_host_guarded(ops);
        if (!woken) record_settings_outbox_pending(target, kStageWake, woken.error());
        std::lock_guard lock(outbox->mutex);
        if (woken && (!outbox->confirmed_revision || *outbox->confirmed_revision < target)) {
            outbox->confirmed_revision = target;
        }
        if (outbox->pending_revision <= target) {
            ownership.end_locked();
            return;  // the entry is left as `ownership` ends, after the outbox mutex
        }
        target = outbox->pending_revision;
    }
}

Result<SettingsSnapshot> read_settings_and_flush_outbox(const std::shared_ptr<SettingsRuntimeOutbox>& outbox,
                                                        const SettingsRuntimeOps& ops) {
    auto snapshot = ops.load_settings();
    if (!snapshot) return snapshot.failure();
    // A retired setting: the client adds no filter policy, so it is off whatever the file says.
    snapshot->settings.kill_switch_enabled = false;
    // A file another program changed is shown, never carried into a running
    // connection behind the person.
    if (!settings::settings_may_reach_the_runtime(*snapshot)) return snapshot;
    if (auto guard = ops.enter_gate(operation_gate::kSettingsLocked)) {
        commit_settings_runtime_intent(*snapshot, outbox, ops);
        guard->release();
    }
    return snapshot;
}

Result<SettingsSnapshot> read_settings_and_flush_outbox() {
    return read_settings_and_flush_outbox(settings_runtime_outbox(), SettingsRuntimeOps::real());
}

json::Value settings_snapshot_value(const std::shared_ptr<SettingsRuntimeOutbox>& outbox,
                                    const SettingsRuntimeOps& ops) {
    auto snapshot = read_settings_and_flush_outbox(outbox, ops);
    if (snapshot) return json::Value{{"revision", snapshot->revision}, {"settings", snapshot->settings.to_value()}};
    settings::AppSettings fallback;  // "tun", "global", "stable", sampling on, everything else off or empty
    fallback.language = detect_ui_language();
    return json::Value{{"revision", 0}, {"settings", fallback.to_value()}};
}

json::Value settings_snapshot_value() {
    return settings_snapshot_value(settings_runtime_outbox(), SettingsRuntimeOps::real());
}

}  // namespace pyrrox::settings_runtime
