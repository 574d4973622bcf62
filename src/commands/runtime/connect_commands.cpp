#include "commands/runtime/connect_commands.h"

#include "commands/runtime/runtime_command_services.h"
#include "commands/shell/shell_event_sink.h"
#include "foundation/json/record.h"
#include "foundation/timestamp.h"
#include "platform/files.h"
#include "platform/win32_error.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/common/settings/settings_shown.h"
#include "services/common/settings/settings_store.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::commands::runtime {
namespace {

namespace store = runtime_state_store;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

void record_request(std::string_view key, const std::string& message) {
    manual_diagnostics::emit_manual_diagnostic_event(key, message, json::Value::object(), false);
}

// The settings the page shows, which a press connects with. A file another
// program rewrote since the page was given it is announced to the page, and
// used only by a press after the page read it again. Unreadable: what the
// page shows, or the defaults before it was given any.
pyrrox::settings::AppSettings pressed_settings(RuntimeCommandContext& context) {
    auto loaded = pyrrox::settings::load_app_settings_keeping_damaged_aside();
    if (!loaded) {
        if (auto shown = pyrrox::settings::settings_shown()) return shown->settings;
        return pyrrox::settings::load_settings_or_defaults(loaded);
    }
    auto act = pyrrox::settings::settings_to_act_on(std::move(*loaded));
    if (act.changed_outside) {
        record_request("settings.changed_outside", "Settings changed outside the client; the page reads them first");
        (void)context.events.emit(pyrrox::settings::kSettingsChangedEvent,
                                  std::to_string(act.changed_outside->revision));
    }
    return std::move(act.settings);
}

// The disconnect's change, written on top of the latest intent under the
// locks: only `desiredRunning` moves on the intent side; the staged snapshot
// side says "disconnecting".
Result<PersistedRuntimeState> commit_disconnect(RuntimeCommandContext& context) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(context.clock, context.sleeper);
    if (!coordinator) return coordinator.failure();
    auto locked = store::LockedRuntimeState::open(context.clock, context.sleeper);
    if (!locked) return locked.failure();
    const store::RuntimeIntentV2& intent = locked->files().intent;
    PersistedRuntimeState state = store::compose_runtime_state(intent, locked->files().snapshot);
    state.desired_running = false;
    state.runtime_status = RuntimeStatus::Disconnecting;
    state.session_active = false;
    state.network_change_reason.reset();
    state.last_transition_at = timestamp::format_rfc3339_utc(context.clock.wall_now());
    state.last_transition_reason = "disconnect requested";
    if (store::runtime_intent_fields_match(intent, state)) return state;
    auto written = write_next_runtime_intent(*locked, state, context.clock);
    if (!written) return written.failure();
    state.intent_revision = *written;
    return state;
}

// A connect no host could be started for: its request is withdrawn while
// the file still holds the one this press wrote, so the card never waits on
// an attempt that is not there. The state written, or none when another
// press or program moved the request on meanwhile (theirs stands).
std::optional<PersistedRuntimeState> withdraw_unstarted_connect(RuntimeCommandContext& context,
                                                                const PersistedRuntimeState& staged) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(context.clock, context.sleeper);
    if (!coordinator) return std::nullopt;
    auto locked = store::LockedRuntimeState::open(context.clock, context.sleeper);
    if (!locked) return std::nullopt;
    const store::RuntimeIntentV2& intent = locked->files().intent;
    if (intent.revision != staged.intent_revision || !intent.desired_running) return std::nullopt;
    PersistedRuntimeState state = store::compose_runtime_state(intent, locked->files().snapshot);
    state.desired_running = false;
    state.runtime_status = RuntimeStatus::Off;
    state.session_active = false;
    state.network_change_reason.reset();
    state.last_transition_at = timestamp::format_rfc3339_utc(context.clock.wall_now());
    state.last_transition_reason = std::string(kHostLaunchFailedReason);
    auto written = write_next_runtime_intent(*locked, state, context.clock);
    if (!written) return std::nullopt;
    state.intent_revision = *written;
    return state;
}

