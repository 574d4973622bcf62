/*
 * Checks a whole set of program-routing settings and returns it unchanged, or a failure in its
 * place.
 */
#include "services/program_routing/program_rules.h"

namespace pyrrox::program_routing {

Result<ProgramRoutingSettings> validate_program_routing_settings(ProgramRoutingSettings settings) {
    // Tested before the refusal below, so 501 rules give the stable code while 1 to 500 rules give
    // the build message.
    if (settings.rules.size() > kMaxProgramRules || settings.unmatched_action == ProgramRuleAction::Reject) {
        return fail("program_rules_invalid_settings");
    }
    if (!settings.rules.empty()) return fail("program routing rules are not available in this build");
    return settings;
}

}  // namespace pyrrox::program_routing
