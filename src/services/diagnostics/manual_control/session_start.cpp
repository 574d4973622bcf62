/*
 * Brings a manual session from a refused or granted claim to a recorded state. The worker claims
 * the gate, starts the kernel capture, lets establish_session join or create the session, and then
 * has record_evidence add its events; the capture's result object travels along to the evidence
 * step. Shared state is the gate's flags and the recorder's cached session, and the gate is locked
 * only briefly for each change. The order matters: evidence needs an established session, and a
 * failure before that point must undo the capture and the gate flag. Everything machine-dependent
 * is reached through StartServices.
 */
#include "services/diagnostics/manual_control/session_start.h"

#include <chrono>
#include <utility>
#include <vector>

#include "foundation/build_info.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/common/process_helper/launch_audit.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/diagnostics/report/report_location.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/kernel/security_posture/security_posture.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/normalizers/network_profile_summary.h"
#include "services/runtime/runtime_host_records/connect_evidence.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;

// 256 MiB, applied to both the program's own executable and the kernel binary.
constexpr std::uint64_t kExecutableDigestLimit = 268'435'456;
constexpr std::uint64_t kRuleManifestDigestLimit = 2'097'152;
constexpr auto kPostureDeadline = std::chrono::seconds(10);

// Used only on the failure paths. After a successful start the flag stays set, since the session
// goes on after the worker returns.
void clear_gate_flag() { operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = false; }

// Refused while a cache clear holds the gate (the client is about to restart:
// a session started now would record a network being torn down), a one-click
// run or a self test runs, or a session records. Claimed: the session's flag
// and the start's own, which the worker gives back when it ends.
Result<void> claim_gate() {
    // One lock covers the four checks and both writes, so two starts cannot both see the flags
    // clear. It is released on return, before the capture is started.
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    if (gate->cache_clear_active) return fail(std::string(kClientRestarting));
    if (gate->diagnostics_run_active) return fail(std::string(kOneClickRunning));
    if (gate->manual_diagnostics_running) return fail(std::string(kManualAlreadyRunning));
    if (gate->self_test_running) return fail(std::string(operation_gate::kSelfTestRunning));
    gate->manual_diagnostics_running = true;
    gate->manual_start_in_progress = true;
    return success();
}

// Gives the start's own flag back however the worker ends.
class StartInProgress {
public:
    // Create one only after claim_gate has succeeded: the destructor clears the flag
    // unconditionally, so a refused start holding one would clear the flag of the start that is
    // running. Copying is deleted because a copy would clear it early.
    StartInProgress() = default;
    StartInProgress(const StartInProgress&) = delete;
    StartInProgress& operator=(const StartInProgress&) = delete;
    ~StartInProgress() { operation_gate::lock_diagnostics_operation_gate()->manual_start_in_progress = false; }
};

json::Value optional_digest(const std::optional<std::string>& digest) {
    return digest ? json::Value(*digest) : json::Value(nullptr);
}

// Stands in for a real observation, so the routing event is still recorded and says why nothing
// was observed.
json::Value limited_routing(std::string_view reason) {
    json::Value o = json::Value::object();
    o["prepared"] = false;
    o["captured"] = false;
    o["observationLimited"] = true;
    o["limitedReason"] = std::string(reason);
    return o;
}

json::Value start_details(const md::ManualDiagnosticSession& session) {
    json::Value mirrors = json::Value::array();
    // If the paths cannot be resolved, the start event carries an empty array instead of failing
    // the start.
    if (auto paths = md::manual_diagnostic_session_paths()) {
        for (const platform::Path& path : *paths) mirrors.emplace_back(path.string());
    }
    json::Value o = json::Value::object();
    o["reportId"] = session.report_id;
    o["startedAt"] = session.started_at;
    o["appVersion"] = std::string(build_info::kVersion);
    o["platform"] = "windows";
    o["activeSessionEnv"] = std::string(md::kSessionPathVariable);
    o["activeSessionMirrors"] = std::move(mirrors);
    return o;
}

