// The program-routing gate and the "program-routing-policy" check: whether
// per-application routing is structurally ready in the kernel configuration
// (K) and whether the runtime (R) confirms its content and switch mode.
#include <optional>
#include <string>

#include "services/diagnostics/checks/rule_verification_checks.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Unknown counts as not true: null or a value of another type gives false. Where an explicit false
// matters, boolean_of is used instead.
bool is_true(const json::Value& object, const char* key) {
    const json::Value found = json::member_or_null(object, key);
    return found.is_boolean() && found.get<bool>();
}

std::optional<bool> boolean_of(const json::Value& object, const char* key) {
    const json::Value found = json::member_or_null(object, key);
    if (!found.is_boolean()) return std::nullopt;
    return found.get<bool>();
}

// A value without an unsigned reading leaves the optional empty, and the revision comparisons
// below then fail instead of treating it as revision 0.
std::optional<std::uint64_t> unsigned_of(const json::Value& object, const char* key) {
    return diagnostic_model::unsigned_integer_value(json::member_or_null(object, key));
}

bool string_is(const json::Value& object, const char* key, const char* expected) {
    const json::Value found = json::member_or_null(object, key);
    return found.is_string() && found.get<std::string>() == expected;
}

// What the kernel configuration and the runtime readback prove together. Every flag starts false
// and is raised only by positive evidence; cleanup_pending stays optional because "not reported"
// must differ from "done".
struct ProgramRoutingState {
    bool preinstalled = false;
    bool intent_matches = false;
    bool content_verified = false;
    bool mode_verified = false;
    bool session_active = false;
    bool all_verified = false;
    std::optional<bool> cleanup_pending;
};

ProgramRoutingState read_state(const RuleVerificationFacts& facts) {
    const json::Value& k = facts.kernel_program_routing;
    const json::Value& r = facts.runtime_program_routing;
    ProgramRoutingState state;
    state.preinstalled = is_true(k, "preinstalled");
    const auto intent = unsigned_of(facts.input.after_runtime, "intentRevision");
    const auto runtime_intent = unsigned_of(r, "intentRevision");
    // Both revisions must be present before they are compared; two empty optionals would otherwise
    // compare equal and pass as a match.
    state.intent_matches = intent && runtime_intent && *intent == *runtime_intent;
    const auto accepted = unsigned_of(r, "acceptedSavedRevision");
    const auto last_whole = unsigned_of(r, "lastWholeSavedRevision");
    // The content counts only when it is whole and settled: ready, explicitly not partial,
    // accepted revision equal to the last whole one, and nothing queued. With accepted 7, last
    // whole 7 and no queue it holds; a queued revision 8 or an absent "partial" makes it false.
    state.content_verified = is_true(r, "contentReady") && boolean_of(r, "partial") == false && accepted &&
                             last_whole && *accepted == *last_whole &&
                             json::member_or_null(r, "queuedSavedRevision").is_null();
    const auto desired = boolean_of(r, "desiredEnabled");
    const auto confirmed = boolean_of(r, "confirmedEnabled");
    const auto mode_revision = unsigned_of(r, "modeRevision");
    const auto confirmed_mode_revision = unsigned_of(r, "confirmedModeRevision");
    // Agreement is what counts, not being enabled: desired false and confirmed false with both
    // mode revisions at 4 is verified. The revision pair must match too, so an equal switch value
    // confirmed for another revision is not enough.
    state.mode_verified = desired && confirmed && *desired == *confirmed && mode_revision && confirmed_mode_revision &&
                          *mode_revision == *confirmed_mode_revision;
    state.session_active = is_true(facts.input.after_runtime, "sessionActive");
    // Includes preinstalled, the active session and a known confirmedEnabled (through
    // mode_verified), which the verdict rows rely on. An error string in the runtime state blocks
    // it even when the status is "confirmed".
    state.all_verified = state.preinstalled && state.intent_matches && state.content_verified && state.mode_verified &&
                         state.session_active && string_is(r, "status", "confirmed") &&
                         !diagnostic_evaluation::string_at_path(r, {"error"});
    state.cleanup_pending = boolean_of(r, "cleanupPending");
    return state;
}

}  // namespace

