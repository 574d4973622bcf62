// What one read-back at the end of a recovery saw, check by check, and the
// clean-up warnings such a read-back showed resolved. A check whose
// observation failed or was not made stays undetermined: it is neither a pass
// nor a failure, and it keeps the proof incomplete.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/startup_cleanup_step.h"
#include "vocabulary/result.h"
#include "vocabulary/text.h"

namespace pyrrox::json {
// The warning's stage is the clean-up step that reported it.
template <>
struct EnumInfo<kernel_launch::StartupCleanupStep> {
    static constexpr std::array<std::string_view, 6> names{"initialHealth", "portsRelease", "systemProxyClear",
                                                           "coreExit",      "routeCleanup", "tunCleanup"};
};
}  // namespace pyrrox::json

namespace pyrrox::recovery_records {

using RecoveryWarningStage = kernel_launch::StartupCleanupStep;

struct FinalRecoveryProof : json::RecordForms<FinalRecoveryProof> {
    std::string captured_at;  // RFC 3339, when the read-back began
    std::optional<bool> runtime_resources_clear;
    std::optional<bool> all_ports_clear;
    std::optional<bool> tun_readback_safe;
    std::optional<bool> physical_baseline_safe;
    std::optional<bool> route_receipts_clear;
    std::optional<bool> wfp_clear;
    std::optional<bool> system_proxy_clear;
    std::optional<bool> proxy_lease_clear;
    bool proxy_cleanup_verified = false;
    std::optional<bool> host_quiescent;
    std::optional<bool> intent_unchanged;
    std::vector<std::string> observation_errors;  // "final-readback/<stage>: <error>"

    bool operator==(const FinalRecoveryProof&) const = default;
    static const json::RecordSchema<FinalRecoveryProof>& schema();

    // No observation error, the proxy clean-up verified and every check true.
    bool is_complete() const;
    // "FinalRecoveryProof { captured_at: \"...\", runtime_resources_clear: Some(true), ... }"
    std::string debug() const;

    // null for no proof.
    static Result<json::Value> to_value(const std::optional<FinalRecoveryProof>& proof);
    // null reads as no proof.
    static Result<std::optional<FinalRecoveryProof>> deserialize(std::string_view text);
};

inline constexpr std::string_view kResolvedByFinalReadback = "same-transaction-final-readback-verified";
// The resolution of a name of the client's own that its readers refuse, set
// aside beside itself, or named where it could not be.
inline constexpr std::string_view kUnusableFileSetAside = "unusable-file-set-aside";
inline constexpr std::string_view kUnusableFileKept = "unusable-file-not-set-aside";
// A route journal record naming what is not the program's: left in place and set aside from the journal.
inline constexpr std::string_view kRouteRecordSetAside = "route-journal-record-set-aside";

struct RecoveryWarning : json::RecordForms<RecoveryWarning> {
    RecoveryWarningStage stage = RecoveryWarningStage::HealthObservation;
    std::string detail;
    std::string resolution;

    bool operator==(const RecoveryWarning&) const = default;
    static const json::RecordSchema<RecoveryWarning>& schema();
    // deserialize_list and to_value_list: the record forms' list reader and writer.
};

// The warning that names a name of the client's own the clean-up set aside
// (or could not): the answer, report or trace of the act that did it.
RecoveryWarning set_aside_warning(kernel_launch::SetAsideNote note);

using text::debug_quoted;

}  // namespace pyrrox::recovery_records
