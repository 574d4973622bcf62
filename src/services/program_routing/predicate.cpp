#include "services/program_routing/predicate.h"

#include <algorithm>

namespace pyrrox::program_routing {

namespace {

json::Value logical(std::string_view mode, const std::vector<Predicate>& parts) {
    json::Value rules = json::Value::array();
    for (const auto& part : parts) rules.push_back(convert_predicate_to_kernel_rule(part));
    return {{"mode", mode}, {"rules", std::move(rules)}, {"type", "logical"}};
}

// Junctions that fold the constants away: true is dropped from an "and",
// false from an "or"; the other constant decides; one member stands alone.
Predicate all_of(std::vector<Predicate> parts) {
    std::vector<Predicate> kept;
    for (auto& part : parts) {
        if (part.op == Predicate::Op::False) return Predicate::never();
        if (part.op != Predicate::Op::True) kept.push_back(std::move(part));
    }
    if (kept.empty()) return Predicate::always();
    if (kept.size() == 1) return std::move(kept.front());
    return Predicate::all(std::move(kept));
}

Predicate any_of(std::vector<Predicate> parts) {
    std::vector<Predicate> kept;
    for (auto& part : parts) {
        if (part.op == Predicate::Op::True) return Predicate::always();
        if (part.op != Predicate::Op::False) kept.push_back(std::move(part));
    }
    if (kept.empty()) return Predicate::never();
    if (kept.size() == 1) return std::move(kept.front());
    return Predicate::any(std::move(kept));
}

}  // namespace

json::Value convert_predicate_to_kernel_rule(const Predicate& p) {
    switch (p.op) {
        case Predicate::Op::False:
            return logical("and", {Predicate::network("tcp"),
                                   Predicate::of_atom({{"invert", true}, {"network", "tcp"}})});
        case Predicate::Op::True: return {{"network", {"tcp", "udp", "icmp"}}};
        case Predicate::Op::Atom: return p.atom;
        case Predicate::Op::Not: {
            json::Value rule = logical("and", p.parts);
            rule["invert"] = true;
            return rule;
        }
        case Predicate::Op::And: return logical("and", p.parts);
        case Predicate::Op::Or: return logical("or", p.parts);
    }
    return json::Value::object();
}

Result<ProgramPredicates> compile_program_predicate(const ProgramRoutingSettings& settings, bool udp_supported) {
    bool any_enabled = std::any_of(settings.rules.begin(), settings.rules.end(),
                                   [](const ProgramRule& rule) { return rule.enabled; });
    if (any_enabled) return fail("program routing rules are not available in this build");

    // Without selectors nothing is rejected by a rule, and only the unmatched
    // action can send flows to the node.
    Predicate blocked = Predicate::never();
    Predicate proxy =
        settings.unmatched_action == ProgramRuleAction::Proxy ? Predicate::always() : Predicate::never();
    if (!udp_supported) {
        // UDP the node cannot carry is refused rather than let out directly.
        blocked = any_of({std::move(blocked), all_of({proxy, Predicate::network("udp")})});
        proxy = all_of({std::move(proxy), Predicate::network("tcp")});
    }
    return ProgramPredicates{std::move(blocked), std::move(proxy)};
}

}  // namespace pyrrox::program_routing
