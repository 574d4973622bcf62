#include "services/diagnostics/one_click/full_run.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/timestamp.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/run_continuation.h"
#include "services/diagnostics/one_click/run_record.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recovery/startup_network_gate/startup_network_gate.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::one_click {

using diagnostic_model::DiagnosticReport;
using runtime_state::ProxyNode;

OneClickServices standard_one_click_services(OneClickHost& host) {
    OneClickServices services{
        AdmissionChecks{
            [&host]() -> Result<void> {
                auto gate = startup_network_gate::require_startup_network_gate(host.process_state());
                if (!gate) return gate.failure();
                return {};
            },
            // The session files read again, not this process's flag: a recording
            // resumed after a relaunch never sets the gate's manual mark, and the
            // flag is cleared by any event write that failed.
            []() -> Result<bool> { return manual_diagnostics::current_manual_diagnostic_session(); },
        },
        [] { return runtime_state_store::load_runtime_state(); },
        sealed_active_node_context(),
        [](std::string_view owner) { return diagnostic_kernel_capture::start_kernel_diagnostic_capture(owner); },
        [](std::string_view reason) { return diagnostic_kernel_capture::finish_kernel_diagnostic_capture(reason); },
        standard_short_report_files(host.clock(), host.sleeper()),
        {},
    };
    services.after_start = [&host, files = services.files](DiagnosticRunState& run) {
        return continue_full_diagnostics(run, host, standard_run_phase_services(host), files);
    };
    return services;
}

namespace {

struct NodeCopies {
    std::optional<ProxyNode> active;
    std::vector<ProxyNode> catalogue;  // only with a target to check
};

// Copied under the shared state's lock, held for nothing else.
Result<NodeCopies> copy_nodes(OneClickHost& host, const std::optional<std::string>& active_id, bool with_catalogue) {
    auto shared = host.shared_state().lock();
    if (!shared) return fail(std::string(runtime_state::kSharedStateLockFailed));
    NodeCopies copies;
    if (active_id) {
        for (const auto& node : (**shared).nodes) {
            if (node.id != *active_id) continue;
            copies.active = node;
            break;
        }
    }
    if (with_catalogue) copies.catalogue = (**shared).nodes;
    return copies;
}

// The preflight report is the answer, unless it could not be written: a
// report that has no file fails the run.
Result<DiagnosticReport> end_with_preflight_report(DiagnosticRunState& run, OneClickHost& host,
                                                   const ShortReportFiles& files, TargetCheckFailure failure) {
    emit_diagnostic_progress(host, "preflight", "采集诊断前状态", "failed", 2,
                             std::string(kMsgTargetCheckFailed) + failure.message);
    auto report = write_preflight_report(run.options.redaction, std::move(failure), files);
    if (auto unwritten = unwritten_report_reason(report)) {
        return fail_unwritten_report(host, *unwritten);
    }
    emit_diagnostic_progress(host, "report", "生成诊断报告", "done", 12, std::string(kMsgPreflightReportWritten));
    emit_diagnostic_progress(host, "done", "诊断完成", "done", kProgressTotal,
                             std::string(kMsgReportWrittenAt) + report.report_path);
    return report;
}

// The admitted run, from its start to its answer; its state (and with it the
// running mark) ends when this returns.
Result<DiagnosticReport> run_admitted(DiagnosticRunMark mark, DiagnosticRunOptions options, OneClickHost& host,
                                      const OneClickServices& services) {
    DiagnosticRunState run(std::move(mark), std::move(options));

    run.started = host.clock().steady_now();
    run.started_at = timestamp::format_rfc3339_utc(host.clock().wall_now());
    emit_diagnostic_progress(host, "start", "初始化诊断", "running", 1, std::nullopt);

    auto state = services.load_runtime_state();
    if (!state) return state.failure();
    run.baseline = DiagnosticBaseline::of(*state);

    const bool with_target = run.options.target_node_name.has_value();
    auto nodes = copy_nodes(host, run.baseline.active_node_id, with_target);
    if (!nodes) return nodes.failure();
    run.current_node = select_active_node_context(std::move(nodes->active), run.baseline.active_node_id,
                                                  services.active_context);
    if (with_target) {
        if (auto failure = validate_diagnostic_target(nodes->catalogue, run.baseline.active_node_id,
                                                      *run.options.target_node_name)) {
            return end_with_preflight_report(run, host, services.files, std::move(*failure));
        }
    }

    auto capture = services.start_capture(kCaptureOwner);
    if (capture) {
        run.capture.emplace(DiagnosticRunGuard::active(services.finish_capture));
    } else if (std::string_view(capture.error()).starts_with(diagnostic_kernel_capture::kCaptureAlreadyActive)) {
        return capture.failure();
    } else {
        run.capture.emplace(DiagnosticRunGuard::start_failed(capture.error()));
    }

    run.observations["start"] = json::Value{{"diagnosticStartedAt", run.started_at}};
    if (auto handoff = pass_handoff_checkpoint(run, host, services.files, "start")) return std::move(*handoff);

    if (services.after_start) return services.after_start(run);
    return fail(std::string(kRunNotAvailable));
}

}  // namespace

Result<DiagnosticReport> execute_full_diagnostics(DiagnosticRunOptions options, OneClickHost& host,
                                                  const OneClickServices& services) {
    auto mark = admit_diagnostic_run(services.admission);
    if (!mark) return mark.failure();
    note_run_admitted();
    // A run that unwinds is recorded as ended, so a page that comes back
    // never waits for it.
    struct EndNoted {
        bool noted = false;
        ~EndNoted() {
            if (!noted) note_run_ended(fail(std::string(kRunEndedWithoutAnswer)));
        }
    } end;
    auto answer = run_admitted(std::move(mark).value(), std::move(options), host, services);
    note_run_ended(answer);
    end.noted = true;
    return answer;
}

Result<DiagnosticReport> execute_full_diagnostics(DiagnosticRunOptions options, OneClickHost& host) {
    return execute_full_diagnostics(std::move(options), host, standard_one_click_services(host));
}

}  // namespace pyrrox::one_click
