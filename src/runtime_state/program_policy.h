// The program-routing policy a connection loads, and the receipt proving that
// a kernel instance loaded it (also the whole of launch.json).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/record.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::runtime_state {

struct ProgramPolicyTarget : json::RecordForms<ProgramPolicyTarget> {
    std::string policy_ref;
    std::string policy_hash;
    std::string payload_hash;
    std::uint64_t source_saved_revision = 0;
    std::string operation_id;

    bool operator==(const ProgramPolicyTarget&) const = default;
    static const json::RecordSchema<ProgramPolicyTarget>& schema();
};

struct ProgramPolicyReceipt : json::RecordForms<ProgramPolicyReceipt> {
    ProgramPolicyTarget target;
    std::uint64_t intent_revision = 0;
    std::uint32_t core_pid = 0;
    std::string core_creation_time;  // the Windows file-time count, as decimal text
    std::string core_image_hash;
    std::string core_binary_hash;
    std::string launch_config_digest;
    std::string loaded_at;
    std::string evidence_kind;
    bool enabled = false;
    std::uint64_t enabled_rule_count = 0;
    ProgramRuleAction unmatched_action = ProgramRuleAction::Direct;

    bool operator==(const ProgramPolicyReceipt&) const = default;
    static const json::RecordSchema<ProgramPolicyReceipt>& schema();

    // The bytes of launch.json: the file layout and one line feed.
    std::string to_launch_file_text() const { return serialize_pretty() + "\n"; }
};

// Adds the receipt's "unmatchedAction" ("proxy", "direct" or "reject") to an
// object value under construction, for dumps that show only that field.
void serialize_unmatched_action_field(json::Value& object, const ProgramPolicyReceipt& receipt);

}  // namespace pyrrox::runtime_state
