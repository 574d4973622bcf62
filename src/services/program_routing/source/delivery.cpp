#include "services/program_routing/source/delivery.h"

#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_rule_source {

namespace code = program_rules_code;
using program_routing::Journal;
using program_routing::Slot;

namespace {

RoutingObservation delivery_observation(const Journal& journal, SlotName slot, bool not_modified) {
    RoutingObservation observation;
    observation.phase = slot == SlotName::Blocked ? "source-blocked" : "source-proxy";
    observation.code = not_modified ? "conditional-ack" : "body-offered";
    observation.intent_revision = journal.context_revision;
    observation.saved_revision = journal.accepted.source_saved_revision;
    if (journal.active) observation.content_stage = static_cast<std::uint32_t>(journal.active->phase);
    return observation;
}

}  // namespace

Result<RuleSourceDelivery> record_rule_source_delivery(const Path& dir, std::string_view token, SlotName slot,
                                                       const std::optional<std::string>& if_none_match, Clock& clock,
                                                       Sleeper& sleeper) {
    RuleSourceDelivery delivery;
    auto updated = program_routing::update_hot_publication(
        dir,
        [&](Journal& journal) -> Result<void> {
            if (journal.instance != token) return fail_code(code::source_superseded);
            Slot& chosen = slot == SlotName::Blocked ? journal.blocked : journal.proxy;
            bool first = false;
            if (!chosen.offered) {
                chosen.offered = true;
                first = true;
            } else if (if_none_match && *if_none_match == chosen.etag) {
                first = !chosen.acknowledged;
                chosen.acknowledged = true;
                delivery.not_modified = true;
            }
            delivery.etag = chosen.etag;
            delivery.predicate = chosen.predicate;
            if (first) delivery.observation = delivery_observation(journal, slot, delivery.not_modified);
            return {};
        },
        clock, sleeper);
    if (!updated) return updated.failure();
    return delivery;
}

}  // namespace pyrrox::program_rule_source
