// The connection rebuild rounds: after a rule change the connections the
// kernel opened under the old rules keep their route until they end, so the
// journal's rebuild names the ones to close and each round closes the next 16
// through the control API. Before and after every close the round proves that
// it is still the kernel, the mode, the rule set and the connection the
// rebuild was made for; afterwards it lists the kernel's connections to learn
// which are really gone, and the outcome is written into the rebuild record.
// Rounds are paced by the publisher's passes: nothing here waits or retries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/control_api.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::Path;
using program_routing::RoutingObservation;
using program_routing::RuleRebuild;

// Most connections one round closes.
inline constexpr std::size_t kRebuildIdsPerRound = 16;

// Whether the rebuild has ended without trouble: selected, nothing pending,
// no capture limit and no error.
bool is_rebuild_settled(const RuleRebuild& rebuild);

// The journal as stored now when the rebuild is still the one being driven
// and everything it rests on holds: the same instance and context as
// `expected`, the same kernel, the mode confirmed on for its mode revision,
// its target fully published and acknowledged, the rebuild still in the
// journal, and an acceptance control of this context that still wants it.
// Nothing when it is not current; the journal's or the control's read codes.
Result<std::optional<Journal>> confirm_rebuild_current(const Path& dir, const Journal& expected,
                                                       const RuleRebuild& rebuild, Clock& clock = system_clock(),
                                                       Sleeper& sleeper = real_sleeper());

// The observation describing a rebuild: the journal's context, the
// rebuild's revisions and counts, its batch key ("sha256:" and the SHA-256
// of `batchId`) and `limited` when it has an error or a capture limit.
RoutingObservation build_rebuild_observation(const Journal& journal, const RuleRebuild& rebuild,
                                             std::string_view phase, std::string_view code);

// The short reason word of a failure code (exact match of the whole text),
// "operation-limited" for any other.
std::string_view rebuild_error_reason(std::string_view code);

// What a round did: the ids it handled, those it sent a DELETE for, those the
// kernel no longer listed when it began, whether a listed connection did not
// match its frozen identity, and the ids listed after its DELETEs (or why
// they could not be listed).
struct RebuildRoundResult {
    Result<std::vector<std::string>> verification = std::vector<std::string>{};
    std::vector<std::string> closed_ids;
    std::vector<std::string> absent_ids;
    bool identity_limited = false;
    std::vector<std::string> round_ids;
};

// What one round works with. `journal` is the one the step's still-current
// check returned, `worker_journal` the pass's (for the repeated checks);
// `deletes` counts the DELETE requests sent.
struct RebuildRoundContext {
    http::Client& client;
    const Journal& journal;
    const OwnerGuard& guard;
    const RuleRebuild& rebuild;
    const Path& dir;
    const Journal& worker_journal;
    std::uint32_t& deletes;
    const ControlApiOps& ops;
    Clock& clock;
    Sleeper& sleeper;
};

// One round over the first 16 round ids. Nothing when the rebuild stopped
// being current during the round; "program_rules_rebuild_mode_unconfirmed"
// when the kernel's mode is not "program_on" before the round or before a
// DELETE; "program_rules_rebuild_snapshot_limited" when the snapshot has no
// `connections` array; the reads', the guard's and the checks' codes.
Result<std::optional<RebuildRoundResult>> run_rebuild_round(const RebuildRoundContext& context);

// The locked update every change of the rebuild record goes through: the
// journal re-read under the store locks must still be of `journal`'s
// instance and context ("program_rules_context_changed"); then `change` makes
// the operation's own checks and changes, and gives the observation to queue,
// if any, which comes back once the journal is written (only when it changed).
using RebuildJournalChange = std::function<std::optional<RoutingObservation>(Journal& stored)>;
Result<std::optional<RoutingObservation>> update_rebuild_journal(const Path& dir, const Journal& journal,
                                                                 const RebuildJournalChange& change,
                                                                 Clock& clock = system_clock(),
                                                                 Sleeper& sleeper = real_sleeper());

// The same for the recordings of one rebuild: when the stored rebuild is not
// `rebuild` (by `batchId` and `target`) nothing changes and nothing comes
// back; otherwise `change` changes it and builds the observation.
using RebuildChange = std::function<RoutingObservation(Journal& stored, RuleRebuild& record)>;
Result<std::optional<RoutingObservation>> update_rebuild_record(const Path& dir, const Journal& journal,
                                                                const RuleRebuild& rebuild, const RebuildChange& change,
                                                                Clock& clock = system_clock(),
                                                                Sleeper& sleeper = real_sleeper());

// A failed round ends the rebuild: `error` := the code, `attempted`.
Result<std::optional<RoutingObservation>> record_rebuild_round_failure(const Path& dir, const Journal& journal,
                                                                       const RuleRebuild& rebuild,
                                                                       std::string_view failure_code,
                                                                       std::uint32_t deletes,
                                                                       Clock& clock = system_clock(),
                                                                       Sleeper& sleeper = real_sleeper());

// A finished round: gone and absent flows leave `pending` and `frozen`, the
// round's ids leave `roundIds`, the counts and `error` follow, `attempted`
// once no round id is left, and a complete rebuild empties `frozen`.
Result<std::optional<RoutingObservation>> record_rebuild_round_result(const Path& dir, const Journal& journal,
                                                                      const RuleRebuild& rebuild,
                                                                      const RebuildRoundResult& result,
                                                                      std::uint32_t deletes,
                                                                      Clock& clock = system_clock(),
                                                                      Sleeper& sleeper = real_sleeper());

// Queues the observation a recording gave back, if any; its failure passes through.
Result<void> queue_recorded_observation(Result<std::optional<RoutingObservation>> recorded);

// One round step as the publisher drives it for the rebuild of `worker`
// (selected, neither attempted nor complete; anything else is left alone):
// the still-current check, "rebuild-round" / "attempt", the round, then its
// failure or its result recorded, or "context-superseded" when the rebuild
// stopped being current. A round that failed only on a store lock time-out
// is not recorded: the journal stays as it was, "rebuild-round" /
// "operation-limited" is observed, and the next pass runs the round again.
Result<void> run_rebuild_round_step(http::Client& client, const Path& dir, const Journal& worker,
                                    const ControlApiOps& ops, Clock& clock = system_clock(),
                                    Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing_hot