// One sign from either side is enough, so the gate is wider than the check's own proof. It can
// hold through a confirmed runtime status alone while preinstalled is false, and the check then
// keeps its default Limited message.
bool program_routing_gate_holds(const RuleVerificationFacts& facts) {
    const json::Value& k = facts.kernel_program_routing;
    return is_true(k, "preinstalled") || string_is(k, "modeAtLaunch", "program_on") ||
           string_is(k, "modeAtLaunch", "program_off") || is_true(k, "findProcess") ||
           !diagnostic_model::collect_json_items(json::member_or_null(k, "referencedRuleSets")).empty() ||
           !diagnostic_evaluation::collect_json_items_at_key(k, "definedRuleSets").empty() ||
           diagnostic_evaluation::string_at_path(facts.runtime_program_routing, {"status"}) == "confirmed";
}

// The rows run from strongest to weakest evidence and the first match decides. Only the first two
// raise the status to Pass; the others change the message and leave it Limited.
DiagnosticCheckResult check_program_routing_policy(const RuleVerificationFacts& facts) {
    const ProgramRoutingState state = read_state(facts);
    const auto confirmed_enabled = boolean_of(facts.runtime_program_routing, "confirmedEnabled");
    DiagnosticStatus status = DiagnosticStatus::Limited;
    const char* message = "软件分流结构证据不完整，无法核验当前策略";
    bool preloaded_while_disabled = false;
    // Requires cleanup_pending to be an explicit false. If it was not reported, all_verified still
    // implies a preinstalled structure and an active session, so the verdict falls to the "still
    // to be confirmed" row instead of passing.
    if (state.all_verified && state.cleanup_pending == false && confirmed_enabled == false) {
        status = DiagnosticStatus::Pass;
        message = "软件分流已关闭；规则已预加载，当前关闭模式已核验";
        preloaded_while_disabled = true;
    } else if (state.all_verified && state.cleanup_pending == false && confirmed_enabled == true) {
        status = DiagnosticStatus::Pass;
        message = "软件分流规则内容与启用模式已完整核验";
    } else if (state.all_verified && state.cleanup_pending == true) {
        message = "规则内容与当前开关模式已核验；旧连接清理仍待完成";
    } else if (state.preinstalled && state.session_active) {
        message = "已预置软件分流结构；规则内容、开关模式或同步收尾仍待确认";
    } else if (state.preinstalled) {
        message = "当前未连接，软件分流加载结果待连接后核验";
    }
    json::Value details = json::Value::object();
    details["configuredModeIsNotLiveSoftwareMode"] = true;
    details["topology"] = facts.kernel_program_routing;
    details["runtime"] = facts.runtime_program_routing;
    details["currentSessionConnected"] = state.session_active;
    details["intentMatches"] = state.intent_matches;
    details["contentVerified"] = state.content_verified;
    details["modeVerified"] = state.mode_verified;
    // An unreported cleanup state is written as null, not false, so the details do not claim a
    // finished cleanup.
    details["connectionCleanupPending"] = json::or_null(state.cleanup_pending);
    details["preloadedWhileDisabled"] = preloaded_while_disabled;
    details["specificFlowRuleVersion"] = "not-exposed-by-official-core";
    // Category and confidence follow the final status, so this must come after the rows: Pass
    // gives functional and high, Limited gives observability and medium.
    const bool pass = status == DiagnosticStatus::Pass;
    details = diagnostic_model::annotate_check_details(std::move(details), pass ? "functional" : "observability",
                                                       pass ? "high" : "medium",
                                                       "kernelConfig+conditionalEtag+sameCoreModeReadback");
    return DiagnosticCheckResult::make("program-routing-policy", status, message, std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
