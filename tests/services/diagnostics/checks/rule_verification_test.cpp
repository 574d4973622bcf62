// The rule verification section over (runtime snapshot, configuration
// summary) pairs: for each row the names of the checks in order, and of the
// check the row is about its status, message and `source`. The flag beats the
// preview; the preview's rule forms; the completeness of routing evidence;
// the program-routing gate and its outcome rows.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/rule_verification_section.h"
#include "services/kernel/routing_rules/rule_strings.h"

namespace pyrrox::diagnostic_checks {
namespace rule_verification_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

json::Value parsed(const std::string& text) { return json::Value::parse(text); }

// The form is pasted into JSON text without escaping, so it must hold no quotes or backslashes.
std::string api_rule(const std::string& form) {
    return R"({"outboundTag": "direct", "domain": [")" + form + R"("]})";
}

// Fully verified program routing on the runtime side, `confirmedEnabled`
// false and `cleanupPending` false; rows drop or change one key.
json::Value verified_runtime(const std::string& change_key = "", const json::Value& change = nullptr,
                             bool drop = false) {
    // Paired values agree: intent revision 7 on both levels, saved revisions 3 and 3, mode
    // revisions 2 and 2, desired and confirmed both off. A row that changes one half of a pair
    // therefore also introduces a mismatch.
    json::Value runtime = parsed(R"({"proxyType": "tun", "proxyMode": "rule", "sessionActive": true,
      "intentRevision": 7, "programRouting": {"status": "confirmed", "intentRevision": 7, "contentReady": true,
      "partial": false, "acceptedSavedRevision": 3, "lastWholeSavedRevision": 3, "desiredEnabled": false,
      "confirmedEnabled": false, "modeRevision": 2, "confirmedModeRevision": 2, "cleanupPending": false}})");
    // An empty key returns the base as it is. With drop the key is erased and change is ignored;
    // without it a null change is written as a null, which is not the same as a missing key. Just
    // the programRouting object is reachable, so a row about sessionActive edits the result
    // itself.
    if (!change_key.empty()) {
        if (drop) runtime["programRouting"].erase(change_key);
        else runtime["programRouting"][change_key] = change;
    }
    return runtime;
}

// The configuration half of the proof. Confirmed runtime state without it ends Limited, and so
// does this structure without an active session, so a Pass needs both.
const char* kPreinstalled = R"({"status": "ok", "routing": {"programRouting": {"preinstalled": true}}})";

struct Row {
    const char* name;
    json::Value runtime;
    // Kept as text and parsed in the test; the text null stands for a run without a summary.
    std::string summary;
    std::vector<std::string> checks;  // the names, in order
    std::string check;                // the check the row is about
    DiagnosticStatus status;
    std::string message;
    // nullopt means the row does not look at source, not that source has to be absent.
    std::optional<std::string> source;
};

