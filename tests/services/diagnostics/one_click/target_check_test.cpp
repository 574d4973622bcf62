#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/target_check.h"

namespace pyrrox::one_click {
namespace target_check_test {

using json::Value;
using runtime_state::ProxyNode;

ProxyNode node(std::string id, std::string name, bool valid = true,
               std::string url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@node.example:443") {
    ProxyNode n;
    n.id = std::move(id);
    n.name = std::move(name);
    n.valid = valid;
    n.url = std::move(url);
    return n;
}

struct Case {
    const char* what;
    std::vector<ProxyNode> catalogue;
    std::optional<std::string> active;
    std::string target;
    std::string code;  // "" when the target passes
    std::string message;
    Value details;
};

TEST(DiagnosticTargetCheckTest, TheFirstFailureInOrderWithItsMessageAndDetails) {
    const std::vector<ProxyNode> two = {node("a", "Tokyo"), node("b", " Osaka")};
    ProxyNode bad_endpoint = node("c", "Seoul", true, "http://not-a-share-link");
    const std::vector<Case> cases = {
        {"blank name", two, "a", " \t\u3000", "target-name-empty", "诊断目标节点名称为空",
         Value{{"matchCount", 0}, {"targetNodeName", " \t\u3000"}}},
        {"no such name, case differs", two, "a", "tokyo", "target-not-found", "未找到名称为“tokyo”的唯一诊断节点",
         Value{{"availableNodeCount", 2}, {"matchCount", 0}, {"targetNodeName", "tokyo"}}},
        {"stored names are not trimmed", two, "b", "Osaka", "target-not-found", "未找到名称为“Osaka”的唯一诊断节点",
         Value{{"availableNodeCount", 2}, {"matchCount", 0}, {"targetNodeName", "Osaka"}}},
        {"empty catalogue", {}, std::nullopt, "Tokyo", "target-not-found", "未找到名称为“Tokyo”的唯一诊断节点",
         Value{{"availableNodeCount", 0}, {"matchCount", 0}, {"targetNodeName", "Tokyo"}}},
        {"two alike, one invalid", {node("a", "Tokyo"), node("x", "Tokyo", false)}, "a", "Tokyo",
         "target-name-not-unique", "诊断节点名称“Tokyo”不唯一",
         Value{{"availableNodeCount", 2}, {"matchCount", 2}, {"targetNodeName", "Tokyo"}}},
        {"invalid and active", {node("a", "Tokyo", false)}, "a", "Tokyo", "target-invalid",
         "诊断目标节点被节点列表标记为无效",
         Value{{"invalidReason", nullptr}, {"targetNodeId", "a"}, {"targetNodeName", "Tokyo"}, {"valid", false}}},
        {"endpoint does not parse, active", {bad_endpoint}, "c", "Seoul", "target-runtime-validation-failed", "", {}},
        {"no active node", two, std::nullopt, " Tokyo ", "target-not-active",
         "诊断目标节点不是当前活动节点；诊断不会替换当前节点",
         Value{{"activeNodeId", nullptr},
               {"selectionMustBePreparedBeforeRun", true},
               {"targetNodeId", "a"},
               {"targetNodeName", "Tokyo"}}},
        {"another node is active", two, "b", "Tokyo", "target-not-active",
         "诊断目标节点不是当前活动节点；诊断不会替换当前节点",
         Value{{"activeNodeId", "b"},
               {"selectionMustBePreparedBeforeRun", true},
               {"targetNodeId", "a"},
               {"targetNodeName", "Tokyo"}}},
        {"passes, trimmed", two, "a", "\u00a0Tokyo\n", "", "", {}},
    };
    for (const auto& c : cases) {
        auto failure = validate_diagnostic_target(c.catalogue, c.active, c.target);
        if (c.code.empty()) {
            EXPECT_FALSE(failure) << c.what << ": " << failure->code;
            continue;
        }
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->code, c.code) << c.what;
        if (c.code == "target-runtime-validation-failed") {
            const std::string parser = failure->details["validationError"].get<std::string>();
            EXPECT_EQ(parser.rfind("invalid node URL: ", 0), 0u) << parser;
            EXPECT_EQ(failure->message, "诊断目标节点未通过运行时校验：" + parser);
            EXPECT_EQ(failure->details, (Value{{"targetNodeId", "c"}, {"targetNodeName", "Seoul"}, {"validationError", parser}}));
            continue;
        }
        EXPECT_EQ(failure->message, c.message) << c.what;
        EXPECT_EQ(failure->details, c.details) << c.what;
    }
}

TEST(DiagnosticTargetCheckTest, TheContextIsTheCatalogueCopyElseTheSealedOneOfTheSameId) {
    int loads = 0;
    auto loader = [&loads](std::optional<ProxyNode> stored) {
        return [&loads, stored]() {
            ++loads;
            return stored;
        };
    };
    EXPECT_EQ(select_active_node_context(node("a", "Tokyo"), "a", loader(node("a", "Sealed")))->name, "Tokyo");
    EXPECT_FALSE(select_active_node_context(std::nullopt, std::nullopt, loader(node("a", "Sealed"))));
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(select_active_node_context(std::nullopt, "a", loader(node("a", "Sealed")))->name, "Sealed");
    EXPECT_FALSE(select_active_node_context(std::nullopt, "a", loader(node("A", "Sealed"))));
    EXPECT_FALSE(select_active_node_context(std::nullopt, "a", loader(std::nullopt)));
    EXPECT_EQ(loads, 3);
}

}  // namespace target_check_test
}  // namespace pyrrox::one_click
