// Retrying program routing for a stuck application: the chain the hot worker
// follows is laid again from the current saved rules down to the publication
// journal. The saved revision becomes the acceptance control's target (frozen
// under an id derived from the rules themselves, so a second retry of the
// same rules reuses the same policy), a lost control is recreated from a
// journal that still describes the running kernel, the journal is synced with
// the control, and its recorded errors are cleared and its clean-up and
// connection rebuild armed again. Nothing happens unless a "tun" connection
// is wanted running; the answer is always the state view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/program_routing/program_routing_state.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

// The operation id a retry freezes the saved rules under: the version-5 UUID,
// in the ISO OID name space, of "program-rule-retry:<revision>:<sha256 of the
// compact settings>", lower-case and hyphenated.
std::string retry_operation_id(const SavedSnapshot& saved);

// Recreates a lost acceptance control from `journal` when its kernel still
// runs and, under both store locks, the stored journal is still that one
// (instance, context revision, anchor, kernel receipt, accepted target and
// wanted mode; "program_rules_context_changed" otherwise). A control found
// there by then is answered unchanged. The new control keeps the journal's
// wish, turned off when `target`'s policy is disabled (with the next mode
// revision). The journal's mode confirmation is cleared first, then the
// control written; when the control cannot be written the journal is put
// back as it was, so either failure leaves no control and a journal that a
// later retry adopts.
Result<pyrrox::program_routing::Control> adopt_journal_acceptance(const pyrrox::program_routing::Path& dir,
                                                                 const pyrrox::program_routing::Journal& journal,
                                                                 const ProgramPolicyTarget& anchor,
                                                                 const ProgramPolicyTarget& target,
                                                                 Clock& clock = system_clock(),
                                                                 Sleeper& sleeper = real_sleeper());

// Clears the stored journal's errors and arms its clean-up and rebuild again,
// when it still belongs to `intent_revision` and has accepted `target`
// ("program_rules_context_changed"; "program_rules_hot_not_preloaded" without
// a journal); an unchanged journal is not written. With a rebuild, the
// "rebuild-retry" / "retry-accepted" observation of what it holds.
Result<std::optional<pyrrox::program_routing::RoutingObservation>> reset_journal_for_retry(
    std::uint64_t intent_revision, const ProgramPolicyTarget& target, Clock& clock = system_clock(),
    Sleeper& sleeper = real_sleeper());

// The retry's store steps, from the saved snapshot to the journal's reset
// (the body without its gates and its answer).
Result<void> retry_program_routing_chain(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The body: start-up ready, the diagnostics gate held to the end, the chain,
// the view.
Result<ProgramRoutingStateView> run_program_routing_retry(Clock& clock = system_clock(),
                                                          Sleeper& sleeper = real_sleeper());

// `retry_program_routing`: one blocking job; the view's JSON.
Result<std::string> retry_program_routing(AppHandle& app);

}  // namespace pyrrox::commands::program_routing
