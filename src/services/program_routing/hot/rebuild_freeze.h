// The rebuild freeze: before the content of a newly accepted target reaches
// the kernel, the connections the kernel has open are noted (the fence), with
// the ids of the rules that differ between the applied and the accepted rule
// set, as the journal's rebuild record. Once the new content is published the
// selection picks the frozen connections whose route changed and the rounds
// close them. The same step keeps a record consistent with the journal: a
// newer accepted target is merged into a rebuild still running, and a
// rebuild that no longer fits the kernel, its mode or program routing is
// dropped. The connections are read and the rule sets compared before any
// store lock is taken; every change is one locked update that re-checks what
// it rests on, and observations are queued once the locks are released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/uuid_v4.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/control_api.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::FlowIdentity;
using program_routing::Path;
using program_routing::ProgramRule;
using program_routing::RoutingObservation;
using program_routing::RuleRebuild;

// Most connection identities one snapshot keeps.
inline constexpr std::size_t kMaxRebuildSnapshotFlows = 4096;
// Most bytes of identity text (id, program, start, network) one snapshot keeps.
inline constexpr std::size_t kMaxRebuildSnapshotBytes = 1048576;

// The connections a freeze keeps: identities in byte order of `id`, one per
// id; `limited` when they do not cover every candidate of the document.
struct RebuildSnapshot {
    std::vector<FlowIdentity> flows;
    bool limited = false;
};

// The candidate connections of a /connections document, in document order up
// to the caps (a later entry of an id already taken replaces it). An entry
// that cannot be classified or named, a repeated id or a cap reached marks
// the snapshot limited. "program_rules_rebuild_snapshot_limited" when the
// document is not an object with an array `connections`.
Result<RebuildSnapshot> parse_rebuild_snapshot(json::Value document);

// The ids of the rules whose enabled selectors differ between the two rule
// lists (text folded for A to Z only, kind, action, in selector order),
// sorted in byte order, each once. Titles and ASCII letter case alone change
// nothing.
std::vector<std::string> collect_changed_rule_ids(const std::vector<ProgramRule>& baseline,
                                                  const std::vector<ProgramRule>& target);

// What the journal held when a freeze began, for the commit to re-check.
struct FreezeContext {
    runtime_state::ProgramPolicyTarget accepted;
    std::optional<runtime_state::ProgramPolicyReceipt> core;
    std::uint64_t mode_revision = 0;
    bool active = false;
};

// Installs `record` in place of no rebuild or a settled one, unless the
// journal as now stored moved on from `context` (another accepted target, a
// publication begun since, another mode revision or core) or holds a rebuild
// still running: nothing then. Gives the "rebuild-freeze" observation to
// queue once installed.
Result<std::optional<RoutingObservation>> commit_rebuild_freeze(const Path& dir, const Journal& start,
                                                                const RuleRebuild& record,
                                                                const FreezeContext& context,
                                                                Clock& clock = system_clock(),
                                                                Sleeper& sleeper = real_sleeper());

// Removes the stored rebuild while `accepted` is still the accepted target:
// a change that alters no rule leaves no rebuild behind.
Result<void> clear_settled_rebuild(const Path& dir, const Journal& start,
                                   const runtime_state::ProgramPolicyTarget& accepted,
                                   Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// "rebuild-freeze" / "frozen", or the reason word of the record's error.
RoutingObservation build_freeze_observation(const Journal& journal, const RuleRebuild& record);

// Drops the rebuild the journal holds under the lock, whichever it is, with a
// "rebuild-freeze" / "cancelled" observation; nothing when it is already gone.
Result<void> cancel_rule_rebuild(const Path& dir, const Journal& start, Clock& clock = system_clock(),
                                 Sleeper& sleeper = real_sleeper());

// One freeze step of the publisher for the journal of `instance`: nothing
// without a journal of that instance; a rebuild that no longer fits is
// cancelled, a running one for another target merged, and a new one frozen
// when the applied and the accepted rule sets differ while program routing
// is confirmed on. A failed or refused capture is no failure of the step: it
// is observed as a hot error and installed with the record. Failures are the
// journal's, the frozen policies', the random source's and the locked
// updates' codes.
Result<void> freeze_rule_rebuild(http::Client& client, std::string_view instance, const Path& dir,
                                 const ControlApiOps& ops, Clock& clock = system_clock(),
                                 Sleeper& sleeper = real_sleeper(),
                                 const uuid::RandomSource& random = uuid::system_random_source());

}  // namespace pyrrox::program_routing_hot
