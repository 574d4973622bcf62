#include "commands/program_routing/program_routing_mode.h"

#include <limits>

#include "commands/program_routing/program_routing_hand_over.h"
#include "foundation/timestamp.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_guard.h"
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

// The control with the wish recorded, written under both store locks; the
// locks end with this step.
Result<Control> write_mode_wish(const store::Path& dir, const ProgramPolicyTarget& anchor, bool enabled,
                                std::uint64_t intent_revision, std::optional<std::uint64_t> required_saved_revision,
                                Clock& clock, Sleeper& sleeper) {
    auto locked = store::lock_program_routing_dir(dir, clock, sleeper);
    if (!locked) return locked.failure();
    auto control = store::prepare_acceptance_control(dir, anchor, intent_revision, clock);
    if (!control) return control.failure();
    if (enabled) {
        if (!required_saved_revision || control->target.source_saved_revision < *required_saved_revision) {
            return fail_code(code::saved_target_not_accepted);
        }
        auto policy = store::read_frozen_policy(dir, control->target);
        if (!policy) return policy.failure();
        if (!policy->enabled) return fail_code(code::saved_target_not_accepted);
    }
    if (control->desired_enabled != enabled) {
        if (control->mode_revision == std::numeric_limits<std::uint64_t>::max()) {
            return fail_code(code::revision_overflow);
        }
        control->desired_enabled = enabled;
        ++control->mode_revision;
        control->updated_at = timestamp::format_record_time(clock.wall_now());
    }
    if (auto written = store::write_acceptance_control(dir, *control); !written) return written.failure();
    return control;
}

void observe_mode_wish(const Control& control) {
    store::RoutingObservation observation;
    observation.phase = "mode-intent";
    observation.code = "accepted";
    observation.intent_revision = control.context_revision;
    observation.saved_revision = control.target.source_saved_revision;
    observation.mode_revision = control.mode_revision;
    observation.desired_enabled = control.desired_enabled;
    store::record_routing_observation(std::move(observation));
}

// Only the journal of the revision the page saw is synced; another intent's
// is the runtime host's to replace.
void bring_journal_along(const store::Path& dir, std::uint64_t expected_intent_revision, Clock& clock,
                         Sleeper& sleeper) {
    auto journal = store::load_program_rules_for_launch(clock, sleeper);
    if (!journal) return store::observe_hot_error(journal.error());
    if (!*journal || (*journal)->context_revision != expected_intent_revision) return;
    if (auto synced = store::sync_journal_with_acceptance(dir, **journal, clock, sleeper); !synced) {
        store::observe_hot_error(synced.error());
    }
}

}  // namespace

Result<void> set_program_routing_mode_intent(bool enabled, std::uint64_t expected_intent_revision,
                                             std::optional<std::uint64_t> required_saved_revision, Clock& clock,
                                             Sleeper& sleeper) {
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (expected_intent_revision != state->intent_revision) return fail_code(code::context_changed);
    if (!state->desired_running) return {};
    if (state->proxy_type != runtime_state::ProxyType::Tun) return fail_code(code::requires_tun);
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto anchor = resolve_anchor_target(*state, clock, sleeper);
    if (!anchor) return anchor.failure();
    auto control =
        write_mode_wish(*dir, *anchor, enabled, state->intent_revision, required_saved_revision, clock, sleeper);
    if (!control) return control.failure();
    observe_mode_wish(*control);
    bring_journal_along(*dir, expected_intent_revision, clock, sleeper);
    return {};
}

Result<ProgramRoutingStateView> run_program_routing_enable(std::uint64_t expected_intent_revision,
                                                           std::optional<std::uint64_t> required_saved_revision,
                                                           Clock& clock, Sleeper& sleeper) {
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kProgramRulesLocked);
    if (!gate) return gate.failure();
    if (auto wished = set_program_routing_mode_intent(true, expected_intent_revision, required_saved_revision, clock,
                                                      sleeper);
        !wished) {
        return wished.failure();
    }
    return build_program_routing_state(clock, sleeper);
}

Result<ProgramRoutingStateView> run_program_routing_disable(std::uint64_t expected_intent_revision, Clock& clock,
                                                            Sleeper& sleeper) {
    if (auto wished = set_program_routing_mode_intent(false, expected_intent_revision, std::nullopt, clock, sleeper);
        !wished) {
        return wished.failure();
    }
    return build_program_routing_state(clock, sleeper);
}

Result<std::string> set_program_routing_enabled(AppHandle& app, bool enabled, std::uint64_t expected_intent_revision,
                                                std::optional<std::uint64_t> required_saved_revision) {
    return answer_program_routing_view(app, [=] {
        return enabled ? run_program_routing_enable(expected_intent_revision, required_saved_revision)
                       : run_program_routing_disable(expected_intent_revision);
    });
}

}  // namespace pyrrox::commands::program_routing
