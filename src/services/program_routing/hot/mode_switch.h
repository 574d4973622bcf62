// The kernel's mode step: program routing is switched on and off in the
// running kernel by its control-API mode, "program_on" while program routing
// is wanted and "program_off" otherwise. One step reads the kernel's mode,
// captures the connections of the old mode, sends the PATCH, reads the mode
// back, records the confirmation in the journal and in the acceptance
// control, and closes the old connections in at most three clean-up rounds
// of 16 connections per call, so that programs reopen them under the new
// mode. Requests go only through `control_api.h`; the journal and the control
// change only through their locked updates, and no store lock is held across
// a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/control_api.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::Control;
using program_routing::Path;
using program_routing::RoutingObservation;

// Most connections one clean-up call deletes; the rest of a round waits for the next call.
inline constexpr std::size_t kCleanupIdsPerCall = 16;
// Most clean-up rounds one mode revision gets.
inline constexpr std::uint8_t kMaxCleanupRounds = 3;

// "program_on" when program routing is wanted, "program_off" otherwise: the
// text every read-back of the mode must equal.
std::string_view wanted_mode(const Journal& journal);

// One mode step for the journal's `modeRevision`. `journal` is the stored
// journal with `held` applied in memory; `held` is the acceptance control of
// the journal's context loaded for this pass, or none. Success also when the
// step found nothing to do, its request obsolete, or the content for
// "program_on" not yet delivered. "program_rules_mode_unknown" when the mode
// is missing, the PATCH fails or the kernel reads back another mode;
// "program_rules_context_changed" when the stored journal is gone; the
// errors of the reads, the guard and the locked updates otherwise, the
// failure to record the confirmation in the journal among them (the
// acceptance control already holds it then: the next pass repeats the step).
Result<void> switch_kernel_mode(http::Client& client, const Path& dir, const Journal& journal,
                                const std::optional<Control>& held, const ControlApiOps& ops,
                                Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// One clean-up call for `mode_revision`: starts a round when none is in
// progress (at most three), then deletes the first 16 ids of the round, each
// after the owner check, a read of the kernel's mode and a re-read of the
// journal and the acceptance control, and records the round's result from a
// fresh listing. Success when there is nothing to do or a newer mode
// revision, another instance or a changed context supersedes the round;
// "program_rules_mode_unknown" when the kernel left the wanted mode.
Result<void> run_old_flow_cleanup(http::Client& client, const Journal& journal, std::uint64_t mode_revision,
                                  const Path& dir, const ControlApiOps& ops, Clock& clock = system_clock(),
                                  Sleeper& sleeper = real_sleeper());

// Records one clean-up call in the stored journal (for `mode_revision` only):
// `ids` keeps what the verify listing still shows (unchanged when the listing
// failed), `roundIds` drops the attempted ids and those no longer in `ids`,
// and `attempted` and `limited` follow. The result is the "mode-cleanup"
// observation to record ("retry-pending" when a DELETE or the listing failed,
// else "round-confirmed").
Result<RoutingObservation> record_cleanup_round_result(const Path& dir, const Journal& journal,
                                                       std::uint64_t mode_revision,
                                                       const Result<std::vector<std::string>>& verified,
                                                       bool failure_mark, const std::vector<std::string>& attempted,
                                                       Clock& clock = system_clock(),
                                                       Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing_hot