std::vector<Row> rows() {
    const json::Value global = parsed(R"({"proxyType": "proxy", "proxyMode": "global"})");
    const json::Value smart = parsed(R"({"proxyType": "proxy", "proxyMode": "rule"})");
    // The first two checks appear in all three lists. After them comes one check in global mode,
    // two in smart mode, and with an open program-routing gate one that takes the place of the
    // smart pair.
    const std::vector<std::string> global_checks{"control-plane-direct-rule", "proxy-fallback-rule",
                                                 "global-mode-rule-policy"};
    const std::vector<std::string> smart_checks{"control-plane-direct-rule", "proxy-fallback-rule",
                                                "smart-cn-direct-rules", "smart-oversea-proxy-rules"};
    // In the rows under TUN and rule mode a single sign opens the gate: a launch mode,
    // findProcess, referenced or defined rule sets in the configuration, or a confirmed status at
    // runtime. A pending status with preinstalled false opens nothing, and the smart checks
    // remain. An open gate proves little by itself: without preinstalled true those rows stay
    // Limited.
    const std::vector<std::string> program_checks{"control-plane-direct-rule", "proxy-fallback-rule",
                                                  "program-routing-policy"};
    // Taken from the routing code, so the preview rules built here name the host in use there and
    // need no edit if it changes.
    const std::string host = routing_rules::service_api_host();
    std::string upper_host = host;
    for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* not_found = "Control-plane API direct rule was not found in the Kernel routing summary";
    // A rule that is not seen in the preview counts as missing only with complete evidence. With
    // status ok, ruleCount 1 beside one preview rule is complete and fails; ruleCount 2 beside one
    // rule is not, so the result is Limited. 12.0 is no integer count and is treated as absent,
    // again Limited. A flag of false needs no such proof: it fails even without status ok.
    const char* fallback_limited = "Kernel routing evidence is incomplete; proxy fallback cannot be verified";
    const char* fallback_missing = "Final selected-proxy fallback rule is missing from the Kernel routing summary";
    const char* fallback_present = "Final selected-proxy fallback rule is present";
    // Expected when the structure is preinstalled and the session is active, but something is
    // unsettled. A missing cleanupPending or partial counts as unknown and not as false, so
    // dropping a key costs the Pass just as an error text does.
    const char* structure_pending = "已预置软件分流结构；规则内容、开关模式或同步收尾仍待确认";
    auto tun_with = [&](const std::string& key, const json::Value& value, bool drop = false) {
        return verified_runtime(key, value, drop);
    };
    // The source column shows where the answer came from: full-config-summary when a flag in
    // ruleChecks decided, preview-fallback when the preview was searched or there was no summary.
    // Case is ignored in preview entries such as FULL: and GEOIP:CN, but not in proxyMode: Rule is
    // not smart mode and gets the global checks. The smart direct check needs both halves, IP and
    // domain, so one false flag ends it even beside a preview that lists geosite:cn.
    return {
        {"no summary", global, "null", global_checks, "control-plane-direct-rule", DiagnosticStatus::Warn, not_found,
         "preview-fallback"},
        {"no summary, fallback", global, "null", global_checks, "proxy-fallback-rule", DiagnosticStatus::Limited,
         fallback_limited, "preview-fallback"},
        {"flag false beats a matching preview", global,
         R"({"routing": {"ruleChecks": {"hasControlPlaneDirect": false}, "rulesPreview": [)" + api_rule(host) + "]}}",
         global_checks, "control-plane-direct-rule", DiagnosticStatus::Warn, not_found, "full-config-summary"},
        {"full: form in capitals", global, R"({"routing": {"rulesPreview": [)" + api_rule("FULL:" + upper_host) + "]}}",
         global_checks, "control-plane-direct-rule", DiagnosticStatus::Pass, "Control-plane API direct rule is present",
         "preview-fallback"},
        {"domain: form", global, R"({"routing": {"rulesPreview": [)" + api_rule("domain:" + host) + "]}}",
         global_checks, "control-plane-direct-rule", DiagnosticStatus::Pass, "Control-plane API direct rule is present",
         "preview-fallback"},
        {"fallback with empty domain", global,
         R"({"routing": {"rulesPreview": [{"outboundTag": "selected-proxy", "domain": []}]}})", global_checks,
         "proxy-fallback-rule", DiagnosticStatus::Pass, fallback_present, "preview-fallback"},
        {"a domain string is no fallback", global,
         R"({"status": "ok", "routing": {"ruleCount": 1,
            "rulesPreview": [{"outboundTag": "selected-proxy", "domain": ["x.example"]}]}})",
         global_checks, "proxy-fallback-rule", DiagnosticStatus::Fail, fallback_missing, "preview-fallback"},
        {"ruleCount 12.0 is absent", global,
         R"({"status": "ok", "routing": {"ruleCount": 12.0, "rulesPreview": [{"outboundTag": "direct"}]}})",
         global_checks, "proxy-fallback-rule", DiagnosticStatus::Limited, fallback_limited, "preview-fallback"},
        {"ruleCount beside a shorter preview", global,
         R"({"status": "ok", "routing": {"ruleCount": 2, "rulesPreview": [{"outboundTag": "direct"}]}})",
         global_checks, "proxy-fallback-rule", DiagnosticStatus::Limited, fallback_limited, "preview-fallback"},
        {"flag false without status ok", global, R"({"routing": {"ruleChecks": {"hasProxyFallback": false}}})",
         global_checks, "proxy-fallback-rule", DiagnosticStatus::Fail, fallback_missing, "full-config-summary"},
        {"smart, geosite flag false skips the preview", smart,
         R"({"routing": {"ruleChecks": {"hasGeoipCnDirect": true, "hasGeositeCnDirect": false},
            "rulesPreview": [{"outboundTag": "direct", "domain": ["geosite:cn"]}]}})",
         smart_checks, "smart-cn-direct-rules", DiagnosticStatus::Limited,
         "Smart mode routing evidence is incomplete; direct rules cannot be verified", std::nullopt},
        {"smart, geoip:cn in capitals", smart,
         R"({"routing": {"rulesPreview": [{"outboundTag": "direct", "ip": ["GEOIP:CN"], "domain": ["geosite:cn"]}]}})",
         smart_checks, "smart-cn-direct-rules", DiagnosticStatus::Pass, "Smart mode includes CN IP/domain direct rules",
         std::nullopt},
        {"smart, complete, no overseas rule", smart,
         R"({"status": "ok", "routing": {"ruleCount": 1, "rulesPreview": [{"outboundTag": "direct"}]}})", smart_checks,
         "smart-oversea-proxy-rules", DiagnosticStatus::Warn,
         "Overseas-domain proxy rule was not visible in routing preview", std::nullopt},
        {"capital Rule is no smart mode", parsed(R"({"proxyType": "proxy", "proxyMode": "Rule"})"), "null",
         global_checks, "global-mode-rule-policy", DiagnosticStatus::Pass,
         "Global mode should direct control-plane/LAN traffic and proxy everything else", std::nullopt},
        {"gate fails under tun", parsed(R"({"proxyType": "tun", "proxyMode": "rule",
            "programRouting": {"status": "pending"}})"), R"({"routing": {"programRouting": {"preinstalled": false}}})",
         smart_checks, "smart-cn-direct-rules", DiagnosticStatus::Limited,
         "Smart mode routing evidence is incomplete; direct rules cannot be verified", std::nullopt},
        {"gate: modeAtLaunch", tun_with("status", "pending"),
         R"({"routing": {"programRouting": {"modeAtLaunch": "program_off"}}})", program_checks,
         "program-routing-policy", DiagnosticStatus::Limited, "软件分流结构证据不完整，无法核验当前策略", std::nullopt},
        {"gate: findProcess", tun_with("status", "pending"), R"({"routing": {"programRouting": {"findProcess": true}}})",
         program_checks, "program-routing-policy", DiagnosticStatus::Limited,
         "软件分流结构证据不完整，无法核验当前策略", std::nullopt},
        {"gate: referencedRuleSets", tun_with("status", "pending"),
         R"({"routing": {"programRouting": {"referencedRuleSets": {"tag": "apps"}}}})", program_checks,
         "program-routing-policy", DiagnosticStatus::Limited, "软件分流结构证据不完整，无法核验当前策略", std::nullopt},
        {"gate: definedRuleSets", tun_with("status", "pending"),
         R"({"routing": {"programRouting": {"definedRuleSets": ["apps"]}}})", program_checks, "program-routing-policy",
         DiagnosticStatus::Limited, "软件分流结构证据不完整，无法核验当前策略", std::nullopt},
        {"gate: runtime confirmed only", verified_runtime(), "null", program_checks, "program-routing-policy",
         DiagnosticStatus::Limited, "软件分流结构证据不完整，无法核验当前策略", std::nullopt},
        {"verified, off", verified_runtime(), kPreinstalled, program_checks, "program-routing-policy",
         DiagnosticStatus::Pass, "软件分流已关闭；规则已预加载，当前关闭模式已核验", std::nullopt},
        {"verified, on", [] {
             // Desired and confirmed have to be switched on together, and the helper changes one
             // key; without the next line the row would test a mismatch and not the enabled mode.
             json::Value runtime = verified_runtime("confirmedEnabled", true);
             runtime["programRouting"]["desiredEnabled"] = true;
             return runtime;
         }(), kPreinstalled, program_checks, "program-routing-policy", DiagnosticStatus::Pass,
         "软件分流规则内容与启用模式已完整核验", std::nullopt},
        {"verified, cleanup pending", tun_with("cleanupPending", true), kPreinstalled, program_checks,
         "program-routing-policy", DiagnosticStatus::Limited, "规则内容与当前开关模式已核验；旧连接清理仍待完成",
         std::nullopt},
        {"cleanupPending absent", tun_with("cleanupPending", nullptr, true), kPreinstalled, program_checks,
         "program-routing-policy", DiagnosticStatus::Limited, structure_pending, std::nullopt},
        {"partial absent", tun_with("partial", nullptr, true), kPreinstalled, program_checks, "program-routing-policy",
         DiagnosticStatus::Limited, structure_pending, std::nullopt},
        {"error present", tun_with("error", "reload failed"), kPreinstalled, program_checks, "program-routing-policy",
         DiagnosticStatus::Limited, structure_pending, std::nullopt},
        {"preinstalled, not connected", [] {
             json::Value runtime = verified_runtime();
             // sessionActive lies outside programRouting, where verified_runtime cannot reach.
             // With everything else verified, the missing session alone turns Pass into Limited.
             runtime["sessionActive"] = false;
             return runtime;
         }(), kPreinstalled, program_checks, "program-routing-policy", DiagnosticStatus::Limited,
         "当前未连接，软件分流加载结果待连接后核验", std::nullopt},
    };
}

