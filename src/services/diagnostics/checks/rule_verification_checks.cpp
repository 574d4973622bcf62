/*
 * Checks whether expected routing rules appear in the kernel configuration summary. A boolean in
 * the summary's rule checks settles a question, even when it is false; otherwise the rules preview
 * is scanned for a matching rule. Where a check weighs completeness, a rule that was found passes
 * at once, and one not found counts as missing only if the evidence is complete, else the result
 * is Limited. Outbound predictions go into the details and do not affect the status.
 */
#include "services/diagnostics/checks/rule_verification_checks.h"

#include <algorithm>
#include <string>

#include "vocabulary/text.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/evaluation/rule_extractors.h"
#include "services/kernel/routing_rules/rule_strings.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Goes into the details of both smart mode checks, so that a Pass is not taken as proof of how
// live traffic is routed.
constexpr const char* kScope = "configuration presence only; not a live routing verdict";

// The comparison is exact and case-sensitive, and a missing or non-string tag matches nothing.
bool tag_is(const json::Value& rule, const char* tag) {
    const json::Value found = json::member_or_null(rule, "outboundTag");
    return found.is_string() && found.get<std::string>() == tag;
}

// A missing key, a value that is not an array, an empty array and an array without strings all
// count as no entry. The fallback scan relies on this to treat such a rule as unconditional.
bool has_string_entry(const json::Value& rule, const char* key) {
    const json::Value list = json::member_or_null(rule, key);
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [](const json::Value& entry) { return entry.is_string(); });
}

// Depends on whether the flag exists, not on its value: a flag that is false still names the full
// summary as the source.
const char* source_of(const std::optional<bool>& flag) {
    return flag ? "full-config-summary" : "preview-fallback";
}

// When no covering rule is found, the detail is null instead of being left out.
json::Value predicted_outbound(const RuleVerificationFacts& facts, std::string_view domain) {
    return json::or_null(diagnostic_evaluation::find_covering_rule_outbound(facts.input, domain));
}

// These two rely on the order of the sample list and on it holding at least two domains. The
// details keys name specific sites, so reordering the list would put another domain's outbound
// under them.
std::string_view foreign_sample_a() { return diagnostic_evaluation::international_sample_domains()[0]; }
std::string_view foreign_sample_b() { return diagnostic_evaluation::international_sample_domains()[1]; }

}  // namespace

DiagnosticCheckResult check_control_plane_direct_rule(const RuleVerificationFacts& facts) {
    const std::string& host = routing_rules::service_api_host();
    const auto flag = rule_check_flag(facts, "hasControlPlaneDirect");
    bool present = false;
    // A false flag is final: the preview is not scanned for a rule that might contradict it.
    if (flag) {
        present = *flag;
    } else {
        // One rule has to be both tagged "direct" and cover the host; its position in the preview
        // plays no part.
        present = std::any_of(facts.preview.begin(), facts.preview.end(), [&](const json::Value& rule) {
            return rule.is_object() && tag_is(rule, "direct") && diagnostic_evaluation::rule_covers_domain(rule, host);
        });
    }
    json::Value details = json::Value::object();
    details["domain"] = host;
    details["expectedOutbound"] = "direct";
    details["present"] = present;
    details["source"] = source_of(flag);
    if (present) {
        return DiagnosticCheckResult::make("control-plane-direct-rule", DiagnosticStatus::Pass,
                                           "Control-plane API direct rule is present", std::move(details));
    }
    // Absence is a Warn here, whether or not the preview is complete.
    return DiagnosticCheckResult::make("control-plane-direct-rule", DiagnosticStatus::Warn,
                                       "Control-plane API direct rule was not found in the Kernel routing summary",
                                       std::move(details));
}

