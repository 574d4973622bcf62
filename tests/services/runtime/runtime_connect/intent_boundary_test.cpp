// The intent and the sealed node are the user's files: every shape the GUI
// never writes is refused before anything acts on it.
#include "services/runtime/runtime_connect/intent_boundary.h"

#include <gtest/gtest.h>

namespace pyrrox::runtime_connect {
namespace {

using runtime_state::ProgramPolicyTarget;
using runtime_state::ProxyNode;
using runtime_state::RuntimeIntentV2;

const std::string kPolicyRef = "3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b";
const std::string kHash(64, 'a');

ProxyNode sealed_node() {
    ProxyNode n;
    n.id = "node-1";
    n.name = "Frankfurt 1";
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:443?security=tls";
    return n;
}

RuntimeIntentV2 staged_intent() {
    RuntimeIntentV2 intent;
    intent.revision = 4;
    intent.desired_running = true;
    intent.active_node_id = "node-1";
    intent.updated_at = "2026-12-17T10:00:00.123+00:00";
    intent.program_policy_target = ProgramPolicyTarget{};
    intent.program_policy_target->policy_ref = kPolicyRef;
    intent.program_policy_target->policy_hash = kHash;
    intent.program_policy_target->payload_hash = kHash;
    intent.program_policy_target->operation_id = "op-" + std::string(42, '7');  // 45 bytes
    return intent;
}

struct Case {
    const char* name;
    void (*change)(RuntimeIntentV2&, ProxyNode&);
    const char* refusal;  // nullptr: accepted
};

TEST(IntentBoundary, RefusesEveryShapeTheGuiNeverWrites) {
    const Case cases[] = {
        {"valid", [](RuntimeIntentV2&, ProxyNode&) {}, nullptr},
        {"valid without a policy target", [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target.reset(); },
         nullptr},
        {"IPv6 link host", [](RuntimeIntentV2&, ProxyNode& n) { n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@[2001:db8::1]:443"; },
         nullptr},
        {"256-byte ids and name",
         [](RuntimeIntentV2& i, ProxyNode& n) {
             n.id = std::string(256, 'n');
             n.name = std::string(256, 'm');
             i.active_node_id = n.id;
         },
         nullptr},
        {"braced policyRef",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->policy_ref = "{" + kPolicyRef + "}"; },
         "programPolicyTarget.policyRef: must be the lower-case hyphenated 36-character UUID form"},
        {"URN policyRef",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->policy_ref = "urn:uuid:" + kPolicyRef; },
         "programPolicyTarget.policyRef: must be the lower-case hyphenated 36-character UUID form"},
        {"upper-case policyRef",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->policy_ref = "3F2A9C1E-7B4D-4E8A-9F10-2C3D4E5F6A7B"; },
         "programPolicyTarget.policyRef: must be the lower-case hyphenated 36-character UUID form"},
        {"climbing policyRef",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->policy_ref = "..\\..\\Windows\\system32\\evil"; },
         "programPolicyTarget.policyRef: must be the lower-case hyphenated 36-character UUID form"},
        {"upper-case policyHash",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->policy_hash = std::string(64, 'A'); },
         "programPolicyTarget.policyHash: must be 64 lower-case hexadecimal digits"},
        {"short payloadHash",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->payload_hash = std::string(63, 'b'); },
         "programPolicyTarget.payloadHash: must be 64 lower-case hexadecimal digits"},
        {"46-byte operationId",
         [](RuntimeIntentV2& i, ProxyNode&) { i.program_policy_target->operation_id = std::string(46, 'o'); },
         "programPolicyTarget.operationId: must be at most 45 bytes"},
        {"65-byte updatedAt", [](RuntimeIntentV2& i, ProxyNode&) { i.updated_at = std::string(65, '2'); },
         "updatedAt: must be at most 64 bytes"},
        {"no activeNodeId", [](RuntimeIntentV2& i, ProxyNode&) { i.active_node_id.reset(); }, "activeNodeId: missing"},
        {"empty activeNodeId", [](RuntimeIntentV2& i, ProxyNode&) { i.active_node_id = ""; },
         "activeNodeId: must be 1 to 256 bytes"},
        {"control character in activeNodeId", [](RuntimeIntentV2& i, ProxyNode&) { i.active_node_id = "node\n1"; },
         "activeNodeId: contains a control character"},
        {"300-byte node id", [](RuntimeIntentV2&, ProxyNode& n) { n.id = std::string(300, 'n'); },
         "node.id: must be at most 256 bytes"},
        {"300-byte node id named by the intent",
         [](RuntimeIntentV2& i, ProxyNode& n) {
             n.id = std::string(300, 'n');
             i.active_node_id = n.id;
         },
         "activeNodeId: must be 1 to 256 bytes"},
        {"control character in the node name", [](RuntimeIntentV2&, ProxyNode& n) { n.name = "Frankfurt\x1b[2J"; },
         "node.name: contains a control character"},
        {"C1 control character in the node name", [](RuntimeIntentV2&, ProxyNode& n) { n.name = "Frankfurt\xc2\x85"; },
         "node.name: contains a control character"},
        {"node without a link", [](RuntimeIntentV2&, ProxyNode& n) { n.url.reset(); },
         "node: invalid node URL: missing URL"},
        {"sealed node of another id", [](RuntimeIntentV2&, ProxyNode& n) { n.id = "node-2"; },
         "activeNodeId: does not match the sealed node's id"},
    };
    for (const Case& c : cases) {
        RuntimeIntentV2 intent = staged_intent();
        ProxyNode node = sealed_node();
        c.change(intent, node);
        auto checked = check_runtime_intent_boundary(intent, node);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error());
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), std::string("runtime intent refused: ") + c.refusal) << c.name;
        }
    }
}

}  // namespace
}  // namespace pyrrox::runtime_connect
