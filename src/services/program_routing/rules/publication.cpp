#include "services/program_routing/rules/publication.h"

#include "foundation/sha256.h"
#include "foundation/timestamp.h"

namespace pyrrox::program_routing {

std::string_view slot_letter(SlotName slot) { return slot == SlotName::Blocked ? "B" : "P"; }

const json::RecordSchema<Slot>& Slot::schema() {
    using S = Slot;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>("Slot",
                                         {
                                             field<&S::predicate, PredicateKind>("predicate", Absence::Required),
                                             field<&S::etag, kind::Text>("etag", Absence::Required),
                                             field<&S::body_hash, kind::Text>("bodyHash", Absence::Required),
                                             field<&S::offered, kind::Bool>("offered", Absence::Required),
                                             field<&S::acknowledged, kind::Bool>("acknowledged", Absence::Required),
                                             field<&S::published_at, kind::Text>("publishedAt", Absence::Required),
                                         });
    return s;
}

std::array<Stage, 3> combine_content_predicates(const Predicate& published_blocked, const Predicate& published_proxy,
                                                const Content& next) {
    return {
        Stage{SlotName::Blocked, any_of({published_blocked, next.blocked})},
        Stage{SlotName::Proxy, any_of({next.proxy, all_of({published_proxy, next.blocked})})},
        Stage{SlotName::Blocked, next.blocked},
    };
}

Result<Slot> build_publication_slot(std::string_view instance, SlotName slot, const Predicate& predicate, Clock& clock,
                                    const uuid::RandomSource& random) {
    auto tag = uuid::random_v4(random);
    if (!tag) return fail(tag.code(), "publication slot entity tag: " + tag.error(), tag.failure().os_code);
    Slot out;
    out.predicate = predicate;
    out.body_hash = sha256_hex(encode_rule_source(predicate));
    out.etag = "\"" + std::string(instance) + "-" + std::string(slot_letter(slot)) + "-" +
               uuid::to_canonical_text(*tag) + "-" + out.body_hash + "\"";
    out.published_at = timestamp::format_rfc3339_utc(clock.wall_now());
    return out;
}

}  // namespace pyrrox::program_routing
