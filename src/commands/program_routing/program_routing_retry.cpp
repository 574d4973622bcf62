#include "commands/program_routing/program_routing_retry.h"

#include <limits>

#include "commands/program_routing/program_routing_freeze.h"
#include "commands/program_routing/program_routing_hand_over.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "foundation/uuid_v5.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/hot/rebuild_rounds.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::commands::program_routing {

namespace store = pyrrox::program_routing;
namespace code = program_rules_code;
using store::Journal;
using store::RoutingObservation;

namespace {

constexpr std::uint64_t kLastRevision = std::numeric_limits<std::uint64_t>::max();

bool wants_tun_connection(const runtime_state::PersistedRuntimeState& state) {
    return state.desired_running && state.proxy_type == runtime_state::ProxyType::Tun;
}

// Whether the journal under the locks is still the one the caller judged.
bool same_journal_context(const Journal& stored, const Journal& expected, const ProgramPolicyTarget& anchor) {
    return stored.instance == expected.instance && stored.context_revision == expected.context_revision &&
           stored.anchor_ref == expected.anchor_ref && stored.anchor_ref == anchor.policy_ref && stored.core &&
           expected.core && *stored.core == *expected.core && stored.accepted == expected.accepted &&
           stored.mode_revision == expected.mode_revision && stored.desired_enabled == expected.desired_enabled;
}

// The intent revision must not have moved since the retry began.
Result<void> check_intent_unmoved(std::uint64_t intent_revision, Clock& clock, Sleeper& sleeper) {
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (state->intent_revision != intent_revision) return fail_code(code::context_changed);
    return {};
}

// The control's own target when it already holds exactly the saved rules,
// else the saved revision frozen now under the retry's derived id.
Result<ProgramPolicyTarget> retry_target(const store::Path& dir, const std::optional<Control>& control,
                                         const SavedSnapshot& saved, Clock& clock, Sleeper& sleeper) {
    if (control && control->target.source_saved_revision == saved.revision) {
        auto policy = store::read_frozen_policy(dir, control->target);
        if (policy && *policy == saved.settings) return control->target;
    }
    return freeze_saved_revision_at(dir, saved.revision, saved.settings, retry_operation_id(saved), clock, sleeper);
}

}  // namespace

std::string retry_operation_id(const SavedSnapshot& saved) {
    const std::string name =
        "program-rule-retry:" + std::to_string(saved.revision) + ":" + sha256_hex(saved.settings.serialize());
    return uuid::to_canonical_text(uuid::name_based_v5(uuid::kIsoOidNamespace, name));
}

Result<Control> adopt_journal_acceptance(const Path& dir, const Journal& journal, const ProgramPolicyTarget& anchor,
                                         const ProgramPolicyTarget& target, Clock& clock, Sleeper& sleeper) {
    auto policy = store::read_frozen_policy(dir, target);
    if (!policy) return policy.failure();
    if (anchor.policy_ref != journal.anchor_ref) return fail_code(code::context_changed);
    if (auto current = store::check_core_still_current(journal, clock, sleeper); !current) return current.failure();

    auto locked = store::lock_program_routing_dir(dir, clock, sleeper);
    if (!locked) return locked.failure();
    auto existing = store::read_acceptance_control(dir);
    if (!existing) return existing.failure();
    if (*existing) return **existing;
    auto stored = store::read_hot_publication(dir);
    if (!stored) return stored.failure();
    if (!*stored || !same_journal_context(**stored, journal, anchor)) return fail_code(code::context_changed);
    const Journal previous = std::move(**stored);
    Journal next = previous;

    const bool desired = next.desired_enabled && policy->enabled;
    std::uint64_t mode_revision = next.mode_revision;
    if (desired != next.desired_enabled) {
        if (mode_revision == kLastRevision) return fail_code(code::revision_overflow);
        ++mode_revision;
    }
    if (next.revision == kLastRevision) return fail_code(code::revision_overflow);

    Control control;
    control.schema_version = 1;
    control.revision = 1;
    control.anchor_ref = anchor.policy_ref;
    control.anchor = anchor;
    control.context_revision = next.context_revision;
    control.target = target;
    control.desired_enabled = desired;
    control.mode_revision = mode_revision;
    control.updated_at = timestamp::format_record_time(clock.wall_now());

    // Whatever the journal confirmed belonged to the lost control; the
    // publisher confirms the new one afresh. A control that cannot be written
    // gives the journal its confirmation back (no reader saw it cleared: the
    // locks are held), so a failure of either write leaves the journal still
    // to adopt and no control. Were the restore to fail as well, a journal
    // without confirmation and no control is still one to adopt.
    next.confirmed_enabled.reset();
    next.confirmed_mode_revision = 0;
    ++next.revision;
    if (auto written = store::write_hot_publication(dir, next); !written) return written.failure();
    if (auto written = store::write_acceptance_control(dir, control); !written) {
        (void)store::write_hot_publication(dir, previous);
        return written.failure();
    }
    return control;
}

