#include "commands/program_routing/program_routing_hand_over.h"

#include <limits>

#include "commands/program_routing/program_routing_freeze.h"
#include "foundation/timestamp.h"
#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::commands::program_routing {

namespace store = pyrrox::program_routing;
namespace code = program_rules_code;

namespace {

bool wants_tun_running(const runtime_state::PersistedRuntimeState& state) {
    return state.desired_running && state.proxy_type == runtime_state::ProxyType::Tun;
}

// The journal of this intent brought in line with the control; failures are
// observed only, the control having been written already.
void sync_intent_journal(std::uint64_t intent_revision, Clock& clock, Sleeper& sleeper) {
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return store::observe_hot_error(dir.error());
    auto journal = store::load_program_rules_journal(*dir, clock, sleeper);
    if (!journal) return store::observe_hot_error(journal.error());
    if (!*journal || (*journal)->context_revision != intent_revision) return;
    if (auto synced = store::sync_journal_with_acceptance(*dir, **journal, clock, sleeper); !synced) {
        store::observe_hot_error(synced.error());
    }
}

}  // namespace

Result<ProgramPolicyTarget> resolve_anchor_target(const runtime_state::PersistedRuntimeState& state, Clock& clock,
                                                  Sleeper& sleeper) {
    if (state.program_policy_target) return *state.program_policy_target;
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return fail_code(code::hot_not_preloaded);
    auto control = store::load_acceptance_control(*dir, clock, sleeper);
    if (!control || !*control || (*control)->context_revision != state.intent_revision) {
        return fail_code(code::hot_not_preloaded);
    }
    return (*control)->anchor;
}

Result<Control> accept_program_target(const store::Path& dir, const ProgramPolicyTarget& anchor,
                                      std::uint64_t intent_revision, const ProgramPolicyTarget& target, Clock& clock,
                                      Sleeper& sleeper) {
    auto policy = store::read_frozen_policy(dir, target);
    if (!policy) return policy.failure();
    auto locked = store::lock_program_routing_dir(dir, clock, sleeper);
    if (!locked) return locked.failure();
    auto control = store::prepare_acceptance_control(dir, anchor, intent_revision, clock);
    if (!control) return control.failure();
    if (target.source_saved_revision >= control->target.source_saved_revision) {
        control->target = target;
        control->updated_at = timestamp::format_record_time(clock.wall_now());
        if (!policy->enabled && control->desired_enabled) {
            if (control->mode_revision == std::numeric_limits<std::uint64_t>::max()) {
                return fail_code(code::revision_overflow);
            }
            control->desired_enabled = false;
            ++control->mode_revision;
        }
    }
    if (auto written = store::write_acceptance_control(dir, *control); !written) return written.failure();
    return control;
}

Result<void> hand_over_saved_revision(const SaveOutcome& outcome, Clock& clock, Sleeper& sleeper) {
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (!wants_tun_running(*state)) return {};
    auto frozen = freeze_saved_revision(outcome.snapshot.revision, outcome.snapshot.settings,
                                        outcome.receipt.operation_id, clock, sleeper);
    if (!frozen) return frozen.failure();

    state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (!wants_tun_running(*state)) return {};
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto anchor = resolve_anchor_target(*state, clock, sleeper);
    if (!anchor) return anchor.failure();
    auto accepted = accept_program_target(*dir, *anchor, state->intent_revision, *frozen, clock, sleeper);
    if (!accepted) return accepted.failure();

    sync_intent_journal(state->intent_revision, clock, sleeper);
    return {};
}

void record_hand_over_error(std::string_view error, std::uint64_t saved_revision, Clock& clock, Sleeper& sleeper) {
    store::observe_hot_error(error);
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return;
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return;
    // No journal, another intent's, or one already past this revision: left
    // as it is. Every failure of the update is dropped.
    (void)store::update_hot_publication(
        *dir,
        [&](store::Journal& journal) -> Result<void> {
            if (journal.context_revision == state->intent_revision &&
                journal.accepted.source_saved_revision < saved_revision) {
                journal.content_error = std::string(error);
            }
            return {};
        },
        clock, sleeper);
}

}  // namespace pyrrox::commands::program_routing
