/*
 * Lays down the JSON tables of a program policy target and of the receipt that embeds one, and
 * offers a helper that writes a single receipt field into a larger object. The receipt's table
 * also settles the keys of launch.json, whose text is the record's pretty form plus a line feed.
 */
#include "runtime_state/program_policy.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

// None of the five fields has a fallback, and the receipt nests this record, so a target without
// operationId makes the read of the whole receipt fail.
const json::RecordSchema<ProgramPolicyTarget>& ProgramPolicyTarget::schema() {
    using S = ProgramPolicyTarget;
    static const auto& s = *new json::RecordSchema<S>("ProgramPolicyTarget", {
        field<&S::policy_ref, kind::Text>("policyRef", Absence::Required),
        field<&S::policy_hash, kind::Text>("policyHash", Absence::Required),
        field<&S::payload_hash, kind::Text>("payloadHash", Absence::Required),
        field<&S::source_saved_revision, kind::U64>("sourceSavedRevision", Absence::Required),
        field<&S::operation_id, kind::Text>("operationId", Absence::Required),
    });
    return s;
}

// The last three fields may be missing: such a receipt reads as not enabled, with 0 rules and the
// unmatched action Direct, the same as one that states these values.
const json::RecordSchema<ProgramPolicyReceipt>& ProgramPolicyReceipt::schema() {
    using S = ProgramPolicyReceipt;
    static const auto& s = *new json::RecordSchema<S>("ProgramPolicyReceipt", {
        field<&S::target, kind::Record<ProgramPolicyTarget>>("target", Absence::Required),
        field<&S::intent_revision, kind::U64>("intentRevision", Absence::Required),
        field<&S::core_pid, kind::U32>("corePid", Absence::Required),
        field<&S::core_creation_time, kind::Text>("coreCreationTime", Absence::Required),
        field<&S::core_image_hash, kind::Text>("coreImageHash", Absence::Required),
        field<&S::core_binary_hash, kind::Text>("coreBinaryHash", Absence::Required),
        field<&S::launch_config_digest, kind::Text>("launchConfigDigest", Absence::Required),
        field<&S::loaded_at, kind::Text>("loadedAt", Absence::Required),
        field<&S::evidence_kind, kind::Text>("evidenceKind", Absence::Required),
        field<&S::enabled, kind::Bool>("enabled", Absence::Default),
        field<&S::enabled_rule_count, kind::Usize>("enabledRuleCount", Absence::Default),  // a count: failures name usize
        field<&S::unmatched_action, kind::Enum<ProgramRuleAction>>("unmatchedAction", Absence::Default),
    });
    return s;
}

// Writes the action by its name, "direct" for a default receipt, and touches no other member of
// the object.
void serialize_unmatched_action_field(json::Value& object, const ProgramPolicyReceipt& receipt) {
    object["unmatchedAction"] = std::string(json::enum_name(receipt.unmatched_action));
}

}  // namespace pyrrox::runtime_state