// What the person reads for a host that could not be started: the page
// words it in the person's language; the launcher's own text goes to the
// attempt trace and the diagnostics recording.
Error host_launch_failure(const Error& launch) {
    (void)store::record_runtime_event("host-launch", "error", launch.message);
    record_request("kernel.host_launch.failed", launch.message);
    if (launch.os_code == static_cast<int>(platform::kErrorCancelled)) return fail_code(kHostLaunchDeclined);
    return fail_code(kHostLaunchFailed);
}

// What the page is told of a failure: a declined consent prompt, and a name
// of the client's own that its readers refuse (a link or a second name at one
// of its folders or files), as one code each that the page words in the
// person's language, without the path, which goes to the recording; any
// other failure as it is.
Error page_failure(Error error) {
    // The person declined the prompt that proves a change of a window that
    // is not elevated: nothing changed, as for a declined host start.
    if (error.os_code == static_cast<int>(platform::kErrorCancelled)) {
        (void)store::record_runtime_event("runtime-intent-consent", "limited", error.message);
        return fail_code(kHostLaunchDeclined);
    }
    if (error.code != platform::kLinkRefused && error.code != platform::kHardLinkRefused) return error;
    record_request("kernel.client_folder.refused", error.message);
    return fail_code(kClientFolderRefused);
}

// Publishes the staged state, makes sure the host runs, and answers the
// newest state it can prove, redacted.
Result<RuntimeView> publish_and_accept(RuntimeCommandContext& context, const PersistedRuntimeState& staged,
                                       std::string_view staged_label, std::string_view accepted_label) {
    if (auto published = publish_staged_runtime_state(context.events, context.shared, staged, staged_label);
        !published) {
        return published.failure();
    }
    if (auto host = runtime_command_services().ensure_runtime_host_running(); !host) {
        if (staged.desired_running) {
            if (auto withdrawn = withdraw_unstarted_connect(context, staged)) {
                (void)publish_staged_runtime_state(context.events, context.shared, *withdrawn, kConnectWithdrawnLabel);
            }
        }
        return host_launch_failure(host.failure());
    }
    auto hydrated =
        hydrate_runtime_intent(context.events, context.shared, staged, accepted_label, context.clock, context.sleeper);
    if (!hydrated) return hydrated.failure();
    return runtime_state::redact_runtime_view(*hydrated);
}

}  // namespace

Result<std::string> run_runtime_command(AppHandle& app, runtime_state::SharedState& shared, std::string_view name,
                                        RuntimeCommandBody body) {
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    auto joined = app.blocking
                      .spawn([&app, &shared, body = std::move(body)]() -> Result<RuntimeView> {
                          ShellEventSink events(app.shell);
                          RuntimeCommandContext context{events, shared};
                          // The person's press: a window that is not
                          // elevated asks the person to prove its change.
                          store::ConsentedChanges consented;
                          return body(context);
                      })
                      .join();
    if (!joined) return fail(std::string(name) + " background task failed: " + joined.error());
    if (!*joined) return page_failure(joined->failure());
    return runtime_state::build_runtime_state_payload(**joined);
}

Result<ProgramPolicyTarget> parse_program_policy_target(const json::Value& value) {
    auto read = json::record_from_value<ProgramPolicyTarget>(value);
    if (!read) return fail(std::move(read).failure().text());
    return std::move(read).value();
}

