// The delivery record: the one journal step every authorised rule-set request
// takes before it is answered. It proves the request is for the kernel start
// the journal describes, hands out the slot's current tag and predicate, and
// writes down how far the slot's content has travelled: `offered` once the
// body was served, `acknowledged` once the kernel asked again with exactly
// the current tag, which proves it holds this content. The hot worker waits
// on these two flags before it counts a new rule set as in force.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"

namespace pyrrox::program_rule_source {

using program_routing::Path;
using program_routing::Predicate;
using program_routing::RoutingObservation;
using program_routing::SlotName;

struct RuleSourceDelivery {
    std::string etag;
    Predicate predicate;
    bool not_modified = false;  // answer 304 instead of the body
    // The first offer or the first acknowledgement of this slot content, for
    // the caller to record before it answers.
    std::optional<RoutingObservation> observation;
};

// Under the program-routing store locks: the stored journal must exist
// ("program_rules_hot_not_preloaded") and be the one of `token`
// ("program_rules_source_superseded"); then a slot not yet offered becomes
// offered (its body is served, whatever the If-None-Match), a matching
// If-None-Match after an offer acknowledges it (304), anything else changes
// nothing. A changed journal is written with its revision raised by one
// ("program_rules_revision_overflow"); errors of the locks, the read and the
// write pass through and leave the file as it was.
Result<RuleSourceDelivery> record_rule_source_delivery(const Path& dir, std::string_view token, SlotName slot,
                                                       const std::optional<std::string>& if_none_match,
                                                       Clock& clock = system_clock(),
                                                       Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_rule_source
