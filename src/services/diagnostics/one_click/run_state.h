// What one admitted run owns for its whole length. On every way out of the
// run, an exception included, its end first gives back a temporary intent it
// still owns and has not restored; then the members end in reverse order: the
// capture guard finishes a still-open capture, and the running mark, declared
// first, is cleared last.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/proxy_node.h"
#include "services/diagnostics/one_click/after_connect_snapshots.h"
#include "services/diagnostics/one_click/before_final_snapshots.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/run_admission.h"
#include "services/diagnostics/one_click/run_guard.h"
#include "services/diagnostics/one_click/run_options.h"

namespace pyrrox::one_click {

// A temporary intent the run still owns and has not restored given back, its
// evidence returned; nothing when there is none to give back. The first step
// of a handoff, and of the run's end when it unwinds.
using HandoffRevocation = std::function<std::optional<json::Value>()>;

struct DiagnosticRunState {
    DiagnosticRunState(DiagnosticRunMark mark, DiagnosticRunOptions options)
        : mark(std::move(mark)), options(std::move(options)) {}
    DiagnosticRunState(const DiagnosticRunState&) = delete;
    DiagnosticRunState& operator=(const DiagnosticRunState&) = delete;
    ~DiagnosticRunState() {
        if (!revoke_for_handoff || !owned_intent_revision || temporary_intent_restored) return;
        try {
            (void)revoke_for_handoff();
        } catch (...) {
            // An end that unwinds still frees the capture and the mark.
        }
    }

    DiagnosticRunMark mark;
    DiagnosticRunOptions options;
    // The start: its instant on the steady clock and its RFC 3339 text.
    std::chrono::steady_clock::time_point started;
    std::string started_at;
    DiagnosticBaseline baseline;
    // The active node as the run found it: the catalogue's copy, else the sealed context.
    std::optional<runtime_state::ProxyNode> current_node;
    // The stage evidence so far, by stage name; only the handoff report reads it.
    json::Value observations = json::Value::object();
    // The collection budget (whole seconds) and where it was first found spent.
    std::chrono::seconds budget{0};
    bool budget_exhausted = false;
    std::optional<std::string> timed_out_stage;
    bool temporary_connection_eligible = false;
    bool temporary_connection_used = false;
    // The staged intent's revision, or the later one the still-owned check accepted.
    std::optional<std::uint64_t> owned_intent_revision;
    bool temporary_intent_restored = false;
    std::optional<platform::Path> resource_folder;
    // The before phase's values and the before residue snapshot.
    BeforeSnapshots before;
    json::Value residue;
    // What the connect phase did: {"status": ...} and the keys of its form.
    json::Value connection = json::Value{{"status", "skipped"}};
    std::uint64_t pre_connection_diagnostics_ms = 0;
    std::optional<std::uint64_t> connect_command_ms;
    std::optional<std::uint64_t> wait_for_connected_ms;
    json::Value wait_for_connected_trace;  // null until a connected wait ran
    // The runtime-after step: the snapshot "after-connect", the kernel
    // configuration summary, the TUN name it names, whether a session is up.
    json::Value after_runtime;
    json::Value kernel_config;
    std::optional<std::string> expected_tun_name;
    bool connected_after = false;
    // The probes' results (`throughputProbe`, `mediaAbTest`).
    json::Value throughput;
    json::Value media;
    // The after-connect collection: the phase's values, the takeover wait's
    // record, the system snapshot after, the traffic reading and the residue.
    AfterConnectSnapshots after;
    json::Value system_takeover_wait;
    json::Value system_after;
    json::Value traffic_after;
    json::Value residue_after;
    // The recovery: its start, the restore's and the off wait's durations,
    // the wait's trace (null until it runs), the restoration evidence and the
    // network recovery record, each holding a copy of the other.
    std::chrono::steady_clock::time_point recovery_started;
    std::optional<std::uint64_t> disconnect_command_ms;
    std::optional<std::uint64_t> wait_for_off_ms;
    json::Value wait_for_off_trace;
    json::Value restoration;
    json::Value network_recovery = json::Value{{"status", "not-required"}};
    // Set by the connect phase once it stages an intent; empty before.
    HandoffRevocation revoke_for_handoff;
    // Set by the capture step.
    std::optional<DiagnosticRunGuard> capture;
};

}  // namespace pyrrox::one_click
