// The predicate compiler: a rule set as the blocked and proxy predicates the
// kernel enforces; every other flow goes direct.
#pragma once

#include "services/program_routing/predicate.h"
#include "services/program_routing/program_rules.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

struct ProgramPredicates {
    Predicate blocked;
    Predicate proxy;
};

// The blocked and proxy predicates of the settings for a node with or without
// UDP. Only settings without enabled rules can be compiled in this build; any
// enabled rule fails with "program routing rules are not available in this build".
Result<ProgramPredicates> compile_program_predicate(const ProgramRoutingSettings& settings, bool udp_supported);

}  // namespace pyrrox::program_routing
