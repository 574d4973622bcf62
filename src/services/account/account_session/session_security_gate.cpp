#include "services/account/account_session/session_security_gate.h"

#include "services/kernel/security_posture/security_posture.h"

namespace pyrrox::account_session {

Result<void> run_session_security_gate(std::string_view operation) {
    return run_session_security_gate(operation, security_posture::posture_base(),
                                     session_trace::process_session_operation_log());
}

Result<void> run_session_security_gate(std::string_view operation, const std::optional<platform::Path>& base,
                                       session_trace::SessionOperationLog& log) {
    log.record(operation, "security-start");
    auto checked = security_posture::require_security_posture(base, security_posture::kPostureDeadline);
    log.record(operation, checked ? "security-pass" : "security-error");
    return checked;
}

}  // namespace pyrrox::account_session