// The recorder's cache reloaded, then joined or made and written (steps under
// the recorder); the state to continue with, or the failure to roll back.
Result<md::ManualDiagnosticsState> establish_session(const StartServices& services) {
    auto& state = store::process_session_state();
    auto recorder = state.recorder.lock();
    if (!recorder) return fail(std::string(kRecorderLockFailed));
    // What is on disk wins over the cache: a recorded session replaces the cached one, and no
    // recorded session empties it, so a leftover from an earlier session is not joined.
    auto reloaded = store::read_manual_diagnostic_session_locked(services.sleeper);
    if (!reloaded) return reloaded.failure();
    if (*reloaded) {
        store::store_cached_manual_diagnostic_session(state.cache, std::move(**reloaded));
    } else {
        state.cache.reset();
    }
    store::publish_observation_scope(state.cache);

    if (state.cache) {
        // Joined as recorded: nothing is rewritten and no start event is added.
        auto joined = store::build_manual_diagnostics_state(state.cache);
        state.active.store(true);
        // The recorder is released before the writer is started, here and at the end of the
        // function, so start_writer never runs with that lock held by this thread. The state to
        // return was built while it was still held.
        recorder.reset();
        services.start_writer();
        return joined;
    }

    md::ManualDiagnosticSession created;
    // Never an id this process gave already: a start in the second of a stop
    // would otherwise take the stopped session's id and overwrite its reports.
    created.report_id = diagnostic_report::diagnostic_report_stamp(services.clock, services.sleeper);
    created.started_at = timestamp::format_record_time(services.clock.wall_now());
    auto folder = md::manual_diagnostic_report_directory(services.folders);
    // A failure here leaves the cache empty, as the reload above left it; the worker undoes the
    // capture and the gate flag.
    if (!folder) return folder.failure();
    created.report_path = (*folder / md::in_progress_report_name(created.report_id)).string();
    created.events.push_back(
        store::build_manual_diagnostic_event("manual.start", "Manual diagnostic recording started",
                                          start_details(created), services.clock));
    created.events.push_back(store::build_manual_diagnostic_event(
        "manual.evidence.tcpOnly", "TCP-only / M7 diagnostic evidence captured at session start",
        diagnostic_normalizers::summarize_network_profile_policy(), services.clock));
    // A copy, because the transaction below still reads created. The cache is set before anything
    // is written, which is why the failure path has to empty it again.
    state.cache = created;

    auto written = store::with_session_transaction(
        services.sleeper, [&]() -> Result<md::ManualDiagnosticSession> {
            // Read again because another process may have written since the reload above; this
            // check and the write share one transaction, so nobody who takes it can slip in
            // between. Example: with created id A, a recorded B is returned and nothing is
            // written, a recorded A is merged into the new session, and an empty store gets A as
            // it is.
            auto on_disk = store::read_manual_diagnostic_session();
            if (!on_disk) return on_disk.failure();
            // Another process recorded its own session meanwhile: it is the one.
            if (*on_disk && (*on_disk)->report_id != created.report_id) return std::move(**on_disk);
            md::ManualDiagnosticSession to_write = created;
            if (*on_disk) store::merge_manual_diagnostic_sessions(to_write, std::move(**on_disk), true);
            auto write = store::write_manual_diagnostic_session(to_write, true, services.clock);
            if (!write) return write.failure();
            return to_write;
        });
    if (!written) {
        // The observation scope needs no correction here: it was last published with an empty
        // cache, and the new session's scope is published only after the write succeeds.
        state.cache.reset();
        return written.failure();
    }
    // The cache takes what the transaction returned, not created: it can be a merged session or
    // another process's, and then the report id handed back differs from the one made above.
    state.cache = std::move(written).value();
    state.active.store(true);
    state.last_check_ms.store(store::wall_clock_ms(services.clock));
    auto made = store::build_manual_diagnostics_state(state.cache);
    store::publish_observation_scope(state.cache);
    recorder.reset();
    services.start_writer();
    return made;
}

