#include "services/runtime/runtime_connect/intent_boundary.h"

#include <string>

#include "foundation/program_path.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "vocabulary/uuid.h"

namespace pyrrox::runtime_connect {

namespace {

Error refused(std::string_view field, std::string_view reason) {
    std::string text(kIntentRefusedPrefix);
    text.append(field).append(": ").append(reason);
    return fail(std::move(text));
}

// A node's id or name (and the intent's copy of the id): bounded, no control character.
Result<void> check_node_text(std::string_view field, std::string_view text, std::size_t min_bytes) {
    if (text.size() < min_bytes || text.size() > kMaxNodeTextBytes) {
        return refused(field, min_bytes > 0 ? "must be 1 to 256 bytes" : "must be at most 256 bytes");
    }
    if (has_control_character(text)) return refused(field, "contains a control character");
    return success();
}

bool is_canonical_uuid_text(std::string_view text) {
    auto parsed = uuid::parse_uuid(text);
    return parsed && uuid::to_canonical_text(*parsed) == text;
}

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

Result<void> check_runtime_intent_boundary(const runtime_state::RuntimeIntentV2& intent,
                                           const runtime_state::ProxyNode& node) {
    if (!intent.active_node_id) return refused("activeNodeId", "missing");
    if (auto r = check_node_text("activeNodeId", *intent.active_node_id, 1); !r) return r;

    if (const auto& target = intent.program_policy_target) {
        if (!is_canonical_uuid_text(target->policy_ref)) {
            return refused("programPolicyTarget.policyRef", "must be the lower-case hyphenated 36-character UUID form");
        }
        if (!is_lower_hex_digest(target->policy_hash)) {
            return refused("programPolicyTarget.policyHash", "must be 64 lower-case hexadecimal digits");
        }
        if (!is_lower_hex_digest(target->payload_hash)) {
            return refused("programPolicyTarget.payloadHash", "must be 64 lower-case hexadecimal digits");
        }
        if (target->operation_id.size() > kMaxOperationIdBytes) {
            return refused("programPolicyTarget.operationId", "must be at most 45 bytes");
        }
    }
    if (intent.updated_at.size() > kMaxIntentUpdatedAtBytes) return refused("updatedAt", "must be at most 64 bytes");

    if (auto r = check_node_text("node.id", node.id, 0); !r) return r;
    if (auto r = check_node_text("node.name", node.name, 0); !r) return r;
    if (auto endpoint = vless::parse_node_endpoint(node); !endpoint) return refused("node", endpoint.error());

    if (node.id != *intent.active_node_id) return refused("activeNodeId", "does not match the sealed node's id");
    return success();
}

}  // namespace pyrrox::runtime_connect
