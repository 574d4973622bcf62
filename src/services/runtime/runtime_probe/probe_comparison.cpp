/*
 * Compares two readbacks by running four independent tests on the pair: connection, session, port
 * owner and collection errors. Keys are looked up through one helper that gives a null pointer
 * when the key is missing or the value is not an object, so an incomplete readback turns into a
 * failed test. Values are matched by a comparison stricter than the JSON library's own. The result
 * carries copies of both readbacks, two of the verdicts on their own and the conjunction of all
 * four.
 */
#include "services/runtime/runtime_probe/probe_comparison.h"

#include <array>
#include <string_view>

namespace pyrrox::runtime_probe {
namespace {

const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_integer(const json::Value& v) { return v.is_number_integer(); }

// Equal as JSON values: an integer never equals a fraction (1 is not 1.0),
// integers compare by value whether stored signed or unsigned.
bool same_json(const json::Value& a, const json::Value& b) {
    if (is_integer(a) || is_integer(b)) {
        if (!is_integer(a) || !is_integer(b)) return false;
        // The unsigned test has to come before the signed read: an unsigned 2^63 read as a signed
        // 64-bit number would come out negative. Once both signs agree, non-negative values are
        // compared as unsigned, so a signed 5 equals an unsigned 5.
        const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_negative != b_negative) return false;
        return a_negative ? a.get<std::int64_t>() == b.get<std::int64_t>()
                          : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Walks both objects in lockstep, which relies on both iterating their keys in the same
        // sorted order. The size check above keeps `bi` from running past its end.
        for (auto ai = a.begin(), bi = b.begin(); ai != a.end(); ++ai, ++bi) {
            if (ai.key() != bi.key() || !same_json(ai.value(), bi.value())) return false;
        }
        return true;
    }
    return a == b;
}

bool is_true(const json::Value* v) { return v && v->is_boolean() && v->get<bool>(); }

bool positive_integer(const json::Value* v) {
    if (!v || !is_integer(*v)) return false;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() > 0;
    return v->get<std::int64_t>() > 0;
}

bool both_connected(const json::Value& before, const json::Value& after) {
    return is_true(member(before, "runtimeConnected")) && is_true(member(after, "runtimeConnected"));
}

bool stable_session(const json::Value& before, const json::Value& after) {
    constexpr std::array<std::string_view, 4> kKeys{"intentRevision", "appliedIntentRevision", "nodeFingerprint",
                                                    "connectionStartedAt"};
    for (std::string_view key : kKeys) {
        const json::Value* b = member(before, key);
        const json::Value* a = member(after, key);
        // Null in the first readback fails even when the second holds null too, so two unknowns
        // never count as stable.
        if (!b || b->is_null() || !a || !same_json(*b, *a)) return false;
    }
    // Everything the intent asked for was applied when the interval began.
    return same_json(*member(before, "intentRevision"), *member(before, "appliedIntentRevision"));
}

bool observed_bundled_kernel(const json::Value& readback) {
    const json::Value* owner = member(readback, "httpPortOwner");
    return owner && is_true(member(*owner, "observed")) && is_true(member(*owner, "executableMatchesBundledKernel"));
}

bool no_collection_errors(const json::Value& readback) {
    const json::Value* errors = member(readback, "collectionErrors");
    // A missing list fails like a filled one; only an empty array shows that collection went
    // through.
    return errors && errors->is_array() && errors->empty();
}

}  // namespace

bool port_owner_identity_equal(const json::Value& before, const json::Value& after) {
    const json::Value* b = member(before, "httpPortOwner");
    const json::Value* a = member(after, "httpPortOwner");
    if (!b || !a) return false;
    for (std::string_view key : {std::string_view("pid"), std::string_view("creationTime")}) {
        const json::Value* bv = member(*b, key);
        const json::Value* av = member(*a, key);
        // Only the first value needs the range check, since an equal second one is then positive
        // too. A pid of 0 on both sides is no identity.
        if (!positive_integer(bv) || !av || !same_json(*bv, *av)) return false;
    }
    return true;
}

json::Value compare_runtime_probes(const json::Value& before, const json::Value& after) {
    const bool connected = both_connected(before, after);
    const bool session = stable_session(before, after);
    const bool owner =
        observed_bundled_kernel(before) && observed_bundled_kernel(after) && port_owner_identity_equal(before, after);
    const bool clean = no_collection_errors(before) && no_collection_errors(after);
    json::Value out = json::Value::object();
    out["after"] = after;
    out["before"] = before;
    out["consistentBoundaryOwnership"] = connected && session && owner && clean;
    out["scope"] = kComparisonScope;
    out["stablePortOwner"] = owner;
    out["stableSession"] = session;
    return out;
}

}  // namespace pyrrox::runtime_probe
