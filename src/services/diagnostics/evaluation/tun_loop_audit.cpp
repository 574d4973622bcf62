/*
 * Produces the one TUN-loop guard check from the kernel configuration summary, the runtime state
 * and the settings. audit_tun_loop_guard picks a variant by the summary's `kernel`:
 * native_egress_check looks only at interface binding, while routing_summary_audit weighs
 * inbounds, previewed rules and the summary's own claims. The latter works in three steps: gather
 * the facts, choose a verdict from an ordered chain of cases, then write the facts into the
 * details whatever the verdict was. The rule matching itself lives in the tun_loop_rules functions
 * it calls.
 */
#include "services/diagnostics/evaluation/tun_loop_audit.h"

#include <optional>
#include <string>
#include <string_view>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/tun_loop_rules.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Used in two ways: the text a guard claim must equal, and the text the details report when a
// fallback is present.
constexpr std::string_view kNormalProxyPath = "tun-in->selected-proxy";
constexpr const char* kEvidenceSource = "xrayConfigSummaryAfter.inbounds+routing.rulesPreview+remarks.tunLoopGuard";

// Elements that are not strings are skipped without shifting or failing the others; a value that
// is not an array gives an empty list.
std::vector<std::string> text_elements(const json::Value& array) {
    std::vector<std::string> texts;
    if (!array.is_array()) return texts;
    for (const json::Value& element : array) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

json::Value text_list(const std::vector<std::string>& texts) { return json::Value(texts); }

// Finds out whether TUN is in use and whether egress is bound to an interface, then maps the pair
// to a status. An unconfirmed binding gives Limited rather than Fail, since the summary alone does
// not prove that a loop exists.
DiagnosticCheckResult native_egress_check(const diagnostic_model::RunnerInput& input) {
    const json::Value& summary = input.sing_box_config_summary_after;
    bool tun_enabled = false;
    if (const json::Value* inbounds = find_member(summary, "inbounds"); inbounds != nullptr && inbounds->is_array()) {
        for (const json::Value& inbound : *inbounds) {
            const std::string* protocol = string_member(inbound, "protocol");
            if (protocol != nullptr && *protocol == "tun") tun_enabled = true;
        }
    }
    // The runtime's proxy type is consulted only when no inbound has the protocol "tun". Both
    // comparisons are exact, including case.
    if (!tun_enabled) {
        const std::string* proxy_type = string_member(input.after_runtime, "proxyType");
        tun_enabled = proxy_type != nullptr && *proxy_type == "tun";
    }
    // A local copy, which must outlive default_interface because that pointer refers to a string
    // inside it.
    const json::Value native_route = member_of(member_of(summary, "routing"), "nativeRoute");
    const std::string* default_interface = string_member(native_route, "defaultInterface");
    // Either setting is enough. An interface name of spaces alone does not count: with
    // `defaultInterface` "  " and no true `autoDetectInterface`, the egress is unbound.
    const bool bound = native_route.is_object() && (member_is_true(native_route, "autoDetectInterface") ||
                                                    (default_interface != nullptr && !text::trim(*default_interface).empty()));

    json::Value details = json::Value::object();
    details["kernel"] = "sing-box";
    details["nativeRoute"] = native_route;
    details["tunEnabled"] = tun_enabled;
    // Tested before the binding, so a bound route section without TUN is still Skipped. The
    // details already hold all three members by now and are the same for each outcome.
    if (!tun_enabled) {
        return DiagnosticCheckResult::make(kTunLoopGuardCheckName, DiagnosticStatus::Skipped, "TUN is not enabled",
                                           std::move(details));
    }
    if (bound) {
        return DiagnosticCheckResult::make(
            kTunLoopGuardCheckName, DiagnosticStatus::Pass,
            "sing-box native egress interface binding is configured; this is not a data-plane reachability check",
            std::move(details));
    }
    return DiagnosticCheckResult::make(
        kTunLoopGuardCheckName, DiagnosticStatus::Limited,
        "sing-box native egress binding is not confirmed; legacy Xray interface fields do not apply",
        std::move(details));
}

// The first text `autoOutboundsInterface` of the TUN inbounds, their own or
// else inside their `settings`, unchanged.
std::optional<std::string> configured_egress_interface(std::span<const json::Value> tun_inbounds) {
    // The search stops at the first text found, whatever it says: if the first inbound has "eth0"
    // and the second "auto", the result is "eth0". Within one inbound its own member wins over the
    // one in `settings`.
    for (const json::Value& inbound : tun_inbounds) {
        if (const std::string* own = string_member(inbound, "autoOutboundsInterface")) return *own;
        if (const std::string* nested = string_member(member_of(inbound, "settings"), "autoOutboundsInterface")) {
            return *nested;
        }
    }
    return std::nullopt;
}

// Where the node is reached, split by how a rule would name it. Both lists empty means the node
// entry is not known, and the audit then does not demand a direct rule for it.
struct NodeTargets {
    std::vector<std::string> ips;
    std::vector<std::string> domains;
};

// The node entry bypass's claimed targets; without a text `domainTarget` and
// with no IP target, the summary's `remarks`.`nodeConnect` instead.
NodeTargets node_targets(const json::Value& bypass, const json::Value& remarks) {
    NodeTargets targets;
    targets.ips = text_elements(member_of(bypass, "ipTargets"));
    // The pointer is kept because the fallback test below depends on whether the member is a text,
    // not on what it contains. A blank domain target therefore also keeps `nodeConnect` out.
    const std::string* domain_target = string_member(bypass, "domainTarget");
    if (domain_target != nullptr) targets.domains.push_back(*domain_target);
    const json::Value& node_connect = member_of(remarks, "nodeConnect");
    // The claims are preferred as a whole: one IP target or a text domain target is enough to
    // ignore `nodeConnect`, and the two origins are not mixed.
    if (domain_target == nullptr && targets.ips.empty() && node_connect.is_object()) {
        if (const std::string* host = string_member(node_connect, "effectiveHost")) {
            (ip::parse_address(*host) ? targets.ips : targets.domains).push_back(*host);
        }
        // Only entries that parse as addresses are taken, so a name in `resolvedIps` is dropped
        // rather than treated as a domain target.
        for (std::string& resolved : text_elements(member_of(node_connect, "resolvedIps"))) {
            if (ip::parse_address(resolved)) targets.ips.push_back(std::move(resolved));
        }
    }
    targets.ips = collect_nonblank_string_set(std::move(targets.ips));
    targets.domains = collect_nonblank_string_set(std::move(targets.domains));
    return targets;
}

// Having no claims at all is not a contradiction and passes; claims of any other non-object kind
// fail.
bool guard_claims_consistent(const json::Value& claims) {
    if (claims.is_null()) return true;
    if (!claims.is_object()) return false;
    const std::string* path = string_member(claims, "normalProxyPath");
    // The risk member must be present and be the boolean false; a missing one counts as
    // inconsistent. The interface is looser: an absent or non-text value is accepted, but a text
    // must be exactly "auto".
    const json::Value* risk = find_member(claims, "trueEgressLoopRisk");
    const std::string* egress = string_member(claims, "autoOutboundsInterface");
    return path != nullptr && *path == kNormalProxyPath && risk != nullptr && risk->is_boolean() &&
           !risk->get<bool>() && (egress == nullptr || *egress == "auto");
}

// Domains whose direct rules are expected and so are not reported as a bypass. The service host is
// added whatever the settings hold, so it stays exempt even when the configured list is missing.
std::vector<std::string> control_plane_direct_domains(const json::Value& settings) {
    std::vector<std::string> domains = text_elements(member_of(settings, "controlPlaneDirectDomains"));
    domains.push_back(routing_rules::service_api_host());
    return collect_nonblank_string_set(std::move(domains));
}

// Outcome of the case chain. Both pointers refer to string literals, so the struct owns nothing
// and can be copied freely.
struct Verdict {
    DiagnosticStatus status;
    const char* message;
    const char* error_class;  // null for none
};

// The facts are all computed before the verdict, even when TUN is off, because the details report
// them in every case.
DiagnosticCheckResult routing_summary_audit(const diagnostic_model::RunnerInput& input) {
    const json::Value& summary = input.sing_box_config_summary_after;
    const json::Value& routing = member_of(summary, "routing");
    const json::Value& remarks = member_of(summary, "remarks");

    const std::vector<json::Value> inbounds = diagnostic_model::collect_json_items(member_of(summary, "inbounds"));
    const std::vector<json::Value> outbounds = diagnostic_model::collect_json_items(member_of(summary, "outbounds"));
    const std::vector<json::Value> tun_inbounds = collect_tun_in_inbounds(inbounds);
    const bool tun_inbound_present = !tun_inbounds.empty();
    const std::string* proxy_type = string_member(input.after_runtime, "proxyType");
    const std::string runtime_proxy_type = proxy_type != nullptr ? *proxy_type : "unknown";
    // Either sign is enough: a proxy type of "system" together with a "tun-in" inbound still
    // counts as TUN in use. A "TUN" runtime without that inbound also counts and ends in Limited
    // below.
    const bool tun_runtime_enabled = text::equals_ascii_ci(runtime_proxy_type, "tun") || tun_inbound_present;
    const std::optional<std::string> egress_interface = configured_egress_interface(tun_inbounds);
    // An exact match, so "AUTO" or a named interface is not auto and leads to the Fail case when
    // the inbound exists.
    const bool auto_interface = egress_interface && *egress_interface == "auto";
    const json::Value guard_claims = member_of(remarks, "tunLoopGuard");
    const json::Value node_entry_bypass = member_of(guard_claims, "nodeEntryBypass");
    const NodeTargets targets = node_targets(node_entry_bypass, remarks);
    const bool node_targets_known = !targets.ips.empty() || !targets.domains.empty();
    const std::vector<json::Value> rules =
        routing.is_object() ? diagnostic_model::collect_json_items(member_of(routing, "rulesPreview"))
                            : std::vector<json::Value>{};
    const std::vector<std::uint64_t> fallback_positions = collect_tun_in_fallback_rule_indices(rules);
    // The preview may leave rules out, so the summary's own flag can vouch for a fallback rule
    // that is not among those shown.
    const bool full_summary_fallback = member_is_true(member_of(routing, "ruleChecks"), "hasProxyFallback");
    const auto rule_count = diagnostic_model::unsigned_integer_value(member_of(routing, "ruleCount"));
    // With `ruleCount` 40 and 25 previewed rules this is true; without a usable count it is false.
    // It is reported in the details and does not influence the verdict.
    const bool preview_truncated = rule_count && *rule_count > rules.size();
    const std::vector<std::uint64_t> node_entry_positions =
        collect_node_entry_direct_rule_indices(rules, targets.ips, targets.domains);
    // Exempts these domains from the search for unexpected direct rules that follows.
    const std::vector<std::string> control_plane = control_plane_direct_domains(input.settings);
    std::vector<json::Value> unexpected =
        collect_unexpected_direct_rules(rules, targets.ips, targets.domains, control_plane, input.after_runtime);
    const bool fallback_present = !fallback_positions.empty() || full_summary_fallback;
    // False when no target is known, so an unidentified node does not cause a warning about its
    // rule.
    const bool node_entry_rule_missing = node_targets_known && node_entry_positions.empty();
    const bool claims_consistent = guard_claims_consistent(guard_claims);

    // The order of the cases carries meaning: each later one relies on the earlier ones not having
    // applied. Moving a case changes which problem is named when several hold at once.
    Verdict verdict;
    if (!tun_runtime_enabled) {
        verdict = {DiagnosticStatus::Skipped, "TUN loop guard is not applicable because the runtime is not using TUN",
                   nullptr};
    } else if (tun_inbound_present && auto_interface && (!fallback_present || node_entry_rule_missing)) {
        // Message and error class are chosen separately. A missing fallback decides the message
        // first, whereas an unexpected direct rule decides the class first. So with a fallback
        // present, no node entry rule and one unexpected rule, the message speaks of the node
        // entry while the class is "tun_direct_route_bypass".
        verdict = {DiagnosticStatus::Warn,
                   fallback_present ? "The selected node entry has no direct bypass rule, so the node connection may "
                                      "re-enter the TUN path"
                                    : "TUN inbound has no verifiable tun-in -> selected-proxy fallback path",
                   !unexpected.empty()       ? "tun_direct_route_bypass"
                   : node_entry_rule_missing ? "tun_node_entry_loop_candidate"
                                             : nullptr};
    } else if (tun_inbound_present && auto_interface && !unexpected.empty()) {
        verdict = {DiagnosticStatus::Warn, "A non-node direct route applies to tun-in and may bypass the selected proxy",
                   "tun_direct_route_bypass"};
    } else if (tun_inbound_present && auto_interface && claims_consistent) {
        // Reached only with a fallback present, no node entry rule found missing and no unexpected
        // direct rule; unknown node targets do not prevent it.
        verdict = {DiagnosticStatus::Pass,
                   "TUN egress uses auto interface selection and the normal tun-in -> selected-proxy path is intact",
                   nullptr};
    } else if (tun_inbound_present && auto_interface) {
        // The rules themselves raised no objection here, so what remains is the summary's claims
        // disagreeing with them.
        verdict = {DiagnosticStatus::Warn, "TUN loop guard claims and the observed routing summary are inconsistent",
                   nullptr};
    } else if (tun_inbound_present) {
        // Covers every interface value other than "auto", including none at all. Fallback and
        // direct rules are not weighed in this case, though the details still list them.
        verdict = {DiagnosticStatus::Fail,
                   "TUN inbound is missing autoOutboundsInterface=auto; node egress can re-enter the TUN path",
                   "tun_egress_loop_risk"};
    } else {
        // What is left is TUN known from the runtime's proxy type alone, with no "tun-in" inbound
        // to examine.
        verdict = {DiagnosticStatus::Limited,
                   "TUN runtime was requested, but the tun-in configuration summary is incomplete", nullptr};
    }

    json::Value details = json::Value::object();
    details["runtimeProxyType"] = runtime_proxy_type;
    details["tunRuntimeEnabled"] = tun_runtime_enabled;
    details["tunInboundPresent"] = tun_inbound_present;
    details["autoOutboundsInterface"] = egress_interface ? json::Value(*egress_interface) : json::Value(nullptr);
    details["autoOutboundsInterfaceConfigured"] = auto_interface;
    // Derived from the observed fallback, not copied from the claim of the same name, so the two
    // can be compared in the details.
    details["normalProxyPath"] = fallback_present ? json::Value(std::string(kNormalProxyPath)) : json::Value(nullptr);
    details["fallbackRuleIndices"] = json::Value(fallback_positions);
    details["fallbackPresentFromFullSummary"] = full_summary_fallback;
    details["previewTruncated"] = preview_truncated;
    details["nodeEntryBypass"] = node_entry_bypass;
    details["nodeIpTargets"] = text_list(targets.ips);
    details["nodeDomainTargets"] = text_list(targets.domains);
    details["nodeEntryDirectRuleIndices"] = json::Value(node_entry_positions);
    details["nodeEntryDirectRuleMissing"] = node_entry_rule_missing;
    // The count must be taken before the next line moves the list away.
    details["unexpectedDirectRuleCount"] = static_cast<std::uint64_t>(unexpected.size());
    details["unexpectedDirectRules"] = json::Value(std::move(unexpected));
    details["tunLoopGuard"] = guard_claims;
    details["inbounds"] = json::Value(inbounds);
    details["outbounds"] = json::Value(outbounds);
    details["rulesPreview"] = json::Value(rules);
    details["errorClass"] = verdict.error_class != nullptr ? json::Value(verdict.error_class) : json::Value(nullptr);
    details["errorStage"] = "kernel-routing-tun-loop-guard";
    details["note"] =
        "The selected node entry direct rule is expected in TUN mode; only non-node direct routes are reported as "
        "bypass candidates.";

    // These defaults stand for Pass and Skipped. Warn and Fail become "runtime" with high
    // confidence; Limited becomes "observability" and keeps medium.
    const char* reason = "functional";
    const char* confidence = "medium";
    if (verdict.status == DiagnosticStatus::Warn || verdict.status == DiagnosticStatus::Fail) {
        reason = "runtime";
        confidence = "high";
    } else if (verdict.status == DiagnosticStatus::Limited) {
        reason = "observability";
    }
    return DiagnosticCheckResult::make(
        kTunLoopGuardCheckName, verdict.status, verdict.message,
        diagnostic_model::annotate_check_details(std::move(details), reason, confidence, kEvidenceSource));
}

}  // namespace

std::vector<json::Value> collect_tun_in_inbounds(std::span<const json::Value> inbounds) {
    std::vector<json::Value> tun_inbounds;
    for (const json::Value& inbound : inbounds) {
        // Matched by exact tag rather than protocol, so a TUN inbound with another tag is not
        // collected.
        const std::string* tag = string_member(inbound, "tag");
        if (tag != nullptr && *tag == "tun-in") tun_inbounds.push_back(inbound);
    }
    return tun_inbounds;
}

DiagnosticCheckResult audit_tun_loop_guard(const diagnostic_model::RunnerInput& input) {
    const std::string* kernel = string_member(input.sing_box_config_summary_after, "kernel");
    // Only the exact text selects the native variant. A missing kernel name, or one in other
    // letter case, goes to the routing summary audit.
    if (kernel != nullptr && *kernel == "sing-box") return native_egress_check(input);
    return routing_summary_audit(input);
}

}  // namespace pyrrox::diagnostic_evaluation
