/*
 * Decides whether a diagnostic run may go ahead on the node it was asked to diagnose. One function
 * picks the record of the active node, from the catalogue or from a loader that reads the sealed
 * store. The other tests the requested name against the catalogue and the active id, and returns a
 * failure with a message, details and code, or nothing when the target may be used. Neither
 * changes the selection or keeps state between calls.
 */
#include "services/diagnostics/one_click/target_check.h"

#include "services/common/vless_parser/node_endpoint.h"
#include "services/state/sealed_store/sealed_record.h"
#include "vocabulary/text.h"

namespace pyrrox::one_click {

using runtime_state::ProxyNode;

// The loader runs only when there is no catalogue copy and an active id is known, so the sealed
// store is not read needlessly.
std::optional<ProxyNode> select_active_node_context(std::optional<ProxyNode> catalogue_copy,
                                                    const std::optional<std::string>& active_node_id,
                                                    const ActiveContextLoader& load_context) {
    // The copy's id is not compared here, so the caller must pass the active node's own copy.
    if (catalogue_copy) return catalogue_copy;
    if (!active_node_id) return std::nullopt;
    auto loaded = load_context();
    if (!loaded || loaded->id != *active_node_id) return std::nullopt;
    return loaded;
}

// Nothing is read until the loader is called, and each call reads the store again.
ActiveContextLoader sealed_active_node_context() {
    return []() -> std::optional<ProxyNode> {
        auto loaded = sealed_store::load_active_node_context();
        if (!loaded) return std::nullopt;
        return std::move(loaded).value();
    };
}

std::optional<TargetCheckFailure> validate_diagnostic_target(const std::vector<ProxyNode>& catalogue,
                                                             const std::optional<std::string>& active_node_id,
                                                             std::string_view target_node_name) {
    const std::string name(text::trim(target_node_name));
    if (name.empty()) {
        // The details keep the name as it was given, so a name of blanks only can be told from an
        // empty one.
        return TargetCheckFailure{"诊断目标节点名称为空",
                                  json::Value{{"targetNodeName", std::string(target_node_name)}, {"matchCount", 0}},
                                  "target-name-empty"};
    }
    std::vector<const ProxyNode*> matches;
    for (const auto& node : catalogue) {
        // The scan does not stop at the first hit, because a second node of the same name must be
        // noticed. Two of five nodes sharing the name give matchCount 2 and availableNodeCount 5.
        // The pointers refer into the catalogue, which must not change while they are used.
        if (node.name == name) matches.push_back(&node);
    }
    if (matches.size() != 1) {
        json::Value details{{"targetNodeName", name},
                            {"matchCount", matches.size()},
                            {"availableNodeCount", catalogue.size()}};
        if (matches.empty()) {
            return TargetCheckFailure{"未找到名称为“" + name + "”的唯一诊断节点", std::move(details),
                                      "target-not-found"};
        }
        return TargetCheckFailure{"诊断节点名称“" + name + "”不唯一", std::move(details), "target-name-not-unique"};
    }
    const ProxyNode& node = *matches.front();
    if (!node.valid) {
        json::Value reason = node.invalid_reason ? json::Value(*node.invalid_reason) : json::Value(nullptr);
        return TargetCheckFailure{
            "诊断目标节点被节点列表标记为无效",
            json::Value{{"targetNodeName", node.name}, {"targetNodeId", node.id}, {"valid", false}, {"invalidReason", reason}},
            "target-invalid"};
    }
    if (auto endpoint = vless::parse_node_endpoint(node); !endpoint) {
        return TargetCheckFailure{
            "诊断目标节点未通过运行时校验：" + endpoint.error(),
            json::Value{{"targetNodeName", node.name}, {"targetNodeId", node.id}, {"validationError", endpoint.error()}},
            "target-runtime-validation-failed"};
    }
    // Identity is decided by id, not by name. With no active node at all the check fails too, and
    // activeNodeId is reported as null.
    if (!active_node_id || *active_node_id != node.id) {
        json::Value active = active_node_id ? json::Value(*active_node_id) : json::Value(nullptr);
        return TargetCheckFailure{"诊断目标节点不是当前活动节点；诊断不会替换当前节点",
                                  json::Value{{"targetNodeName", node.name},
                                              {"targetNodeId", node.id},
                                              {"activeNodeId", active},
                                              {"selectionMustBePreparedBeforeRun", true}},
                                  "target-not-active"};
    }
    return std::nullopt;
}

}  // namespace pyrrox::one_click
