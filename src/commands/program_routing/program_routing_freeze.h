// Freezing a saved revision into the policy target a connect carries. A
// revision is frozen only while the store still vouches for it: it is the
// current one with these very settings, or a kept save receipt records it
// with their payload hash. The store keeps no copy of older settings, so the
// caller presents them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/program_policy.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/program_routing/rules/store.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

using pyrrox::program_routing::Path;
using pyrrox::program_routing::ProgramRoutingSettings;
using runtime_state::ProgramPolicyTarget;

// In `dir`, under both store locks for the check and the write: the settings
// validated (their codes) and hashed ("program_rules_file_too_large"), the
// revision vouched for ("program_rules_saved_version_unavailable"), then the
// frozen policy written or, when it exists, verified. An identifier that is
// no UUID is refused before any lock ("program_rules_invalid_operation").
// Never to be called while holding the store mutex.
Result<ProgramPolicyTarget> freeze_saved_revision_at(const Path& dir, std::uint64_t saved_revision,
                                                     const ProgramRoutingSettings& settings,
                                                     std::string_view operation_id, Clock& clock = system_clock(),
                                                     Sleeper& sleeper = real_sleeper());

// The same in the program-routing folder of this user.
Result<ProgramPolicyTarget> freeze_saved_revision(std::uint64_t saved_revision, const ProgramRoutingSettings& settings,
                                                  std::string_view operation_id, Clock& clock = system_clock(),
                                                  Sleeper& sleeper = real_sleeper());

// The command's body: the diagnostics gate held around the freeze
// ("diagnostics_program_rules_locked").
Result<ProgramPolicyTarget> run_program_routing_freeze(std::uint64_t saved_revision,
                                                       const ProgramRoutingSettings& settings,
                                                       std::string_view operation_id);

// `freeze_program_routing_target`: one blocking job behind the start-up gate;
// the target's compact JSON.
Result<std::string> freeze_program_routing_target(AppHandle& app, std::uint64_t saved_revision,
                                                  const pyrrox::json::Value& settings, std::string operation_id);

}  // namespace pyrrox::commands::program_routing
