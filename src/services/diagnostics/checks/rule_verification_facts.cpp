/*
 * Gathers what the rule checks share from the after runtime and the configuration summary, and
 * decides whether the rules preview can stand for the whole rule set. Values that cannot be found
 * become null or keep a default, so reading goes on without them.
 */
#include "services/diagnostics/checks/rule_verification_facts.h"

#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_checks {

namespace {

using diagnostic_evaluation::value_at_path;

// Turns a path that leads nowhere into a JSON null, so callers need not handle a null pointer.
json::Value copy_at(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* found = value_at_path(value, diagnostic_evaluation::KeyPath(path.begin(), path.size()));
    return found ? *found : json::Value(nullptr);
}

}  // namespace

RuleVerificationFacts read_rule_verification_facts(const diagnostic_model::RunnerInput& input) {
    // The mode stays "unknown" unless `proxyMode` is a string.
    RuleVerificationFacts facts{input, "unknown", {}, false, nullptr, nullptr};
    const json::Value& summary = input.sing_box_config_summary_after;
    const json::Value mode = json::member_or_null(input.after_runtime, "proxyMode");
    if (mode.is_string()) facts.mode = mode.get<std::string>();
    facts.preview = diagnostic_model::collect_json_items(copy_at(summary, {"routing", "rulesPreview"}));
    const json::Value status = json::member_or_null(summary, "status");
    const auto rule_count = diagnostic_model::unsigned_integer_value(copy_at(summary, {"routing", "ruleCount"}));
    // A preview of 25 rules with a `ruleCount` of 40 is incomplete. An unreadable count is also
    // incomplete, and testing it first guards the dereference.
    facts.routing_evidence_complete = status.is_string() && status.get<std::string>() == "ok" && rule_count &&
                                      *rule_count == facts.preview.size();
    facts.kernel_program_routing = copy_at(summary, {"routing", "programRouting"});
    facts.runtime_program_routing = json::member_or_null(input.after_runtime, "programRouting");
    return facts;
}

std::optional<bool> rule_check_flag(const RuleVerificationFacts& facts, const char* name) {
    return diagnostic_evaluation::routing_rule_check(facts.input, name);
}

}  // namespace pyrrox::diagnostic_checks
