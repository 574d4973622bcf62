// What one admitted run owns for its whole length. Members end in reverse
// order: the capture guard finishes a still-open capture first, and the
// running mark, declared first, is cleared last, on every way out of the run,
// an exception included.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "foundation/json/value.h"
#include "runtime_state/proxy_node.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/run_admission.h"
#include "services/diagnostics/one_click/run_guard.h"
#include "services/diagnostics/one_click/run_options.h"

namespace pyrrox::one_click {

// The first step of a handoff: a temporary intent the run still owns given
// back, its evidence returned; nothing when there is none to give back.
using HandoffRevocation = std::function<std::optional<json::Value>()>;

struct DiagnosticRunState {
    DiagnosticRunState(DiagnosticRunMark mark, DiagnosticRunOptions options)
        : mark(std::move(mark)), options(std::move(options)) {}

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
    // Set by the connect phase once it stages an intent; empty before.
    HandoffRevocation revoke_for_handoff;
    // Set by the capture step.
    std::optional<DiagnosticRunGuard> capture;
};

}  // namespace pyrrox::one_click
