// What the rule verification section reads once and its checks share: the
// connection's mode, the configuration summary's rules preview, whether the
// routing evidence is complete, and the two sides of program routing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

struct RuleVerificationFacts {
    const diagnostic_model::RunnerInput& input;
    std::string mode;                   // `proxyMode` as written, else "unknown"
    std::vector<json::Value> preview;   // the items of `routing`.`rulesPreview`
    bool routing_evidence_complete = false;  // status "ok", ruleCount == preview size
    json::Value kernel_program_routing;      // K: the summary's `routing`.`programRouting`
    json::Value runtime_program_routing;     // R: `afterRuntime`.`programRouting`
};

RuleVerificationFacts read_rule_verification_facts(const diagnostic_model::RunnerInput& input);

// The summary's `routing`.`ruleChecks` flag when it is a boolean.
std::optional<bool> rule_check_flag(const RuleVerificationFacts& facts, const char* name);

}  // namespace pyrrox::diagnostic_checks
