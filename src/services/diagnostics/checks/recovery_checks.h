// The three checks of the recovery section: whether the run kept or restored
// the user's connection ("recovery"), whether managed runtime residue remains
// ("runtime-residue"), and whether the requested TUN's native alias
// association is clean ("tun-alias-association"). Details carry no annotation.
#pragma once

#include "services/diagnostics/checks/recovery_facts.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticCheckResult check_recovery(const RecoveryFacts& facts);
diagnostic_model::DiagnosticCheckResult check_runtime_residue(const RecoveryFacts& facts);
// From the `tunAliasObservation` of the final residue snapshot; the
// incomplete outcome whenever the observation cannot bear a verdict.
diagnostic_model::DiagnosticCheckResult check_tun_alias_association(const RecoveryFacts& facts);

}  // namespace pyrrox::diagnostic_checks