namespace {

Result<RuntimeView> connect_with(RuntimeCommandContext& context, ProxyType type, ProxyMode mode,
                                 const std::optional<ProgramPolicyTarget>& target,
                                 const std::optional<std::uint64_t>& expected_revision) {
    if (auto posture = runtime_command_services().require_security_posture(); !posture) {
        return fail(std::string(kRuntimeGatePrefix) + diagnostic_redaction::redact_proxy_urls(posture.error()));
    }
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kRuntimeIntentLocked);
    if (!gate) return gate.failure();
    if (type == ProxyType::Tun) {
        record_request("kernel.connect_tun.request", "Connect TUN requested");
    } else {
        record_request("kernel.connect_proxy.request", "Connect system proxy requested");
    }
    RuntimeView copy;
    {
        auto view = context.shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        (*view)->proxy_type = type;
        (*view)->proxy_mode = mode;
        copy = store::copy_runtime_view(**view);
    }
    if (!copy.active_node_id) return fail(std::string(kActiveNodeNotFound));
    StageRequest request;
    request.connect = ConnectChoice::connect;
    request.status = RuntimeStatus::Preparing;
    request.reason = "connect requested";
    request.program_target = target;
    request.expected_intent_revision = expected_revision;
    auto staged = stage_runtime_intent(copy, request, {}, context.clock, context.sleeper);
    if (!staged) return staged.failure();
    return publish_and_accept(context, *staged, kConnectStagedLabel, kConnectAcceptedLabel);
}

}  // namespace

Result<RuntimeView> connect_runtime_blocking(RuntimeCommandContext& context, ProxyType type,
                                             const std::optional<ProgramPolicyTarget>& target,
                                             const std::optional<std::uint64_t>& expected_revision) {
    // The mode the person sees in the settings, never one an intent file
    // claims (the view took the file's at start-up).
    return connect_with(context, type, pressed_settings(context).proxy_mode, target, expected_revision);
}

Result<RuntimeView> disconnect_runtime_blocking(RuntimeCommandContext& context) {
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kRuntimeIntentLocked);
    if (!gate) return gate.failure();
    record_request("kernel.disconnect_runtime.request", "Disconnect runtime requested");
    auto staged = commit_disconnect(context);
    if (!staged) return staged.failure();
    return publish_and_accept(context, *staged, kDisconnectStagedLabel, kDisconnectAcceptedLabel);
}

Result<RuntimeView> toggle_runtime_blocking(RuntimeCommandContext& context,
                                            const std::optional<ProgramPolicyTarget>& target,
                                            const std::optional<std::uint64_t>& expected_revision) {
    auto state = store::load_runtime_state(context.clock, context.sleeper);
    if (!state) return state.failure();
    if (expected_revision && *expected_revision != state->intent_revision) {
        return fail(std::string(kProgramRulesContextChanged));
    }
    if (state->desired_running) return disconnect_runtime_blocking(context);
    // Read once: the type and the mode of one look at the settings.
    const pyrrox::settings::AppSettings shown = pressed_settings(context);
    return connect_with(context, shown.proxy_type, shown.proxy_mode, target, expected_revision);
}

Result<std::string> toggle_proxy(AppHandle& app, runtime_state::SharedState& shared,
                                 const std::optional<ProgramPolicyTarget>& target,
                                 const std::optional<std::uint64_t>& expected_revision) {
    return run_runtime_command(app, shared, "toggle_proxy", [target, expected_revision](RuntimeCommandContext& c) {
        return toggle_runtime_blocking(c, target, expected_revision);
    });
}

Result<std::string> toggle_runtime(AppHandle& app, runtime_state::SharedState& shared,
                                   const std::optional<ProgramPolicyTarget>& target,
                                   const std::optional<std::uint64_t>& expected_revision) {
    return toggle_proxy(app, shared, target, expected_revision);
}

Result<std::string> connect_tun(AppHandle& app, runtime_state::SharedState& shared,
                                const std::optional<ProgramPolicyTarget>& target,
                                const std::optional<std::uint64_t>& expected_revision) {
    return run_runtime_command(app, shared, "connect_tun", [target, expected_revision](RuntimeCommandContext& c) {
        return connect_runtime_blocking(c, ProxyType::Tun, target, expected_revision);
    });
}

Result<std::string> disconnect_runtime(AppHandle& app, runtime_state::SharedState& shared) {
    return run_runtime_command(app, shared, "disconnect_runtime",
                                [](RuntimeCommandContext& c) { return disconnect_runtime_blocking(c); });
}

}  // namespace pyrrox::commands::runtime
