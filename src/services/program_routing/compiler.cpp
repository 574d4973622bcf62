#include "services/program_routing/compiler.h"

#include <algorithm>

namespace pyrrox::program_routing {

Result<ProgramPredicates> compile_program_predicate(const ProgramRoutingSettings& settings, bool udp_supported) {
    bool any_enabled =
        std::any_of(settings.rules.begin(), settings.rules.end(), [](const ProgramRule& rule) { return rule.enabled; });
    if (any_enabled) return fail("program routing rules are not available in this build");

    // Without selectors nothing is rejected by a rule, and only the unmatched
    // action can send flows to the node.
    Predicate blocked = Predicate::never();
    Predicate proxy = settings.unmatched_action == ProgramRuleAction::Proxy ? Predicate::always() : Predicate::never();
    if (!udp_supported) {
        // UDP the node cannot carry is refused rather than let out directly.
        blocked = any_of({std::move(blocked), all_of({proxy, Predicate::network("udp")})});
        proxy = all_of({std::move(proxy), Predicate::network("tcp")});
    }
    return ProgramPredicates{std::move(blocked), std::move(proxy)};
}

}  // namespace pyrrox::program_routing
