#include "services/recovery/recovery_records/final_proof.h"

#include <cstdio>

namespace pyrrox::recovery_records {

const json::RecordSchema<FinalRecoveryProof>& FinalRecoveryProof::schema() {
    using S = FinalRecoveryProof;
    using json::field;
    namespace kind = json::kind;
    using Flag = kind::Optional<kind::Bool>;
    constexpr auto R = json::Absence::Required;
    constexpr auto A = json::Absence::Absent;
    static const auto& s = *new json::RecordSchema<S>("FinalRecoveryProof", {
        field<&S::captured_at, kind::Text>("capturedAt", R),
        field<&S::runtime_resources_clear, Flag>("runtimeResourcesClear", A),
        field<&S::all_ports_clear, Flag>("allPortsClear", A),
        field<&S::tun_readback_safe, Flag>("tunReadbackSafe", A),
        field<&S::physical_baseline_safe, Flag>("physicalBaselineSafe", A),
        field<&S::route_receipts_clear, Flag>("routeReceiptsClear", A),
        field<&S::wfp_clear, Flag>("wfpClear", A),
        field<&S::system_proxy_clear, Flag>("systemProxyClear", A),
        field<&S::proxy_lease_clear, Flag>("proxyLeaseClear", A),
        field<&S::proxy_cleanup_verified, kind::Bool>("proxyCleanupVerified", R),
        field<&S::host_quiescent, Flag>("hostQuiescent", A),
        field<&S::intent_unchanged, Flag>("intentUnchanged", A),
        field<&S::observation_errors, kind::TextList>("observationErrors", R),
    });
    return s;
}

namespace {

// The ten checks in declaration order, with their debug names.
struct Check {
    const char* name;
    std::optional<bool> FinalRecoveryProof::*flag;
};
constexpr std::array<Check, 8> kChecksBeforeProxy{{
    {"runtime_resources_clear", &FinalRecoveryProof::runtime_resources_clear},
    {"all_ports_clear", &FinalRecoveryProof::all_ports_clear},
    {"tun_readback_safe", &FinalRecoveryProof::tun_readback_safe},
    {"physical_baseline_safe", &FinalRecoveryProof::physical_baseline_safe},
    {"route_receipts_clear", &FinalRecoveryProof::route_receipts_clear},
    {"wfp_clear", &FinalRecoveryProof::wfp_clear},
    {"system_proxy_clear", &FinalRecoveryProof::system_proxy_clear},
    {"proxy_lease_clear", &FinalRecoveryProof::proxy_lease_clear},
}};
constexpr std::array<Check, 2> kChecksAfterProxy{{
    {"host_quiescent", &FinalRecoveryProof::host_quiescent},
    {"intent_unchanged", &FinalRecoveryProof::intent_unchanged},
}};

std::string debug_flag(const std::optional<bool>& flag) {
    if (!flag) return "None";
    return *flag ? "Some(true)" : "Some(false)";
}

}  // namespace

bool FinalRecoveryProof::is_complete() const {
    if (!observation_errors.empty() || !proxy_cleanup_verified) return false;
    for (const auto& c : kChecksBeforeProxy) {
        if (this->*c.flag != true) return false;
    }
    for (const auto& c : kChecksAfterProxy) {
        if (this->*c.flag != true) return false;
    }
    return true;
}

std::string FinalRecoveryProof::debug() const {
    std::string out = "FinalRecoveryProof { captured_at: " + debug_quoted(captured_at);
    for (const auto& c : kChecksBeforeProxy) out += std::string(", ") + c.name + ": " + debug_flag(this->*c.flag);
    out += std::string(", proxy_cleanup_verified: ") + (proxy_cleanup_verified ? "true" : "false");
    for (const auto& c : kChecksAfterProxy) out += std::string(", ") + c.name + ": " + debug_flag(this->*c.flag);
    out += ", observation_errors: [";
    for (std::size_t i = 0; i < observation_errors.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(observation_errors[i]);
    }
    return out + "] }";
}

Result<json::Value> FinalRecoveryProof::to_value(const std::optional<FinalRecoveryProof>& proof) {
    if (!proof) return json::Value(nullptr);
    return proof->RecordForms<FinalRecoveryProof>::to_value();
}

Result<std::optional<FinalRecoveryProof>> FinalRecoveryProof::deserialize(std::string_view text) {
    return deserialize_optional(text);
}

RecoveryWarning set_aside_warning(kernel_launch::SetAsideNote note) {
    RecoveryWarning warning;
    warning.stage = note.step;
    warning.detail = std::move(note.text);
    warning.resolution = std::string(note.moved ? kUnusableFileSetAside : kUnusableFileKept);
    return warning;
}

const json::RecordSchema<RecoveryWarning>& RecoveryWarning::schema() {
    using S = RecoveryWarning;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("RecoveryWarning", {
        field<&S::stage, kind::Enum<RecoveryWarningStage>>("stage", R),
        field<&S::detail, kind::Text>("detail", R),
        field<&S::resolution, kind::Text>("resolution", R),
    });
    return s;
}

}  // namespace pyrrox::recovery_records
