#include "services/control/host_loss/loss_trace.h"

#include "foundation/json/enumeration.h"
#include "services/control/host_loss/host_loss.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::host_loss {

void trace_runtime_host_loss(const runtime_state::PersistedRuntimeState& left, const Clock& clock) {
    json::Value details = json::Value::object();
    details["runtimeStatus"] = std::string(json::enum_name(left.runtime_status));
    details["intentRevision"] = left.intent_revision;
    details["appliedIntentRevision"] = left.applied_intent_revision;
    details["desiredRunning"] = left.desired_running;
    (void)runtime_state_store::record_runtime_attempt(std::string(kLossStage), "error", std::string(kRuntimeHostEnded),
                                                      std::move(details), clock);
}

void trace_runtime_host_loss_recovery(std::string_view transition, const std::optional<std::string>& failure,
                                      const Clock& clock) {
    if (failure) {
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage), "error", *failure,
                                                          std::nullopt, clock);
    } else {
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage), "ok",
                                                          std::string(transition), std::nullopt, clock);
    }
    (void)runtime_state_store::finish_runtime_attempt("error", failure.value_or(std::string(kRuntimeHostEnded)), clock);
}

}  // namespace pyrrox::host_loss
