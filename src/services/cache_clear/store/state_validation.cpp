/*
 * Decides whether the bytes of a state file can be used as a Store. The strict read comes first,
 * and the repair runs only when that read fails; a Store that reads but breaks an invariant is
 * refused, not repaired. The repair replaces nothing but purge history, and its result must pass
 * the same invariants. The flag in ValidatedStore tells the caller that the old bytes need
 * preserving before a commit.
 */
#include "services/cache_clear/store/state_validation.h"

#include <string>

#include "foundation/json/text_reader.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear {
namespace {

Result<void> check_owner(const ProcessOwner& owner) {
    return check_cache_clear_process_owner(owner.pid, owner.creation_time);
}

// Accepts 1 whether the parser holds it as unsigned or signed; 1.0 and "1" both fail.
bool is_integer_one(const json::Value& v) {
    return (v.is_number_unsigned() && v.get<std::uint64_t>() == 1) ||
           (v.is_number_integer() && v.get<std::int64_t>() == 1);
}

bool is_string_equal(const json::Value& v, std::string_view expected) {
    return v.is_string() && v.get_ref<const std::string&>() == expected;
}

// The repair's identity checks on the raw object, in their order.
bool raw_identity_holds(const json::Value& object, std::string_view owner_sid) {
    auto version = object.find("schemaVersion");
    if (version == object.end() || !is_integer_one(*version)) return false;
    auto product = object.find("productId");
    if (product == object.end() || !is_string_equal(*product, kProductId)) return false;
    auto sid = object.find("ownerSid");
    if (sid == object.end() || !is_string_equal(*sid, owner_sid)) return false;
    // Only presence counts, and null will do. Store's table does not require these keys, so
    // without this test a file that lost `activeProfile` would read as having no profile in use.
    return object.contains("activeProfile") && object.contains("operation");
}

Result<ValidatedStore> repair_history(std::string_view bytes, const CacheClearEnvironment& environment) {
    // The strict reader refuses a repeated key: so does the repair, which
    // would otherwise keep the last of them.
    auto parsed = json::parse_without_repeated_keys(bytes);
    if (!parsed || !parsed->is_object()) return fail_code(kStateInvalid);
    json::Value object = std::move(parsed).value();
    if (!raw_identity_holds(object, environment.user_sid)) return fail_code(kStateIdentityInvalid);

    bool repaired = false;
    auto retired = object.find("retiredTargets");
    // The list is replaced as a whole; readable entries beside a broken one are not kept.
    if (retired == object.end() || retired_targets_unreadable(*retired)) {
        object["retiredTargets"] = json::Value::array();
        repaired = true;
    }
    auto purge = object.find("lastPurge");
    // A missing `lastPurge` is no damage, as it reads as an empty optional.
    if (purge != object.end() && last_purge_unreadable(*purge)) {
        *purge = nullptr;
        repaired = true;
    }
    // Nothing was replaced, so the strict read failed elsewhere, for instance in `operation`,
    // which is not repaired.
    if (!repaired) return fail_code(kStateInvalid);

    auto store = Store::from_value(object);
    if (!store) return fail_code(kStateInvalid);
    if (auto held = check_cache_clear_store_invariants(*store, environment); !held) return held.failure();
    // Overwrites even a readable status. With the list emptied the marker says 0 remaining; with
    // three targets kept and only `lastPurge` broken it says 3.
    store->last_purge = cache_clear_history_marker(store->retired_targets.size());
    return ValidatedStore{std::move(store).value(), true};
}

}  // namespace

PurgeStatus cache_clear_history_marker(std::size_t remaining_targets) {
    PurgeStatus marker;
    marker.remaining_targets = remaining_targets;
    marker.last_error = std::string(kHistoryLimited);
    return marker;
}

// Stops at the first broken rule, so the order of the checks decides which code the caller sees.
// It changes nothing in the Store.
Result<void> check_cache_clear_store_invariants(const Store& store, const CacheClearEnvironment& environment) {
    if (store.schema_version != kStoreSchemaVersion || store.product_id != kProductId ||
        store.owner_sid != environment.user_sid) {
        return fail_code(kStateIdentityInvalid);
    }
    if (store.active_profile) {
        if (auto id = check_cache_clear_generation_id(*store.active_profile); !id) return id;
    }
    if (store.retired_targets.size() > kMaxRetiredTargets) return fail_code(kQueueFull);
    for (const RetiredTarget& retired : store.retired_targets) {
        if (auto id = check_cache_clear_generation_id(retired.operation_id); !id) return id;
        for (const ProcessOwner& owner : retired.owners) {
            if (auto valid = check_owner(owner); !valid) return valid;
        }
        if (auto path = cache_clear_target_folder(environment, retired.target); !path) return path.failure();
        // Purging the generation in use would delete live data, so it may not be queued. Planned
        // targets below have no such check.
        if (store.active_profile && retired.target.kind == TargetKind::Generation &&
            retired.target.id == *store.active_profile) {
            return fail_code(kActiveProfileIsRetired);
        }
    }
    if (!store.operation) return success();

    const StoredOperation& operation = *store.operation;
    if (auto id = check_cache_clear_generation_id(operation.id); !id) return id;
    if (auto owner = check_owner(operation.owner); !owner) return owner;
    if (operation.child) {
        if (auto child = check_owner(*operation.child); !child) return child;
    }
    if (operation.planned_targets.size() > kMaxPlannedTargets) return fail_code(kPlannedTargetsInvalid);
    for (const RetiredTarget& planned : operation.planned_targets) {
        for (const ProcessOwner& owner : planned.owners) {
            if (auto valid = check_owner(owner); !valid) return valid;
        }
        // Equality with the operation's id, already checked above, also settles the form of this
        // one.
        if (planned.operation_id != operation.id) return fail_code(kTargetOwnerChanged);
        if (auto path = cache_clear_target_folder(environment, planned.target); !path) return path.failure();
    }
    return success();
}

Result<ValidatedStore> validate_cache_clear_state(std::string_view bytes, const CacheClearEnvironment& environment) {
    auto strict = Store::deserialize(bytes);
    if (!strict) return repair_history(bytes, environment);
    if (auto held = check_cache_clear_store_invariants(*strict, environment); !held) return held.failure();
    return ValidatedStore{std::move(strict).value(), false};
}

}  // namespace pyrrox::cache_clear