// Without a flag, a fallback is recognised by what it lacks: a "selected-proxy" rule with no
// string under `domain` or `ip`. An empty `domain` array still qualifies, while a single domain
// string rules it out.
bool proxy_fallback_present(const RuleVerificationFacts& facts) {
    if (const auto flag = rule_check_flag(facts, "hasProxyFallback")) return *flag;
    return std::any_of(facts.preview.begin(), facts.preview.end(), [](const json::Value& rule) {
        return rule.is_object() && tag_is(rule, "selected-proxy") && !has_string_entry(rule, "domain") &&
               !has_string_entry(rule, "ip");
    });
}

DiagnosticCheckResult check_proxy_fallback_rule(const RuleVerificationFacts& facts) {
    const auto flag = rule_check_flag(facts, "hasProxyFallback");
    const bool present = proxy_fallback_present(facts);
    // A boolean flag counts as complete evidence on its own; otherwise the preview has to be
    // complete.
    const bool complete = flag ? true : facts.routing_evidence_complete;
    json::Value details = json::Value::object();
    // Null means undecided. If 20 of 50 rules are in the preview and none is a fallback, `present`
    // is null and the check is Limited; with all 50 there, it is false and the check fails.
    details["present"] = (present || complete) ? json::Value(present) : json::Value(nullptr);
    details["evidenceComplete"] = complete;
    details["source"] = source_of(flag);
    const json::Value checks =
        json::member_or_null(json::member_or_null(facts.input.sing_box_config_summary_after, "routing"), "ruleChecks");
    // Copied for the reader only; the status does not depend on it.
    details["firstProxyFallbackIndex"] = json::member_or_null(checks, "firstProxyFallbackIndex");
    // Tested before completeness, because a rule that was seen is proof even in a partial preview.
    if (present) {
        return DiagnosticCheckResult::make("proxy-fallback-rule", DiagnosticStatus::Pass,
                                           "Final selected-proxy fallback rule is present", std::move(details));
    }
    if (complete) {
        return DiagnosticCheckResult::make("proxy-fallback-rule", DiagnosticStatus::Fail,
                                           "Final selected-proxy fallback rule is missing from the Kernel routing summary",
                                           std::move(details));
    }
    return DiagnosticCheckResult::make("proxy-fallback-rule", DiagnosticStatus::Limited,
                                       "Kernel routing evidence is incomplete; proxy fallback cannot be verified",
                                       std::move(details));
}

// Needs both halves, a direct rule for CN addresses and one for CN domains. Each half is settled
// separately, so one may come from flags and the other from the preview.
DiagnosticCheckResult check_smart_cn_direct_rules(const RuleVerificationFacts& facts) {
    const auto ip_flag = rule_check_flag(facts, "hasGeoipCnDirect");
    bool cn_ip = false;
    if (ip_flag) {
        cn_ip = *ip_flag;
    } else {
        // Looks for the "geoip:cn" entry in any letter case, among the IP texts of "direct" rules
        // only.
        cn_ip = std::any_of(facts.preview.begin(), facts.preview.end(), [](const json::Value& rule) {
            if (!rule.is_object() || !tag_is(rule, "direct")) return false;
            const auto ips = diagnostic_evaluation::collect_rule_ip_texts(rule);
            return std::any_of(ips.begin(), ips.end(),
                               [](const std::string& ip) { return text::equals_ascii_ci(ip, "geoip:cn"); });
        });
    }
    // Any one of these three being true is enough for the domain half.
    const std::optional<bool> geosite[] = {rule_check_flag(facts, "hasGeositeCnDirect"),
                                           rule_check_flag(facts, "hasGeositeGeolocationCnDirect"),
                                           rule_check_flag(facts, "hasGeositeTldCnDirect")};
    const bool any_true = std::any_of(std::begin(geosite), std::end(geosite), [](auto flag) { return flag == true; });
    const bool all_undetermined =
        std::none_of(std::begin(geosite), std::end(geosite), [](auto flag) { return flag.has_value(); });
    const bool all_boolean =
        std::all_of(std::begin(geosite), std::end(geosite), [](auto flag) { return flag.has_value(); });
    bool cn_domain = any_true;
    // The preview is used only when none of the three flags is a boolean. With one false and two
    // missing, the domain half stays false without a scan.
    if (!any_true && all_undetermined) cn_domain = diagnostic_evaluation::has_direct_domestic_rule(facts.preview);
    const bool has = cn_ip && cn_domain;
    // Flags replace a complete preview only if all four are booleans. In the case of one false and
    // two missing domain flags, an incomplete preview therefore gives Limited, not Fail.
    const bool complete = facts.routing_evidence_complete || (ip_flag.has_value() && all_boolean);
    json::Value details = json::Value::object();
    details["hasCnIpDirect"] = cn_ip;
    details["hasCnDomainDirect"] = cn_domain;
    details["evidenceComplete"] = complete;
    details["scope"] = kScope;
    details["ruleChecks"] =
        json::member_or_null(json::member_or_null(facts.input.sing_box_config_summary_after, "routing"), "ruleChecks");
    if (has) {
        return DiagnosticCheckResult::make("smart-cn-direct-rules", DiagnosticStatus::Pass,
                                           "Smart mode includes CN IP/domain direct rules", std::move(details));
    }
    if (complete) {
        return DiagnosticCheckResult::make("smart-cn-direct-rules", DiagnosticStatus::Fail,
                                           "Smart mode is missing CN IP/domain direct rules", std::move(details));
    }
    return DiagnosticCheckResult::make("smart-cn-direct-rules", DiagnosticStatus::Limited,
                                       "Smart mode routing evidence is incomplete; direct rules cannot be verified",
                                       std::move(details));
}

