#include "services/diagnostics/evidence/runtime_verification.h"

#include "services/diagnostics/model/evidence_rules.h"

namespace pyrrox::diagnostic_evidence {

json::Value normalize_runtime_verification(const json::Value& value) {
    namespace model = diagnostic_model;
    if (value.is_null()) return nullptr;
    if (!value.is_object()) return model::unsupported_collection_placeholder();
    const model::Keys kFailureClasses = {"connect", "write", "read", "deadline", "invalid-response", "worker-panic"};
    return {{"status", model::evidence_status_word(value, "status", {"limited", "unready", "foreign-owner"})},
            {"ownerObservation",
             model::evidence_status_word(value, "ownerObservation", {"managed", "absent", "foreign", "unavailable"})},
            {"managedProcessStable", model::evidence_bool_or_null(value, "managedProcessStable")},
            {"socksTcpReachable", model::evidence_bool_or_null(value, "socksTcpReachable")},
            {"httpTcpReachable", model::evidence_bool_or_null(value, "httpTcpReachable")},
            {"socksProtocolReady", model::evidence_bool_or_null(value, "socksProtocolReady")},
            {"httpProtocolReady", model::evidence_bool_or_null(value, "httpProtocolReady")},
            {"elapsedMs", model::evidence_unsigned(value, "elapsedMs")},
            {"budgetMs", model::evidence_unsigned(value, "budgetMs")},
            {"reason", model::evidence_status_word(value, "reason",
                                                   {"managed-process-unavailable", "managed-process-changed",
                                                    "foreign-listener-owner", "local-protocol-unready",
                                                    "owner-observation-conflict"})},
            {"reasonPresent", model::evidence_text_presence(value, "reason")},
            {"socksFailureClass", model::evidence_status_word(value, "socksFailureClass", kFailureClasses)},
            {"httpFailureClass", model::evidence_status_word(value, "httpFailureClass", kFailureClasses)}};
}

}  // namespace pyrrox::diagnostic_evidence
