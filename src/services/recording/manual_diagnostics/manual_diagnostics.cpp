#include "services/recording/manual_diagnostics/manual_diagnostics.h"

#include <mutex>
#include <utility>

#include "services/recording/manual_diagnostics/bound_recording.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/passive_connections.h"
#include "services/recording/manual_diagnostics/runtime_status_event.h"
#include "services/recording/manual_diagnostics/validation_evidence.h"

namespace pyrrox::manual_diagnostics {
namespace {


// This process's recording session: the session file shared with the other
// processes. Both bound recordings are the one report-bound recording, and a
// runtime view is the runtime status event, the validation evidence is the
// collector's (validation_evidence.h) and the passive connections are the
// samples of the open test case (passive_connections.h).
class RecordingSession final : public ManualDiagnosticsSession {
public:
    bool is_active() override { return store::is_manual_diagnostics_active(); }
    Result<bool> current_session() override { return store::current_manual_diagnostic_session(); }
    void emit_event(std::string_view key, const std::string& message, const json::Value& details,
                    bool must_write) override {
        store::emit_manual_diagnostic_event(key, message, details, must_write);
    }
    std::optional<ManualDiagnosticBinding> current_binding() override {
        return store::current_manual_diagnostic_binding();
    }
    ManualDiagnosticsState refresh_state() override { return store::refresh_manual_diagnostics_state(); }
    Result<bool> record_bound_event(const ManualDiagnosticBinding& binding, std::string_view key,
                                    const std::string& message, const json::Value& details) override {
        return store::record_manual_routing_live_event(binding.report_id, binding.started_at, key, message, details);
    }
    Result<bool> record_routing_live_event(const std::string& report_id, const std::string& started_at,
                                           std::string_view key, const std::string& message,
                                           const json::Value& details) override {
        return store::record_manual_routing_live_event(report_id, started_at, key, message, details);
    }
    json::Value collect_validation_evidence() override { return evidence::collect_validation_evidence(); }
    void record_runtime_state(std::string_view label, const runtime_state::RuntimeView& view) override {
        store::record_runtime_state_event(label, view);
    }
    Result<bool> record_passive_validation_connections(const ManualDiagnosticBinding& binding,
                                                       const std::optional<json::Value>& connections,
                                                       const json::Value& evidence_before,
                                                       const json::Value& evidence_after,
                                                       const json::Value& case_id) override {
        return store::record_passive_validation_connections(binding, connections, evidence_before, evidence_after,
                                                            case_id);
    }
};

// Detached threads (the traffic sampler and observer) call the seam until the
// process ends, also while its exit runs the static destructors: the slot and
// its mutex are never destroyed.
std::mutex& seam_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<ManualDiagnosticsSession>& seam_slot() {
    static auto* slot = new std::shared_ptr<ManualDiagnosticsSession>(std::make_shared<RecordingSession>());
    return *slot;
}

// The session in force, kept alive for the call even when a hook ends meanwhile.
std::shared_ptr<ManualDiagnosticsSession> session() {
    std::lock_guard lock(seam_mutex());
    return seam_slot();
}

}  // namespace

ScopedManualDiagnosticsSession::ScopedManualDiagnosticsSession(std::shared_ptr<ManualDiagnosticsSession> session) {
    if (!session) session = std::make_shared<RecordingSession>();
    std::lock_guard lock(seam_mutex());
    previous_ = std::exchange(seam_slot(), std::move(session));
}

ScopedManualDiagnosticsSession::~ScopedManualDiagnosticsSession() {
    std::lock_guard lock(seam_mutex());
    seam_slot() = std::move(previous_);
}

bool is_manual_diagnostics_active() { return session()->is_active(); }

Result<bool> current_manual_diagnostic_session() { return session()->current_session(); }

void emit_manual_diagnostic_event(std::string_view key, const std::string& message, const json::Value& details,
                                  bool must_write) {
    session()->emit_event(key, message, details, must_write);
}

void record_runtime_state_diagnostic_event(std::string_view label, const runtime_state::RuntimeView& view) {
    session()->record_runtime_state(label, view);
}

std::optional<ManualDiagnosticBinding> current_manual_diagnostic_binding() { return session()->current_binding(); }

ManualDiagnosticsState refresh_manual_diagnostics_state() { return session()->refresh_state(); }

Result<bool> record_bound_manual_diagnostic_event(const ManualDiagnosticBinding& binding, std::string_view key,
                                                  const std::string& message, const json::Value& details) {
    return session()->record_bound_event(binding, key, message, details);
}

Result<bool> record_manual_routing_live_event(const std::string& report_id, const std::string& started_at,
                                              std::string_view key, const std::string& message,
                                              const json::Value& details) {
    return session()->record_routing_live_event(report_id, started_at, key, message, details);
}

json::Value collect_validation_evidence() { return session()->collect_validation_evidence(); }

Result<bool> record_passive_validation_connections(const ManualDiagnosticBinding& binding,
                                                   const std::optional<json::Value>& connections,
                                                   const json::Value& evidence_before,
                                                   const json::Value& evidence_after, const json::Value& case_id) {
    return session()->record_passive_validation_connections(binding, connections, evidence_before, evidence_after,
                                                            case_id);
}

}  // namespace pyrrox::manual_diagnostics