DiagnosticCheckResult check_smart_oversea_proxy_rules(const RuleVerificationFacts& facts) {
    const auto flag = rule_check_flag(facts, "hasOverseaProxy");
    bool has = false;
    if (flag) {
        has = *flag;
    } else {
        // Either form is accepted: the geosite entry for non-CN locations, or a rule that covers
        // the first sample domain.
        has = std::any_of(facts.preview.begin(), facts.preview.end(), [](const json::Value& rule) {
            return rule.is_object() && tag_is(rule, "selected-proxy") &&
                   (diagnostic_evaluation::rule_has_domain(rule, "geosite:geolocation-!cn") ||
                    diagnostic_evaluation::rule_covers_domain(rule, foreign_sample_a()));
        });
    }
    // The flag alone makes the evidence complete, so a false flag leads to Warn and not to
    // Limited.
    const bool complete = facts.routing_evidence_complete || flag.has_value();
    json::Value details = json::Value::object();
    details["evidenceComplete"] = complete;
    details["scope"] = kScope;
    details["googlePredictedOutbound"] = predicted_outbound(facts, foreign_sample_a());
    details["githubPredictedOutbound"] = predicted_outbound(facts, foreign_sample_b());
    if (has) {
        return DiagnosticCheckResult::make("smart-oversea-proxy-rules", DiagnosticStatus::Pass,
                                           "Smart mode includes overseas-domain proxy rule", std::move(details));
    }
    // A missing rule is milder here than in the CN direct check, which fails on complete evidence.
    if (complete) {
        return DiagnosticCheckResult::make("smart-oversea-proxy-rules", DiagnosticStatus::Warn,
                                           "Overseas-domain proxy rule was not visible in routing preview",
                                           std::move(details));
    }
    return DiagnosticCheckResult::make("smart-oversea-proxy-rules", DiagnosticStatus::Limited,
                                       "Smart mode routing evidence is incomplete; overseas rule cannot be verified",
                                       std::move(details));
}

DiagnosticCheckResult check_global_mode_rule_policy(const RuleVerificationFacts& facts) {
    json::Value details = json::Value::object();
    details["googlePredictedOutbound"] = predicted_outbound(facts, foreign_sample_a());
    // A plain boolean, unlike `present` in the fallback check: false here covers both a missing
    // rule and an incomplete preview.
    details["proxyFallbackVisible"] = proxy_fallback_present(facts);
    return DiagnosticCheckResult::make("global-mode-rule-policy", DiagnosticStatus::Pass,
                                       "Global mode should direct control-plane/LAN traffic and proxy everything else",
                                       std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
