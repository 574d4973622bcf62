// Handing a new saved revision over to a running TUN connection: frozen, made
// the acceptance control's target, and carried into the hot publication
// journal, whose publisher in the runtime host then applies it without a
// reconnect. Each step takes the store locks for itself only, so a later save
// or the publisher may act in between; the control only ever moves forward
// (never back to a lower saved revision) and a disabled policy can switch
// its wanted mode off, never on. The enable and retry commands use the same
// two steps (the anchor in force, the acceptance of a target).
#pragma once

#include <cstdint>
#include <string_view>

#include "commands/program_routing/program_routing_save.h"
#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "services/program_routing/rules/acceptance.h"

namespace pyrrox::commands::program_routing {

using pyrrox::program_routing::Control;

// The target in force for the runtime intent: the intent's own program
// target, else the anchor of a control written for this intent revision;
// "program_rules_hot_not_preloaded" otherwise (also when the folder or the
// control cannot be read).
Result<ProgramPolicyTarget> resolve_anchor_target(const runtime_state::PersistedRuntimeState& state,
                                                  Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Makes `target` the control's target when it is not older than the one the
// control holds (by saved revision), under both store locks; a disabled policy
// turns `desiredEnabled` off with the next `modeRevision`
// ("program_rules_revision_overflow" at the last one, nothing written). The
// control as written.
Result<Control> accept_program_target(const pyrrox::program_routing::Path& dir, const ProgramPolicyTarget& anchor,
                                      std::uint64_t intent_revision, const ProgramPolicyTarget& target,
                                      Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Nothing unless the intent wants a "tun" connection running (checked before
// and after the freeze); then the freeze, the anchor and the acceptance
// (their failures are the result), and the journal of this intent synced with
// the control (its failures only observed).
Result<void> hand_over_saved_revision(const SaveOutcome& outcome, Clock& clock = system_clock(),
                                      Sleeper& sleeper = real_sleeper());

// A failed hand-over: observed, and written as the journal's `contentError`
// (its revision raised by one) when the journal belongs to this intent and
// has accepted an older revision than `saved_revision`. Never fails.
void record_hand_over_error(std::string_view error, std::uint64_t saved_revision, Clock& clock = system_clock(),
                            Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::commands::program_routing
