#include "commands/program_routing/program_routing_freeze.h"

#include <algorithm>

#include "commands/program_routing/program_routing_job.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::commands::program_routing {

namespace store = pyrrox::program_routing;
namespace code = program_rules_code;

Result<ProgramPolicyTarget> freeze_saved_revision_at(const Path& dir, std::uint64_t saved_revision,
                                                     const ProgramRoutingSettings& settings,
                                                     std::string_view operation_id, Clock& clock, Sleeper& sleeper) {
    auto normalised = store::validate_program_routing_settings(settings);
    if (!normalised) return normalised.failure();
    auto payload_hash = store::compute_settings_payload_hash(*normalised);
    if (!payload_hash) return payload_hash.failure();
    if (!uuid::parse_uuid(operation_id)) return fail_code(code::invalid_operation);

    auto locked = store::lock_program_routing_dir(dir, clock, sleeper);
    if (!locked) return locked.failure();
    auto file = store::read_program_routing_store(dir);
    if (!file) return file.failure();
    const bool current = saved_revision == file->snapshot.revision && *normalised == file->snapshot.settings;
    const bool recorded = std::any_of(file->records.begin(), file->records.end(), [&](const store::SaveRecord& r) {
        return r.saved_revision == saved_revision && r.payload_hash == *payload_hash;
    });
    if (!current && !recorded) return fail_code(code::saved_version_unavailable);

    store::SavedSnapshot frozen;
    frozen.revision = saved_revision;
    frozen.settings = std::move(normalised).value();
    frozen.policy_hash = store::compute_policy_hash(frozen.settings);
    return store::save_program_rule_policies(dir, frozen, operation_id, clock, sleeper);
}

Result<ProgramPolicyTarget> freeze_saved_revision(std::uint64_t saved_revision, const ProgramRoutingSettings& settings,
                                                  std::string_view operation_id, Clock& clock, Sleeper& sleeper) {
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    return freeze_saved_revision_at(*dir, saved_revision, settings, operation_id, clock, sleeper);
}

Result<ProgramPolicyTarget> run_program_routing_freeze(std::uint64_t saved_revision,
                                                       const ProgramRoutingSettings& settings,
                                                       std::string_view operation_id) {
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kProgramRulesLocked);
    if (!gate) return gate.failure();
    auto target = freeze_saved_revision(saved_revision, settings, operation_id);
    operation_gate::release_diagnostics_operation_gate(*gate);
    return target;
}

Result<std::string> freeze_program_routing_target(AppHandle& app, std::uint64_t saved_revision,
                                                  const json::Value& settings, std::string operation_id) {
    auto read = ProgramRoutingSettings::from_value(settings);
    if (!read) return read.failure();
    return run_program_routing_job(app,
                                   [saved_revision, settings = std::move(read).value(),
                                    operation_id = std::move(operation_id)]() -> Result<std::string> {
                                       auto target = run_program_routing_freeze(saved_revision, settings, operation_id);
                                       if (!target) return target.failure();
                                       return target->serialize();
                                   });
}

}  // namespace pyrrox::commands::program_routing
