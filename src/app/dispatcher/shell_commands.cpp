#include "app/dispatcher/shell_commands.h"

#include <atomic>
#include <cstdlib>

#include "app/deep_links.h"
#include "app/elevated_relaunch.h"
#include "app/dispatcher/settings_command_bodies.h"
#include "foundation/json/writer.h"
#include "foundation/perf/capture.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/gui/local_startup/startup_report.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/kernel/security_posture/security_posture.h"
#include "services/common/settings/settings_shown.h"
#include "services/control/settings_runtime/settings_outbox.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

namespace pyrrox::app::dispatcher {
namespace {

std::atomic<bool> quit_bridge_ready{false};

std::string json_text(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

}  // namespace

bool program_routing_quit_bridge_ready() { return quit_bridge_ready.load(std::memory_order_relaxed); }

Result<std::string> get_settings_body(CommandCall&) {
    auto snapshot = settings_runtime::read_settings_and_flush_outbox();
    if (!snapshot) return snapshot.failure();
    settings::note_settings_shown(*snapshot);
    return settings_snapshot_answer(*snapshot);
}

Result<std::string> get_device_info_body(CommandCall& call) {
    auto view = call.states.shared->lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);
    const auto device = (*view)->device_info;
    return device.serialize();
}

Result<std::string> is_process_elevated_body(CommandCall&) {
    auto elevated = runtime_host_presence::is_running_as_admin();
    if (!elevated) return elevated.failure();
    return std::string(*elevated ? "true" : "false");
}

Result<std::string> elevate_and_relaunch_app_body(CommandCall& call) {
    // A declined or failed start answers its text and the application stays.
    if (auto relaunched = relaunch_elevated(); !relaunched) return relaunched.failure();
    if (!call.app.shell.exit(0)) {
        // The shell cannot take the request: its clean-up here, then the end.
        perf::flush_performance_capture();
        std::exit(0);
    }
    return std::string("null");
}

Result<std::string> get_current_deep_links_body(CommandCall& call) {
    auto* links = call.app.states.get<DeepLinkComponent>();
    if (!links) return fail("the deep-link component is not registered");
    return current_deep_links_json(*links);
}

Result<std::string> get_startup_recovery_report_body(CommandCall&) {
    return startup_recovery_run::load_startup_recovery_report().serialize();
}

Result<std::string> get_probe_results_body(CommandCall&) {
    auto state = runtime_state_store::load_runtime_state();
    if (!state) return state.failure();
    return state->probe_result.serialize();
}

Result<std::string> get_cache_clear_status_body(CommandCall&) {
    // The current operation's record, else the one start-up published, else null.
    auto status = cache_clear_progress::read_cache_clear_status();
    return status ? status->serialize() : std::string("null");
}

Result<std::string> cache_clear_uses_coordinator_body(CommandCall&) { return std::string("true"); }

Result<std::string> retry_local_startup_body(CommandCall&) {
    return local_startup::serialize_local_startup_status(local_startup::request_local_startup_retry());
}

Result<std::string> set_program_routing_quit_bridge_body(CommandCall& call) {
    quit_bridge_ready.store(std::get<bool>(call.args.at(0)), std::memory_order_relaxed);
    return std::string("null");
}

Result<std::string> get_local_startup_status_body(CommandCall& call) {
    std::optional<std::string> nonce;
    if (const auto* text = std::get_if<std::string>(&call.args.at(0))) nonce = *text;
    (void)local_startup::acknowledge_startup_view(call.window_label, nonce);
    return local_startup::serialize_local_startup_status(local_startup::snapshot_local_startup_status());
}

Result<std::string> export_local_startup_report_body(CommandCall& call) {
    auto joined = call.app.blocking.spawn([] { return local_startup::export_startup_report(); }).join();
    if (!joined) return fail(std::string(local_startup::kReportExportWorkerFailed));
    if (!*joined) return joined->failure();
    return json_text(**joined);
}

Result<std::string> get_security_posture_body(CommandCall& call) {
    namespace posture = security_posture;
    auto joined = call.app.blocking
                      .spawn([] {
                          return posture::validate_security_posture_with_deadline(posture::posture_base(),
                                                                                  posture::kPostureDeadline);
                      })
                      .join();
    if (!joined) return fail("security posture task failed: " + joined.error());
    if (!*joined) return joined->failure();
    return (*joined)->serialize();
}

}  // namespace pyrrox::app::dispatcher
