// The outcome of one network recovery action as the front end, the process
// mode and the diagnostic command line report it: what ran, the route journal
// and route clear, the own filter objects still seen, the runtime state it
// ended with, the warnings the final read-back resolved and, after a completed
// repair or clear, the verification object. It is never read back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/persisted_state.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/network/system_route/route_rows.h"
#include "vocabulary/result.h"

namespace pyrrox::json {
template <>
struct EnumInfo<network_recovery::NetworkRecoveryAction> {
    static constexpr std::array<std::string_view, 3> names{"status", "repair", "clear"};
};
}  // namespace pyrrox::json

namespace pyrrox::recovery_records {

using network_recovery::NetworkRecoveryAction;
using WfpPolicyObservation = kill_switch_cleanup::WfpPolicyPresence;

// The runtime state an action ended with; the status under its capitalised
// debug name ("Off"), unlike the lower-case status of the state files.
struct RecoveryRuntimeSummary {
    bool desired_running = false;
    std::uint64_t intent_revision = 0;
    std::uint64_t applied_intent_revision = 0;
    runtime_state::RuntimeStatus runtime_status = runtime_state::RuntimeStatus::Off;
    bool session_active = false;
    bool routes_applied = false;
    bool wfp_enabled = false;

    bool operator==(const RecoveryRuntimeSummary&) const = default;
    static const json::RecordSchema<RecoveryRuntimeSummary>& schema();
    static RecoveryRuntimeSummary of(const runtime_state::PersistedRuntimeState& state);
};

struct RecoveryRoutes {
    bool journal_present = false;
    bool clear_attempted = false;  // exactly when a route clear result is given
    std::optional<system_route::RouteClearResult> result;

    static const json::RecordSchema<RecoveryRoutes>& schema();
};

struct NetworkRecoveryResult {
    NetworkRecoveryAction action = NetworkRecoveryAction::Status;
    bool success = false;
    RecoveryRoutes routes;
    WfpPolicyObservation wfp;
    RecoveryRuntimeSummary runtime;
    std::string message;
    std::vector<recovery_records::RecoveryWarning> warnings;
    std::optional<json::Value> verification;  // an object; its key is left out when absent

    // Compact, the keys in declaration order; "wfp" and "verification" list
    // their keys sorted at every level.
    Result<std::string> serialize() const;
    // The whole result as a value: sorted keys at every level.
    Result<json::Value> to_value() const;
};

// The route journal's presence is read now; no warnings, no verification.
NetworkRecoveryResult build_network_recovery_result(NetworkRecoveryAction action, bool success,
                                                    std::optional<system_route::RouteClearResult> routes,
                                                    WfpPolicyObservation wfp,
                                                    const runtime_state::PersistedRuntimeState& state,
                                                    std::string message);
// The same, unsuccessful: the outcomes that stop with a route result.
NetworkRecoveryResult build_failed_network_recovery_result(NetworkRecoveryAction action,
                                                           std::optional<system_route::RouteClearResult> routes,
                                                           WfpPolicyObservation wfp,
                                                           const runtime_state::PersistedRuntimeState& state,
                                                           std::string message);

}  // namespace pyrrox::recovery_records