Result<std::optional<RoutingObservation>> reset_journal_for_retry(std::uint64_t intent_revision,
                                                                  const ProgramPolicyTarget& target, Clock& clock,
                                                                  Sleeper& sleeper) {
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    std::optional<RoutingObservation> observation;
    auto updated = store::update_hot_publication(
        *dir,
        [&](Journal& journal) -> Result<void> {
            if (journal.context_revision != intent_revision || journal.accepted != target) {
                return fail_code(code::context_changed);
            }
            journal.content_error.reset();
            journal.mode_error.reset();
            journal.source_error.reset();
            if (!journal.cleanup.ids.empty()) {
                journal.cleanup.attempted = false;
                journal.cleanup.limited = journal.cleanup.capture_limited;
                journal.cleanup.rounds = 0;
                journal.cleanup.round_ids.clear();
            }
            if (journal.rebuild) {
                store::RuleRebuild& rebuild = *journal.rebuild;
                rebuild.attempted = false;
                rebuild.error = rebuild.capture_error;
                rebuild.round_ids.clear();
                for (const auto& flow : rebuild.pending) rebuild.round_ids.push_back(flow.id);
                observation = program_routing_hot::build_rebuild_observation(journal, rebuild, "rebuild-retry",
                                                                          "retry-accepted");
            }
            return {};
        },
        clock, sleeper);
    if (!updated) return updated.failure();
    return observation;
}

Result<void> retry_program_routing_chain(Clock& clock, Sleeper& sleeper) {
    auto saved = read_saved_snapshot();
    if (!saved) return saved.failure();
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (!wants_tun_connection(*state)) return {};
    const std::uint64_t intent_revision = state->intent_revision;

    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto anchor = resolve_anchor_target(*state, clock, sleeper);
    if (!anchor) return anchor.failure();
    auto loaded = store::load_acceptance_control(*dir, clock, sleeper);
    if (!loaded) return loaded.failure();
    std::optional<Control> control = std::move(loaded).value();
    if (control && (control->context_revision != intent_revision || control->anchor_ref != anchor->policy_ref)) {
        control.reset();
    }

    auto target = retry_target(*dir, control, *saved, clock, sleeper);
    if (!target) return target.failure();
    if (auto unmoved = check_intent_unmoved(intent_revision, clock, sleeper); !unmoved) return unmoved.failure();

    if (!control) {
        auto journal = store::load_program_rules_journal(*dir, clock, sleeper);
        if (!journal) return journal.failure();
        auto matching =
            store::take_matching_program_rules(std::move(journal).value(), intent_revision, anchor->policy_ref);
        if (matching) {
            auto adopted = adopt_journal_acceptance(*dir, *matching, *anchor, *target, clock, sleeper);
            if (!adopted) return adopted.failure();
            if (adopted->context_revision != intent_revision || adopted->anchor_ref != anchor->policy_ref) {
                return fail_code(code::context_changed);
            }
        }
    }
    if (auto unmoved = check_intent_unmoved(intent_revision, clock, sleeper); !unmoved) return unmoved.failure();

    auto accepted = accept_program_target(*dir, *anchor, intent_revision, *target, clock, sleeper);
    if (!accepted) return accepted.failure();
    auto journal = store::load_program_rules_journal(*dir, clock, sleeper);
    if (!journal) return journal.failure();
    if (*journal && (*journal)->context_revision == intent_revision) {
        if (auto synced = store::sync_journal_with_acceptance(*dir, **journal, clock, sleeper); !synced) {
            return synced.failure();
        }
    }
    auto observation = reset_journal_for_retry(intent_revision, *target, clock, sleeper);
    if (!observation) return observation.failure();
    if (*observation) store::record_routing_observation(std::move(**observation));
    return {};
}

Result<ProgramRoutingStateView> run_program_routing_retry(Clock& clock, Sleeper& sleeper) {
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kProgramRulesLocked);
    if (!gate) return gate.failure();
    if (auto chained = retry_program_routing_chain(clock, sleeper); !chained) return chained.failure();
    return build_program_routing_state(clock, sleeper);
}

Result<std::string> retry_program_routing(AppHandle& app) {
    return answer_program_routing_view(app, [] { return run_program_routing_retry(); });
}

}  // namespace pyrrox::commands::program_routing
