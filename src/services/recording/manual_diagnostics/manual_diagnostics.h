// Manual diagnostics as the rest of the client reaches it: the operations its
// callers use, each answering through one seam. Behind it stands the recording
// session of this process: the session file shared with the other processes,
// its event recording, the report-bound recording and the asynchronous event
// writer (session_store.h, event_recording.h, bound_recording.h,
// event_writer.h), the validation evidence (validation_evidence.h) and the
// passive samples of a test case (passive_connections.h).
//
// Tests install a double of their own through one scoped hook
// (`ScopedManualDiagnosticsSession`) to reach the paths a live session opens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics {

// The session an event belongs to: its report id and its start time.
struct ManualDiagnosticBinding {
    std::string report_id;
    std::string started_at;

    bool operator==(const ManualDiagnosticBinding&) const = default;
};

// The session as a refresh finds it: whether it records, its report id and
// start time, how many events it holds, its in-progress report path, and the
// details of the validation test case begun and not yet ended (an object
// carrying `caseId`). All but `active` and `event_count` are absent without a
// session.
struct ManualDiagnosticsState {
    bool active = false;
    std::optional<std::string> report_id;
    std::optional<std::string> started_at;
    std::uint64_t event_count = 0;
    std::optional<std::string> report_path;
    std::optional<json::Value> active_test_case;

    bool operator==(const ManualDiagnosticsState&) const = default;
};

// What stands behind the seam. Every operation answers in every case; a
// recording gives true (recorded), false (not recorded: no session, another
// session, an invalid binding or a case that ended) or a failure text.
class ManualDiagnosticsSession {
public:
    virtual ~ManualDiagnosticsSession() = default;

    virtual bool is_active() = 0;
    // Reloads from disk: whether a session records, or why it could not tell.
    virtual Result<bool> current_session() = 0;
    virtual void emit_event(std::string_view key, const std::string& message, const json::Value& details,
                            bool must_write) = 0;
    virtual std::optional<ManualDiagnosticBinding> current_binding() = 0;
    virtual ManualDiagnosticsState refresh_state() = 0;
    virtual Result<bool> record_bound_event(const ManualDiagnosticBinding& binding, std::string_view key,
                                            const std::string& message, const json::Value& details) = 0;
    virtual Result<bool> record_routing_live_event(const std::string& report_id, const std::string& started_at,
                                                   std::string_view key, const std::string& message,
                                                   const json::Value& details) = 0;
    virtual json::Value collect_validation_evidence() = 0;
    // The runtime view a refresh for the user interface saw, under `label`:
    // the session builds its "runtime.snapshot" event from the view, or does
    // nothing while it does not record.
    virtual void record_runtime_state(std::string_view label, const runtime_state::RuntimeView& view) = 0;
    virtual Result<bool> record_passive_validation_connections(const ManualDiagnosticBinding& binding,
                                                               const std::optional<json::Value>& connections,
                                                               const json::Value& evidence_before,
                                                               const json::Value& evidence_after,
                                                               const json::Value& case_id) = 0;
};

// Installs `session` behind the seam while the hook lives; the one before it
// comes back when it ends. Calls already under way keep the session they
// took, which the seam keeps alive until they return.
class ScopedManualDiagnosticsSession {
public:
    explicit ScopedManualDiagnosticsSession(std::shared_ptr<ManualDiagnosticsSession> session);
    ~ScopedManualDiagnosticsSession();
    ScopedManualDiagnosticsSession(const ScopedManualDiagnosticsSession&) = delete;
    ScopedManualDiagnosticsSession& operator=(const ScopedManualDiagnosticsSession&) = delete;

private:
    std::shared_ptr<ManualDiagnosticsSession> previous_;
};

// Whether a session records: callers skip the work of building an event
// nobody would keep.
bool is_manual_diagnostics_active();

// Reloads the session from disk: whether one records, or the failure text.
// What admissions that refuse to run beside a recording ask.
Result<bool> current_manual_diagnostic_session();

// Hands one event to the session's event writer. `must_write` asks for a
// synchronous write when the writer's queue is full; without it such an event
// is dropped. Reports nothing to the caller.
void emit_manual_diagnostic_event(std::string_view key, const std::string& message, const json::Value& details,
                                  bool must_write);

// Records the view as "runtime.snapshot" ("Runtime snapshot: {label}") while a
// session records; nothing otherwise. The caller passes its own standalone
// copy. Reports nothing to the caller.
void record_runtime_state_diagnostic_event(std::string_view label, const runtime_state::RuntimeView& view);

// A copy of the binding of the session active in this process; none without one.
std::optional<ManualDiagnosticBinding> current_manual_diagnostic_binding();

// Reloads the session and its validation case markers.
ManualDiagnosticsState refresh_manual_diagnostics_state();

// Adds an event to the session `binding` names, when it is still the active
// one (the report-bound recording, bound_recording.h).
Result<bool> record_bound_manual_diagnostic_event(const ManualDiagnosticBinding& binding, std::string_view key,
                                                  const std::string& message, const json::Value& details);

// Adds a routing event to the session of `report_id` and `started_at` (empty:
// any start), when it is still the active one; a live sample
// ("manual.routing.live") only while its capture owns the kernel diagnostic
// log capture and when it is newer than the one held.
Result<bool> record_manual_routing_live_event(const std::string& report_id, const std::string& started_at,
                                              std::string_view key, const std::string& message,
                                              const json::Value& details);

// The validation evidence of the moment; a value in every case.
json::Value collect_validation_evidence();

// Records the kernel's connection list (absent when it had none) with the
// evidence taken before and after reading it, for the active test case.
Result<bool> record_passive_validation_connections(const ManualDiagnosticBinding& binding,
                                                   const std::optional<json::Value>& connections,
                                                   const json::Value& evidence_before,
                                                   const json::Value& evidence_after, const json::Value& case_id);

}  // namespace pyrrox::manual_diagnostics
