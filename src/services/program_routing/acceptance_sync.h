// Carrying the acceptance control into the stored hot journal, and the check
// that the kernel a journal speaks of still serves the current runtime. Both
// run on the publisher and on the program-routing commands; the journal is
// only ever changed through the locked update of the stored file, never in the
// caller's copy.
#pragma once

#include <optional>

#include "foundation/clock.h"
#include "services/program_routing/acceptance.h"
#include "services/program_routing/journal.h"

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

// Success only when the journal's kernel is still the same process and the
// runtime state shows that journal's context applied to an active "tun"
// session that is wanted running; otherwise
// "program_rules_core_observation_limited". Failures of the identity read and
// of the runtime state load are passed on.
Result<void> check_core_still_current(const Journal& journal, Clock& clock = system_clock(),
                                      Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing
