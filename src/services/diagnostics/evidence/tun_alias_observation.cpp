/*
 * Rebuilds an observation member by member into a new object, so a key that the code does not name
 * cannot reach the result. Single values go through the model's evidence readers, each given the
 * key to read and, for words, the list of words to accept. Lists are first gathered as pointers
 * into the input, then cut at the cap while each item is shaped. The configuration is built in the
 * same way one level down, with its own answers for null and wrong kinds and its own list of
 * entries.
 */
#include "services/diagnostics/evidence/tun_alias_observation.h"

#include <string_view>
#include <vector>

#include "services/diagnostics/evidence/members.h"
#include "services/diagnostics/model/evidence_rules.h"

namespace pyrrox::diagnostic_evidence {
namespace {

namespace model = diagnostic_model;
using json::Value;

// A tag the reader does not give becomes null, so the key stands in the output either way.
Value fingerprint(const Value& value, std::string_view key) {
    return json::or_null(model::read_sha256_tag(value, key));
}

// The items `collect_json_items` gives for the member `key` (an array's
// elements, one object, else none), looked at in place: an item may nest
// deeper than a copy could safely recurse.
std::vector<const Value*> item_list(const Value& value, std::string_view key) {
    // The pointers lead into `value`, so the list may be used only while that value lives
    // unchanged.
    std::vector<const Value*> items;
    const Value* m = find_member(value, key);
    if (m && m->is_array()) {
        // Elements are taken whatever their kind: a number or a null in the array is also handed
        // to the shaper and counts towards the cap.
        for (const Value& item : *m) items.push_back(&item);
    } else if (m && m->is_object()) {
        items.push_back(m);
    }
    return items;
}

// The first items made into objects by `shape`, at most the cap.
template <class Shape>
Value capped(const std::vector<const Value*>& items, Shape shape) {
    Value out = Value::array();
    // With 40 items the first 32 are shaped in their order and 8 are left out. The cut is silent
    // here, so the caller compares the uncut list with the cap to set its flag.
    for (std::size_t i = 0; i < items.size() && i < kTunAliasListCap; ++i) out.push_back(shape(*items[i]));
    return out;
}

Value candidate(const Value& c) {
    return {{"interfaceIndex", model::evidence_unsigned(c, "interfaceIndex")},
            {"ipv6InterfaceIndex", model::evidence_unsigned(c, "ipv6InterfaceIndex")},
            {"luidFingerprint", fingerprint(c, "luidFingerprint")},
            {"aliasMatchesRequest", model::evidence_bool_or_null(c, "aliasMatchesRequest")},
            {"nativeIdentityMatch", model::evidence_bool_or_null(c, "nativeIdentityMatch")}};
}

// The address itself is not carried over: an entry tells its family, its class and its fingerprint
// only.
Value address_entry(const Value& e) {
    return {{"family", model::evidence_status_word(e, "family", {"ipv4", "ipv6"})},
            {"classification", model::evidence_status_word(e, "classification",
                                                           {"windows-placeholder-pattern", "non-routable",
                                                            "matches-current-pyrrox-config", "other-or-unknown"})},
            {"addressFingerprint", fingerprint(e, "addressFingerprint")}};
}

Value configuration_object(const Value& c) {
    Value out = Value::object();
    // One name serves as the key read and the key written, so a further count needs only its name
    // in this list.
    for (std::string_view key :
         {"interfaceIndex", "ipv6InterfaceIndex", "assignedCount", "windowsPlaceholderCount",
          "currentPyrroxConfigMatchCount", "otherOrUnknownCount", "ignoredNonRoutableCount", "assignedUnicastCount",
          "meaningfulUnicastCount", "linkLocalUnicastCount", "unspecifiedUnicastCount", "effectiveGatewayCount",
          "attachedRouteCount", "hazardousRouteCount"}) {
        out[std::string(key)] = model::evidence_unsigned(c, key);
    }
    for (std::string_view key : {"identityConfirmed", "recoveryInert", "recoveryInactivePreserved", "interfaceActive",
                                 "currentKernelCanWriteInterfaceDns"}) {
        out[std::string(key)] = model::evidence_bool_or_null(c, key);
    }
    out["actualGuidFingerprint"] = fingerprint(c, "actualGuidFingerprint");
    out["expectedGuidFingerprint"] = fingerprint(c, "expectedGuidFingerprint");
    out["identityStatus"] = model::evidence_status_word(
        c, "identityStatus",
        {"current-kernel-guid-confirmed", "alias-not-owned", "not-virtual-tun", "guid-not-current-kernel-contract",
         "observation-limited"});
    out["writerAttribution"] = model::evidence_status_word(
        c, "writerAttribution",
        {"no-effective-dns-assignment", "windows-placeholder-pattern-writer-not-proven",
         "matches-pyrrox-config-writer-not-proven", "not-current-pyrrox-config-writer-unknown",
         "mixed-assignments-writer-unknown"});
    out["concurrentWriterEvidence"] =
        model::evidence_status_word(c, "concurrentWriterEvidence", {"not-collected-no-writer-audit"});
    // The output key differs from the one read: the text under `identityObservationError` is not
    // copied, only whether there is one.
    out["identityObservationErrorPresent"] = model::evidence_text_presence(c, "identityObservationError");
    out["recoveryObservationErrorPresent"] = model::evidence_text_presence(c, "recoveryObservationError");
    // Only the count decides; a flag the input carries is not consulted.
    const std::vector<const Value*> entries = item_list(c, "entries");
    // Compared before the cut: 33 entries give true and 32 shaped ones, exactly 32 give false.
    out["entriesTruncated"] = entries.size() > kTunAliasListCap;
    out["entries"] = capped(entries, address_entry);
    return out;
}

Value configuration(const Value& value) {
    const Value* c = find_member(value, "configuration");
    if (!c || c->is_null()) return nullptr;
    return c->is_object() ? configuration_object(*c) : model::unsupported_collection_placeholder();
}

}  // namespace

json::Value normalize_tun_alias_observation(const json::Value& value) {
    // Null has to be tested first: it is not an object either and would otherwise become the
    // marker.
    if (value.is_null()) return nullptr;
    if (!value.is_object()) return model::unsupported_collection_placeholder();
    Value out = Value::object();
    out["capturedAt"] = model::evidence_timestamp(value, "capturedAt");
    out["source"] =
        model::evidence_status_word(value, "source", {"nativeWindowsApi", "native-alias-luid-all-interfaces-readonly"});
    out["associationStatus"] = model::evidence_status_word(value, "associationStatus",
                                                           {"matched", "confirmed-absent", "inactive", "limited"});
    for (std::string_view key : {"requestedAliasFingerprint", "luidFingerprint", "guidFingerprint"}) {
        out[std::string(key)] = fingerprint(value, key);
    }
    // `lookupStatus` is read as a number together with the counts, unlike `associationStatus`,
    // which is a word from a list.
    for (std::string_view key : {"lookupStatus", "interfaceIndex", "matchedAdapterCount", "candidateCount"}) {
        out[std::string(key)] = model::evidence_unsigned(value, key);
    }
    for (std::string_view key :
         {"aliasExists", "aliasActive", "recoveryInert", "resolvedAliasMatchesRequest", "observationLimited"}) {
        out[std::string(key)] = model::evidence_bool_or_null(value, key);
    }
    const std::vector<const Value*> candidates = item_list(value, "candidates");
    // Unlike `entriesTruncated`, this keeps a true flag from the input: 5 candidates marked as
    // truncated stay marked, since the cut was made earlier. A false or missing flag still becomes
    // true when more than 32 candidates are given.
    out["candidatesTruncated"] =
        model::read_bool_field(value, {"candidatesTruncated"}).value_or(false) || candidates.size() > kTunAliasListCap;
    out["candidates"] = capped(candidates, candidate);
    out["configuration"] = configuration(value);
    out["observationErrorPresent"] = model::evidence_text_presence(value, "observationError");
    out["observationErrorStage"] = model::evidence_status_word(
        value, "observationErrorStage",
        {"validation", "alias-lookup", "interface-read", "adapter-enumeration", "absence-table", "unicast-table",
         "configuration", "association", "stability"});
    out["observationNativeStatus"] = model::evidence_index32(value, "observationNativeStatus");
    return out;
}

}  // namespace pyrrox::diagnostic_evidence
