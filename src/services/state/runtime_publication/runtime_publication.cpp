#include "services/state/runtime_publication/runtime_publication.h"

#include <fmt/format.h>

#include "foundation/json/enumeration.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "runtime_state/runtime_view.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::runtime_publication {
namespace {

std::string now_text(const Clock& clock) { return timestamp::format_rfc3339_utc(clock.wall_now()); }

}  // namespace

Error runtime_intent_changed() {
    return fail(ErrorCode("runtime_intent_changed", Errc::changed), std::string(kRuntimeIntentChanged));
}

bool is_runtime_intent_changed(const Error& error) {
    return error.code == ErrorCode("runtime_intent_changed", Errc::changed);
}

Error map_stale_revision(Error error) {
    if (runtime_state_store::is_intent_revision_stale(error)) return runtime_intent_changed();
    return error;
}

RuntimeUiPhase runtime_ui_phase_of(const PersistedRuntimeState& state) {
    return runtime_state::runtime_ui_phase_for(state.runtime_status, state.session_active,
                                               state.network_change_reason.has_value());
}

void publish_runtime_snapshot(PersistedRuntimeState& state, RuntimeStatus status, bool session_active,
                              const std::string& reason, const Clock& clock) {
    const RuntimeStatus previous_status = state.runtime_status;
    const RuntimeUiPhase previous_phase = runtime_ui_phase_of(state);
    const bool previous_session = state.session_active;

    state.runtime_status = status;
    state.session_active = session_active;
    state.last_transition_at = now_text(clock);
    state.last_transition_reason = reason;
    if (!session_active && status != RuntimeStatus::Disconnecting) {
        state.started_at.reset();
        state.connection_started_at.reset();
    }

    json::Value details = json::Value::object();
    details["appliedIntentRevision"] = state.applied_intent_revision;
    details["intentRevision"] = state.intent_revision;
    details["nodeFingerprint"] = json::or_null(refresh_active_node_context(state));
    details["previousRuntimeStatus"] = std::string(runtime_state::message_text(previous_status));
    details["previousRuntimeUiPhase"] = std::string(runtime_state::message_text(previous_phase));
    details["previousSessionActive"] = previous_session;
    details["reason"] = reason;
    details["runtimeStatus"] = std::string(runtime_state::message_text(status));
    details["runtimeUiPhase"] = std::string(runtime_state::message_text(runtime_ui_phase_of(state)));
    details["sessionActive"] = session_active;
    manual_diagnostics::emit_manual_diagnostic_event("runtime.transition", "Runtime state transition observed", details,
                                                     false);
}

std::optional<std::string> refresh_active_node_context(const PersistedRuntimeState& state) {
    if (!state.active_node_id) return std::nullopt;
    std::optional<runtime_state::ProxyNode> node;
    // A context that cannot be read counts as no node and is not reported.
    if (auto sealed = sealed_store::load_active_node_context();
        sealed && *sealed && (*sealed)->id == *state.active_node_id) {
        node = std::move(**sealed);
    }
    json::Value object = json::Value::object();
    object["activeNodeId"] = *state.active_node_id;
    object["allows"] = node ? json::Value(node->allows) : json::Value(nullptr);
    object["ipStrategy"] = node ? json::Value(std::string(json::enum_name(node->ip_strategy))) : json::Value(nullptr);
    object["name"] = node ? json::Value(node->name) : json::Value(nullptr);
    object["serverHost"] = node ? json::or_null(node->server_host) : json::Value(nullptr);
    object["url"] = node ? json::or_null(node->url) : json::Value(nullptr);
    return "sha256:" + sha256_hex(object.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

Result<void> write_runtime_state_checked(const PersistedRuntimeState& state, Clock& clock, Sleeper& sleeper) {
    auto written = [&]() -> Result<void> {
        auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
        if (!coordinator) return coordinator.failure();
        runtime_state::RuntimeSnapshotV2 record = runtime_state_store::build_runtime_snapshot_record(state);
        return runtime_state_store::update_runtime_state(
            [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
                std::uint64_t on_disk = locked.files().intent.revision;
                if (on_disk != record.applied_intent_revision) {
                    return runtime_state_store::make_intent_revision_stale_error(record.applied_intent_revision,
                                                                                on_disk);
                }
                // Nothing of the snapshot on disk is carried over.
                record.schema_version = runtime_state::kRuntimeSchemaVersion;
                record.updated_at = now_text(clock);
                return runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, record);
            },
            clock, sleeper);
    }();
    if (!written) return map_stale_revision(std::move(written).failure());
    return success();
}

Result<std::uint64_t> persist_runtime_clear_tombstone(std::uint64_t expected_revision, Clock& clock,
                                                     Sleeper& sleeper) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    return runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<std::uint64_t> {
            const std::uint64_t on_disk = locked.files().intent.revision;
            if (on_disk != expected_revision) {
                return runtime_state_store::make_intent_revision_stale_error(expected_revision, on_disk);
            }
            // Held at the top: a tombstone is never refused for want of a revision.
            const std::uint64_t tombstone =
                expected_revision == std::numeric_limits<std::uint64_t>::max() ? expected_revision
                                                                                : expected_revision + 1;
            runtime_state::RuntimeIntentV2 intent;
            intent.schema_version = runtime_state::kRuntimeSchemaVersion;
            intent.revision = tombstone;
            intent.desired_running = false;
            intent.active_node_id.reset();
            intent.proxy_type = runtime_state::ProxyType::Tun;
            intent.proxy_mode = runtime_state::ProxyMode::Global;
            intent.kill_switch_enabled = false;
            intent.settings_revision = 0;
            intent.program_policy_target.reset();
            intent.requested_ip_strategy = runtime_state::IpStrategy::Ipv4;
            intent.updated_at = now_text(clock);
            runtime_state::RuntimeSnapshotV2 snapshot = runtime_state::RuntimeSnapshotV2::make_default();
            snapshot.applied_intent_revision = tombstone;
            snapshot.updated_at = intent.updated_at;

            // Kept in memory so that a failed write can seal it again.
            auto context = sealed_store::load_active_node_context();
            if (!context) return context.failure();
            if (auto removed = sealed_store::remove_active_node_context(); !removed) return removed.failure();

            auto written = runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
            if (written) written = runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, snapshot);
            if (!written) {
                if (!*context) return written.failure();
                auto resealed = sealed_store::persist_active_node_context(**context);
                if (resealed) return written.failure();
                return fail(written.error() + "; active node context rollback failed: " + resealed.error());
            }

            const auto& legacy = locked.paths().legacy;
            if (platform::link_metadata(legacy).ok()) {
                if (auto removed = platform::remove_file(legacy); !removed) {
                    return fail("remove runtime state failed (" + legacy.string() + "): " + removed.error());
                }
            }
            return tombstone;
        },
        clock, sleeper);
}

runtime_state_store::RuntimeAttemptHooks runtime_attempt_hooks() {
    runtime_state_store::RuntimeAttemptHooks hooks;
    hooks.record_transition = [](PersistedRuntimeState& state, RuntimeStatus status, bool session_active,
                                 const std::string& reason) {
        publish_runtime_snapshot(state, status, session_active, reason);
    };
    hooks.node_fingerprint = [](const PersistedRuntimeState& state) { return refresh_active_node_context(state); };
    hooks.publish = [](const PersistedRuntimeState& state) { return write_runtime_state_checked(state); };
    return hooks;
}

}  // namespace pyrrox::runtime_publication