bool capture_is_ours(const json::Value& capture, std::uint32_t pid) {
    if (!capture.is_object()) return false;
    const json::Value prepared = json::member_or_null(capture, "prepared");
    const json::Value owner = json::member_or_null(capture, "ownerPid");
    // The comparison is done in 64 bits, so an oversized owner is not cut down to a match:
    // 4294968530 does not equal process 1234, although its low 32 bits do. An object built after a
    // failed capture start has neither member and is not ours.
    return prepared.is_boolean() && prepared.get<bool>() && owner.is_number_unsigned() &&
           owner.get<std::uint64_t>() == pid;
}

void record_evidence(const StartServices& services, const md::ManualDiagnosticsState& state,
                     const json::Value& capture) {
    // Without an active session the routing event is skipped, but the steps below still run.
    if (state.active && state.report_id) {
        const std::string& report_id = *state.report_id;
        // The state passed in may be out of date by now. Reading it again keeps a routing capture
        // from being prepared for a session that was stopped or replaced since it was established.
        auto fresh = store::refresh_manual_diagnostics_state(services.sleeper);
        json::Value routing;
        if (capture_is_ours(capture, services.process_id) && fresh.active && fresh.report_id == report_id) {
            // Preparation must succeed before the observation is asked for; its failure is
            // recorded as a limited observation with its own reason, and the remaining evidence
            // still follows.
            routing = services.prepare_capture(report_id) ? services.routing_observation(report_id)
                                                          : limited_routing("live_capture_start_unavailable");
        } else {
            routing = limited_routing("live_capture_owner_or_report_unavailable");
        }
        (void)md::record_manual_routing_live_event(report_id, "", "manual.routing.prepared",
                                                   "Read-only program routing observation prepared for manual diagnostics",
                                                   routing);
    }
    store::record_manual_diagnostic_event("security.posture", "Security posture collected for manual diagnostics",
                                       services.security_posture());
    store::record_manual_diagnostic_event("process.launchAudit.snapshot",
                                       "External process launch audit snapshot captured for manual diagnostics",
                                       process_helper::snapshot_process_launch_audit());
    // capture is either what the capture start returned or the object with startError, so a failed
    // kernel capture is visible in the session.
    store::record_manual_diagnostic_event("kernel.diagnosticLogs", "Kernel diagnostic logging prepared for manual session",
                                       capture);
    // Without a view this event is simply left out; no placeholder is recorded.
    if (auto view = services.runtime_view()) md::record_runtime_state_diagnostic_event("manual-start", *view);
    store::record_manual_diagnostic_event("validation.build", "Verification build identity (digest absence is Limited)",
                                       services.build_identity());
}

json::Value standard_build_identity() {
    std::optional<std::string> executable;
    if (auto path = platform::current_executable_path()) {
        executable = runtime_host_records::read_file_capped(*path, kExecutableDigestLimit);
    }
    std::optional<std::string> kernel;
    std::optional<std::string> manifest;
    // The kernel and the manifest depend on this folder, the executable does not. Whatever cannot
    // be obtained stays null, so the object has the same members in every case.
    if (auto binaries = resource_folder::resolve_resource_binaries_dir(security_posture::posture_base())) {
        kernel = runtime_host_records::read_file_capped(*binaries / "sing-box.exe", kExecutableDigestLimit);
        manifest = runtime_host_records::read_file_capped(*binaries / "sing-box-rule-set-version.json",
                                                          kRuleManifestDigestLimit);
    }
    json::Value o = json::Value::object();
    o["schema"] = "manual-validation-v1";
    o["appVersion"] = std::string(build_info::kVersion);
    o["executableSha256"] = optional_digest(executable);
    o["kernelSha256"] = optional_digest(kernel);
    o["ruleManifestSha256"] = optional_digest(manifest);
    o["missingDigestMeaning"] = "Limited; no substitution with another installed binary";
    o["activeTargetRequests"] = false;
    return o;
}

}  // namespace

