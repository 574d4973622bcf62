/*
 * Keeps two stored records in step: the acceptance control, which says what is wanted, and the hot
 * journal, which says what the kernel was given. One direction takes the control's target and mode
 * into the journal, the other writes a mode confirmation back into the control, and a third path
 * moves both to a new context revision. The caller's journal serves only to identify the instance
 * and context; each change is made to the copy read from disk under the lock. Work based on an
 * outdated view either fails with a context code or leaves the file alone.
 */
#include "services/program_routing/rules/acceptance_sync.h"

#include <utility>

#include "foundation/timestamp.h"
#include "platform/files.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing {

namespace code = program_rules_code;

bool control_belongs_to(const Control& control, const Journal& journal) {
    return control.anchor_ref == journal.anchor_ref && control.context_revision == journal.context_revision;
}

Result<std::optional<Control>> load_context_acceptance(const Path& dir, const Journal& journal, Clock& clock,
                                                       Sleeper& sleeper) {
    auto control = load_acceptance_control(dir, clock, sleeper);
    if (!control) return control.failure();
    // A control of another anchor or context is reported as none, not as a failure, so the sync
    // then succeeds without touching the journal.
    if (*control && !control_belongs_to(**control, journal)) return std::optional<Control>{};
    return control;
}

Result<void> sync_journal_with_acceptance(const Path& dir, const Journal& journal, Clock& clock, Sleeper& sleeper) {
    auto loaded = load_context_acceptance(dir, journal, clock, sleeper);
    if (!loaded) return loaded.failure();
    if (!*loaded) return {};
    // This snapshot is what the compiled content belongs to; the locked part below compares the
    // file with it before using either.
    const Control control = std::move(**loaded);

    // Compiled before the store is locked: a policy can be large.
    std::optional<Content> compiled;
    // Reading and compiling are skipped when the caller's journal already accepts this target, as
    // on a pass where only the mode changed.
    if (control.target != journal.accepted) {
        auto settings = read_frozen_policy(dir, control.target);
        if (!settings) return settings.failure();
        compiled = compile_program_predicate(*settings, journal.udp_supported);
    }

    return update_hot_publication(
        dir,
        [&](Journal& stored) -> Result<void> {
            // The journal on disk may have been replaced while the policy was compiled without a
            // lock, so its identity is checked again here.
            if (stored.instance != journal.instance || stored.context_revision != journal.context_revision) {
                return fail_code(code::context_changed);
            }
            // Another writer may have changed the acceptance since it was
            // read; then this pass leaves the journal to the next one.
            auto again = read_acceptance_control(dir);
            if (!again) return again.failure();
            // If the snapshot was at revision 7 and the file is now at 8, the compiled content may
            // be for the wrong target. The other two tests keep the journal from going backwards:
            // an accepted saved revision of 12 is not replaced by a target of 11, nor a mode
            // revision by a lower one.
            if (!*again || (*again)->revision != control.revision ||
                stored.accepted.source_saved_revision > (*again)->target.source_saved_revision ||
                stored.mode_revision > (*again)->mode_revision) {
                return {};
            }
            // Compared before the control is applied, because applying it makes its target the
            // accepted one and the difference would be lost.
            const bool same_target = stored.accepted == control.target;
            apply_control_to_journal(stored, control);
            // The shortcut needs no publication under way and an applied hash equal to the
            // compiled one. Two targets can differ in their references and still compile to the
            // same content; then only the applied record moves to the new target.
            if (compiled && !stored.active && stored.applied && stored.applied->content_hash == compiled->hash) {
                // The kernel already serves exactly this content: nothing to publish.
                stored.applied = Applied{{}, control.target, compiled->hash,
                                         timestamp::format_rfc3339_utc(clock.wall_now())};
                stored.queued.reset();
            }
            // A content error was recorded against the earlier target; when the target stays the
            // same, the error still applies and is kept.
            if (!same_target) stored.content_error.reset();
            return {};
        },
        clock, sleeper);
}

Result<void> update_for_mode_revision(const Path& dir, const Journal& journal, std::uint64_t mode_revision,
                                      const std::function<void(Journal&)>& change, Clock& clock,
                                      Sleeper& sleeper) {
    return update_hot_publication(
        dir,
        [&](Journal& stored) -> Result<void> {
            if (stored.instance != journal.instance || stored.context_revision != journal.context_revision) {
                return fail_code(code::context_changed);
            }
            // A wrong instance or context is a failure above, but an outdated mode revision is
            // not: with 5 stored, a change meant for 4 is dropped quietly because a newer switch
            // has taken over.
            if (stored.mode_revision == mode_revision) change(stored);
            return {};
        },
        clock, sleeper);
}

