// What the hot publication puts in front of a running kernel: the published
// slots (one rule set each, with an entity tag that changes on every
// publication) and the staged switch from published predicates to new ones
// with no moment in which a flow escapes its rules.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "foundation/uuid_v4.h"
#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/predicate.h"

namespace pyrrox::program_routing {

enum class SlotName { Blocked, Proxy };

// The letter a slot goes by in tags and request paths: "B" or "P".
std::string_view slot_letter(SlotName slot);

// One published rule set.
struct Slot : json::RecordForms<Slot> {
    Predicate predicate;
    std::string etag;       // "\"<instance>-<letter>-<uuid>-<bodyHash>\"", quotation marks included
    std::string body_hash;  // SHA-256 of the rule-set document of `predicate`
    bool offered = false;
    bool acknowledged = false;
    std::string published_at;

    bool operator==(const Slot&) const = default;
    static const json::RecordSchema<Slot>& schema();
};

// One step of a content switch: the slot it replaces and what goes there.
struct Stage {
    SlotName slot = SlotName::Blocked;
    Predicate predicate;

    bool operator==(const Stage&) const = default;
};

// The three stages from the published predicates to `next`: first block what
// either rejects, then the new proxy set together with the flows that were
// proxied and are about to be rejected, then narrow the blocked set.
std::array<Stage, 3> combine_content_predicates(const Predicate& published_blocked, const Predicate& published_proxy,
                                                const Content& next);

// A fresh slot for `predicate` of publication `instance`, neither offered nor
// acknowledged. The tag's random part is a new version-4 UUID every time; a
// random source that fails is the slot's failure (no slot without a fresh tag).
Result<Slot> build_publication_slot(std::string_view instance, SlotName slot, const Predicate& predicate,
                                    Clock& clock = system_clock(),
                                    const uuid::RandomSource& random = uuid::system_random_source());

}  // namespace pyrrox::program_routing