json::Value security_posture_fallback(std::string_view code, std::string_view detail, const Clock& clock) {
    json::Value finding = json::Value::object();
    finding["code"] = std::string(code);
    finding["severity"] = "warn";
    finding["detail"] = std::string(detail);
    json::Value findings = json::Value::array();
    findings.emplace_back(std::move(finding));
    json::Value o = json::Value::object();
    o["checked"] = false;
    // False here does not mean the posture passed; it has to be read together with checked, which
    // says that no check was completed.
    o["blocked"] = false;
    o["findings"] = std::move(findings);
    o["checkedAt"] = timestamp::format_rfc3339_utc(clock.wall_now());
    return o;
}

StartServices standard_start_services(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                      Clock& clock, Sleeper& sleeper) {
    // The values are positional and must follow the member order of StartServices. The result
    // refers to the clock, the sleeper, the shared state and the kernel state without owning them,
    // so all four must outlive it and every copy of its functions.
    return StartServices{
        clock,
        sleeper,
        [](std::string_view reason) { return diagnostic_kernel_capture::start_kernel_diagnostic_capture(reason); },
        [](std::string_view reason) { return diagnostic_kernel_capture::finish_kernel_diagnostic_capture(reason); },
        platform::known_folder_path,
        [](std::string_view report_id) { return prepare_manual_routing_capture(report_id); },
        [](std::string_view report_id) { return manual_routing_observation_for_report(report_id); },
        [&clock] {
            auto posture = security_posture::validate_security_posture_with_deadline(security_posture::posture_base(),
                                                                                     kPostureDeadline);
            // A failed or late collection becomes a single warning finding, so the caller gets an
            // object either way.
            if (!posture) {
                return security_posture_fallback("security-posture-collection-failed", posture.failure().message,
                                                 clock);
            }
            return posture->to_value();
        },
        [&shared, &kernel, &clock, &sleeper]() -> std::optional<runtime_state::RuntimeView> {
            // The refresh happens when the evidence step calls this, not when the services are
            // built, so the view reflects the moment of recording.
            auto refreshed = runtime_snapshot::refresh_runtime_view(shared, kernel, clock, sleeper);
            if (!refreshed) return std::nullopt;
            return refreshed->view;
        },
        standard_build_identity,
        [] { store::start_manual_diagnostics_periodic_writer(); },
        platform::current_process_id(),
    };
}

Result<md::ManualDiagnosticsState> start_manual_diagnostics_worker(const StartServices& services) {
    if (auto gate = claim_gate(); !gate) return gate.failure();
    // Declared after the claim and living to the end of the function, it keeps the start marked as
    // in progress through the evidence and the final refresh.
    const StartInProgress in_progress;
    json::Value capture;
    if (auto started = services.start_capture("manual-diagnostics")) {
        capture = std::move(started).value();
    } else {
        const std::string& text = started.failure().message;
        // An already active capture is the one start error that ends the attempt. finish_capture
        // is not called here, because the running capture was not started by this call and must be
        // left alone.
        if (text.starts_with(diagnostic_kernel_capture::kCaptureAlreadyActive)) {
            clear_gate_flag();
            return started.failure();
        }
        // Any other capture failure is tolerated: the session starts without kernel logs, and the
        // missing prepared member makes the routing evidence limited.
        json::Value o = json::Value::object();
        o["active"] = false;
        o["captured"] = false;
        o["startError"] = text;
        capture = std::move(o);
    }
    auto established = establish_session(services);
    // The capture is finished before the gate flag is cleared, so another start is still refused
    // while this one is cleaning up. The finish result is ignored, and the caller gets the
    // original failure.
    if (!established) {
        (void)services.finish_capture(kStartFailedReason);
        clear_gate_flag();
        return established.failure();
    }
    record_evidence(services, *established, capture);
    // Read anew rather than returning established, because the evidence steps have added events
    // since and the session may have changed while they ran.
    return store::refresh_manual_diagnostics_state(services.sleeper);
}

}  // namespace pyrrox::diagnostic_manual_control
