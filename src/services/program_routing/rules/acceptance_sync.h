// Carrying the acceptance control into the stored hot journal, and the check
// that the kernel a journal speaks of still serves the current runtime. Both
// run on the publisher and on the program-routing commands; the journal is
// only ever changed through the locked update of the stored file, never in the
// caller's copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/journal.h"

namespace pyrrox::program_routing {

// Whether a control was written for the journal's context (same anchor and
// context revision).
bool control_belongs_to(const Control& control, const Journal& journal);

// The stored control when it belongs to `journal`, nothing otherwise.
Result<std::optional<Control>> load_context_acceptance(const Path& dir, const Journal& journal,
                                                       Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Takes the acceptance of `journal`'s context over into the stored journal:
// a new target becomes accepted and queued (its policy compiled first, holding
// no lock; a target whose content is already applied is taken as applied at
// once), and the wanted mode and a confirmation of this instance follow. Left
// alone when the control changed in between or is older than what the stored
// journal holds. "program_rules_context_changed" when the stored journal is
// another instance's or context's; the store's, reader's and writer's codes.
Result<void> sync_journal_with_acceptance(const Path& dir, const Journal& journal, Clock& clock = system_clock(),
                                          Sleeper& sleeper = real_sleeper());

// The connections open under the old mode when a mode switch is about to be
// sent: their ids, none when the capture was limited.
struct OldFlowCandidates {
    bool limited = false;
    std::vector<std::string> ids;
};

// The locked update (`update_hot_publication`) of a mode-switch record: the
// stored journal must still be `journal`'s (same instance and context
// revision, else "program_rules_context_changed"), and `change` is applied
// only while its `modeRevision` is `mode_revision`: a change for a superseded
// mode revision is a success that writes nothing.
Result<void> update_for_mode_revision(const Path& dir, const Journal& journal, std::uint64_t mode_revision,
                                      const std::function<void(Journal&)>& change, Clock& clock = system_clock(),
                                      Sleeper& sleeper = real_sleeper());

// Replaces the old-flow clean-up with a fresh one for `mode_revision`: the
// candidate ids (none when the capture was limited), no round started, and
// `limited` / `captureLimited` saying whether the capture was limited.
Result<void> record_old_flow_candidates(const Path& dir, const Journal& journal, std::uint64_t mode_revision,
                                        const OldFlowCandidates& candidates, Clock& clock = system_clock(),
                                        Sleeper& sleeper = real_sleeper());

// Records that the kernel was read back in the mode of `enabled` for
// `mode_revision`, and clears the last mode error.
Result<void> record_mode_confirmed(const Path& dir, const Journal& journal, std::uint64_t mode_revision,
                                   bool enabled, Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Records the same confirmation in the acceptance control (for `instance`,
// the stored control's mode revision and wanted mode), under the store lock.
// The stored control must still be `held`'s (anchor, context and mode
// revision, else "program_rules_context_changed");
// "program_rules_acceptance_missing" without one. A confirmation already
// equal in all four fields writes nothing; the writer's codes otherwise.
Result<void> write_mode_confirmation(const Path& dir, const Control& held, std::string_view instance,
                                     bool cleanup_pending, Clock& clock = system_clock(),
                                     Sleeper& sleeper = real_sleeper());

// The program rules of a running kernel carried over to the intent revision
// `to` that the runtime host takes for the same connection (a commit of
// settings the kernel never reads): the journal of context `from`, or one
// already carried part of the way (a context up to `to`), takes `to` as its
// context revision, and so does the acceptance control of its anchor whose
// context lies in the same span, written first, so that a failure between the
// two leaves what a second call finishes. Nothing else is changed; no journal,
// one of an earlier or a later context, or a missing folder, is a success that
// writes nothing. The store's, reader's and writer's codes.
Result<void> carry_program_rules_context(const Path& dir, std::uint64_t from, std::uint64_t to,
                                         Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Whether `state` shows `journal`'s context applied to an active "tun"
// session that is wanted running.
bool runtime_serves_journal(const runtime_state::PersistedRuntimeState& state, const Journal& journal);

// Success only when the journal's kernel is still the same process and the
// runtime state serves the journal (`runtime_serves_journal`); otherwise
// "program_rules_core_observation_limited". Failures of the identity read and
// of the runtime state load are passed on.
Result<void> check_core_still_current(const Journal& journal, Clock& clock = system_clock(),
                                      Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing
