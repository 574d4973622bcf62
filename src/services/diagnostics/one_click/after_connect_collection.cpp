/*
 * Drives the collection after connecting and stores each result in the run state. The steps build
 * on one another: the phase's snapshots give the takeover wait record, that record helps choose
 * the system snapshot, and the snapshot goes into the residue reading; the results then enter the
 * observation before the checkpoint is passed. Progress events go to the host along the way, and
 * the checkpoint's report, if there is one, is the return value.
 */
#include "services/diagnostics/one_click/after_connect_collection.h"

#include <string>
#include <utility>

#include "services/diagnostics/assembly/diagnostic_budget.h"
#include "services/diagnostics/one_click/after_connect_snapshots.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"

namespace pyrrox::one_click {

// A record without the member gives null from the lookup, which is no object and so selects
// `phase_system`.
json::Value system_snapshot_after(const json::Value& takeover_wait, const json::Value& phase_system) {
    const json::Value last = json::member_or_null(takeover_wait, "lastSnapshot");
    return last.is_object() ? last : phase_system;
}

ExitProbesOutcome exit_probes_outcome(const AfterConnectSnapshots& after) {
    bool answered = false;
    bool asked = false;
    // One "ok" wins over errors elsewhere: direct "error" with IPv6 "ok" gives done. One "error"
    // and two other statuses give warn, not skipped; three statuses that are neither give warn,
    // skipped.
    for (const json::Value* probe : {&after.public_ip_direct, &after.public_ip_local_proxy, &after.public_ipv6}) {
        const json::Value status = json::member_or_null(*probe, "status");
        answered = answered || status == "ok";
        asked = asked || status == "error";
    }
    if (answered) return {"done", false};
    return {"warn", !asked};
}

std::optional<diagnostic_model::DiagnosticReport> run_after_connect_collection(DiagnosticRunState& run,
                                                                               OneClickHost& host,
                                                                               const RunPhaseServices& phase,
                                                                               const ShortReportFiles& files) {
    // Read once, so that the opening events and the closing one below agree.
    const bool spent = run.budget_exhausted;
    // With budget left the exit probes run, connected or not (only the IPv6
    // one needs the connection): the step reads running while they run and
    // is closed with what they did once the phase is over.
    auto announce = [&](const char* step, const char* label, std::uint32_t current, std::string_view skipped) {
        if (spent) emit_diagnostic_progress(host, step, label, "warn", current, std::string(skipped));
        else emit_diagnostic_progress(host, step, label, "running", current, std::nullopt);
    };
    announce("public-ip-after", "检测连接后出口 IP", 8, kMsgPublicIpAfterSkipped);
    announce("traffic", "采集流量与代理诊断", 9, kMsgTrafficSkipped);

    // Worked out just before the phase starts, from the run's own start, so time used by earlier
    // steps counts against it.
    const auto remaining = diagnostic_assembly::remaining_diagnostic_budget(run.started, run.budget, {}, host.clock());
    run.after = collect_after_connect_snapshots(phase.collectors, remaining, run.expected_tun_name, run.connected_after,
                                                run.baseline, run.after_runtime);
    // Needs `run.after` filled. Without a wait the reason depends on the connection: connected
    // gives diagnostic_budget_exhausted, not connected gives runtime_not_connected.
    run.system_takeover_wait =
        run.after.system_takeover_wait
            ? *run.after.system_takeover_wait
            : build_skipped_takeover_wait(run.expected_tun_name,
                                          run.connected_after ? "diagnostic_budget_exhausted" : "runtime_not_connected");
    // With a spent budget the step already got its warning and reason above, so no second event
    // follows.
    if (!spent) {
        const ExitProbesOutcome exit = exit_probes_outcome(run.after);
        emit_diagnostic_progress(host, "public-ip-after", "检测连接后出口 IP", exit.status, 8, std::nullopt, exit.skipped);
    }
    run.traffic_after = phase.collectors.traffic();
    // Must follow the takeover record and precede the residue reading, which is given this
    // snapshot.
    run.system_after = system_snapshot_after(run.system_takeover_wait, run.after.system_snapshot);
    run.residue_after = phase.system_snapshot("after-connect", run.resource_folder, run.system_after);
    run.network_recovery = json::Value{{"status", "not-required"}};
    run.wait_for_off_trace = nullptr;
    run.recovery_started = host.clock().steady_now();

    // Put together after the last reading and stored before the checkpoint, which receives the
    // whole run.
    run.observations["before-recovery"] = json::Value{{"system", run.system_after},
                                                      {"publicIpDirect", run.after.public_ip_direct},
                                                      {"publicIpProxy", run.after.public_ip_local_proxy},
                                                      {"publicIpv6", run.after.public_ipv6},
                                                      {"dns", run.after.dns_debug},
                                                      {"proxy", run.after.proxy_diagnostics},
                                                      {"residue", run.residue_after},
                                                      {"traffic", run.traffic_after},
                                                      {"ownedRevision", json::or_null(run.owned_intent_revision)}};
    return pass_handoff_checkpoint(run, host, files, "before-recovery");
}

}  // namespace pyrrox::one_click