Result<void> record_old_flow_candidates(const Path& dir, const Journal& journal, std::uint64_t mode_revision,
                                        const OldFlowCandidates& candidates, Clock& clock, Sleeper& sleeper) {
    return update_for_mode_revision(
        dir, journal, mode_revision,
        [&](Journal& stored) {
            Cleanup cleanup;
            cleanup.mode_revision = mode_revision;
            // Ids from a limited capture are dropped even if some were given. The flags then tell
            // an empty list that means no open connections from one that means they are not fully
            // known.
            if (!candidates.limited) cleanup.ids = candidates.ids;
            cleanup.limited = candidates.limited;
            cleanup.capture_limited = candidates.limited;
            stored.cleanup = std::move(cleanup);
        },
        clock, sleeper);
}

Result<void> record_mode_confirmed(const Path& dir, const Journal& journal, std::uint64_t mode_revision,
                                   bool enabled, Clock& clock, Sleeper& sleeper) {
    return update_for_mode_revision(
        dir, journal, mode_revision,
        [&](Journal& stored) {
            // The mode, its revision and the cleared error go into one update, so a reader of the
            // journal does not find a confirmed mode paired with another switch's revision.
            stored.confirmed_enabled = enabled;
            stored.confirmed_mode_revision = mode_revision;
            stored.mode_error.reset();
        },
        clock, sleeper);
}

Result<void> write_mode_confirmation(const Path& dir, const Control& held, std::string_view instance,
                                     bool cleanup_pending, Clock& clock, Sleeper& sleeper) {
    // Held until return, so the control compared below is the same one the writer reads again and
    // replaces.
    auto lock = lock_program_routing_dir(dir, clock, sleeper);
    if (!lock) return lock.failure();
    auto stored = read_acceptance_control(dir);
    if (!stored) return stored.failure();
    if (!*stored) return fail_code(code::acceptance_missing);
    Control control = std::move(**stored);
    // The control's own revision is left out of this test: a new target accepted in the meantime
    // does not stop the confirmation, but a new mode switch does.
    if (control.anchor_ref != held.anchor_ref || control.context_revision != held.context_revision ||
        control.mode_revision != held.mode_revision) {
        return fail_code(code::context_changed);
    }
    ModeConfirmation confirmation;
    confirmation.instance = std::string(instance);
    // Taken from the control just read under the lock, not from the caller's copy.
    confirmation.revision = control.mode_revision;
    confirmation.enabled = control.desired_enabled;
    confirmation.cleanup_pending = cleanup_pending;
    if (control.confirmed == confirmation) return {};
    control.confirmed = std::move(confirmation);
    return write_acceptance_control(dir, control);
}

Result<void> carry_program_rules_context(const Path& dir, std::uint64_t from, std::uint64_t to, Clock& clock,
                                         Sleeper& sleeper) {
    auto exists = platform::file_metadata(dir);
    if (!exists) {
        if (platform::is_not_found(exists.failure())) return {};
        return fail_code(code::journal_read_failed);
    }
    auto lock = lock_program_routing_dir(dir, clock, sleeper);
    if (!lock) return lock.failure();
    auto stored = read_hot_publication(dir);
    if (!stored) return stored.failure();
    if (!*stored) return {};
    Journal journal = std::move(**stored);
    // Both ends count: from 5 to 8, a journal at 5, 6 or 8 is in the span, while 4 and 9 are left
    // alone. If the start is above the end, nothing matches.
    const auto in_span = [&](std::uint64_t revision) { return revision >= from && revision <= to; };
    if (!in_span(journal.context_revision)) return {};

    auto control = read_acceptance_control(dir);
    if (!control) return control.failure();
    // A control already at the end revision is skipped, so a repeated call after a failed journal
    // write goes straight on to the journal.
    if (*control && (*control)->anchor_ref == journal.anchor_ref && in_span((*control)->context_revision) &&
        (*control)->context_revision != to) {
        (*control)->context_revision = to;
        if (auto written = write_acceptance_control(dir, **control); !written) return written.failure();
    }
    // Placed after the control step, so a control that lags behind is still moved when the journal
    // is already at the end revision.
    if (journal.context_revision == to) return {};
    if (journal.revision == UINT64_MAX) return fail_code(code::revision_overflow);
    journal.context_revision = to;
    ++journal.revision;
    return write_hot_publication(dir, journal);
}

bool runtime_serves_journal(const runtime_state::PersistedRuntimeState& state, const Journal& journal) {
    // Both the intent and the applied revision must match. With a journal at 9, an intent of 9
    // that is applied only up to 8 does not count as served.
    return state.intent_revision == journal.context_revision &&
           state.applied_intent_revision == journal.context_revision && state.desired_running &&
           state.proxy_type == runtime_state::ProxyType::Tun && state.session_active;
}

Result<void> check_core_still_current(const Journal& journal, Clock& clock, Sleeper& sleeper) {
    // Stays false when the journal records no process, so such a journal ends with the
    // limited-observation code.
    bool same_process = false;
    if (journal.core) {
        auto same = kernel_process::verify_process_identity(*journal.core);
        if (!same) return same.failure();
        same_process = *same;
    }
    // Loaded even when the process has already changed, so a failure to load the state is reported
    // ahead of the limited-observation code.
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (!same_process || !runtime_serves_journal(*state, journal)) return fail_code(code::core_observation_limited);
    return {};
}

}  // namespace pyrrox::program_routing