// The pointer refers into items and is good while that vector lives unchanged; a name that is
// absent gives nullptr, which the caller asserts on before reading.
const DiagnosticCheckResult* find_check(const std::vector<DiagnosticCheckResult>& items, const std::string& name) {
    for (const auto& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

TEST(RuleVerificationSection, EachRowGivesItsChecksStatusMessageAndSource) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        RunnerInput input;
        input.after_runtime = row.runtime;
        input.sing_box_config_summary_after = parsed(row.summary);
        const auto section = build_rule_verification_section(input);
        EXPECT_EQ(section.key, "rule-verification");
        EXPECT_EQ(section.title, "Rule Verification");
        std::vector<std::string> names;
        for (const auto& item : section.items) names.push_back(item.name);
        EXPECT_EQ(names, row.checks);
        const DiagnosticCheckResult* check = find_check(section.items, row.check);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->status, row.status);
        EXPECT_EQ(check->message, row.message);
        if (row.source) {
            EXPECT_EQ(check->details.value("source", ""), *row.source);
        }
    }
}

TEST(RuleVerificationSection, DetailsCarryTheRowsFacts) {
    RunnerInput input;
    input.after_runtime = parsed(R"({"proxyType": "proxy", "proxyMode": "global"})");
    input.sing_box_config_summary_after = parsed("null");
    // section is assigned again further down, and references taken into its items must not be used
    // after that, so the facts of one run are read before the next build. The indexes rely on the
    // check order that the test above fixes.
    auto section = build_rule_verification_section(input);
    const json::Value& fallback = section.items[1].details;
    // Null means undecided: with neither flag nor preview, false would claim that the rule is
    // missing. proxyFallbackVisible below is a plain false, since nothing was visible.
    EXPECT_TRUE(fallback.at("present").is_null());
    EXPECT_EQ(fallback.at("evidenceComplete"), false);
    const json::Value& global = section.items[2].details;
    EXPECT_TRUE(global.at("googlePredictedOutbound").is_null());
    EXPECT_EQ(global.at("proxyFallbackVisible"), false);

    // The predicted outbound is the first covering rule's tag.
    input.after_runtime = parsed(R"({"proxyType": "proxy", "proxyMode": "rule"})");
    // The first rule covers both sites, so the later github.com rule does not count and both
    // predictions are selected-proxy. With the two rules swapped, GitHub would be predicted as
    // direct.
    input.sing_box_config_summary_after = parsed(R"({"routing": {"rulesPreview": [
      {"outboundTag": "selected-proxy", "domain": ["geosite:geolocation-!cn"]},
      {"outboundTag": "direct", "domain": ["github.com"]}]}})");
    section = build_rule_verification_section(input);
    const json::Value& oversea = section.items[3].details;
    EXPECT_EQ(section.items[3].status, DiagnosticStatus::Pass);
    EXPECT_EQ(oversea.at("googlePredictedOutbound"), "selected-proxy");
    EXPECT_EQ(oversea.at("githubPredictedOutbound"), "selected-proxy");

    // Program routing: the off row's flags and its annotation; the fourth
    // row's annotation and a null cleanup.
    input.after_runtime = verified_runtime();
    input.sing_box_config_summary_after = parsed(kPreinstalled);
    section = build_rule_verification_section(input);
    const json::Value& pass = section.items[2].details;
    // Off and fully verified together make this true. The case below with cleanupPending dropped
    // is off as well but reports false, since its verification is incomplete.
    EXPECT_EQ(pass.at("preloadedWhileDisabled"), true);
    EXPECT_EQ(pass.at("reasonCategory"), "functional");
    EXPECT_EQ(pass.at("confidence"), "high");
    EXPECT_EQ(pass.at("connectionCleanupPending"), false);
    EXPECT_EQ(pass.at("runtime"), input.after_runtime.at("programRouting"));
    input.after_runtime = verified_runtime("cleanupPending", nullptr, true);
    section = build_rule_verification_section(input);
    const json::Value& pending = section.items[2].details;
    // The missing key is passed on as null, so a reader of the details can tell unknown from the
    // false above.
    EXPECT_TRUE(pending.at("connectionCleanupPending").is_null());
    EXPECT_EQ(pending.at("preloadedWhileDisabled"), false);
    EXPECT_EQ(pending.at("reasonCategory"), "observability");
    EXPECT_EQ(pending.at("confidence"), "medium");
    EXPECT_EQ(pending.at("evidenceSource"), "kernelConfig+conditionalEtag+sameCoreModeReadback");
    // The reason annotation is on the policy check; the control-plane check of the same section
    // carries none.
    EXPECT_FALSE(section.items[0].details.contains("reasonCategory"));
}

}  // namespace rule_verification_test
}  // namespace pyrrox::diagnostic_checks
