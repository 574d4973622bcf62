// The legacy route preservation and route state summary shapes: listed words,
// host prefix lengths, 32-bit indexes, numbers or markers, presence flags.
#include "services/diagnostics/evidence/route_evidence.h"

#include <gtest/gtest.h>

#include <string>

#include "services/diagnostics/evidence/normalizer_cases.h"

namespace pyrrox::diagnostic_evidence {
namespace route_evidence_test {

using cases::parsed;
using json::Value;

// Serves two purposes: as a shape only its keys are compared, and as the expected fields of the
// empty object its values count as well. An empty input therefore has to give null everywhere
// except collectionErrorPresent, which is false.
const char* const kPreservationShape = R"({"checked":null,"historical":null,"usedForRecoveryGate":null,
    "configurationModified":null,"ownership":null,"classification":null,"recordCount":null,
    "collectionErrorPresent":false,"entries":null})";
// Used only for its key set. The nulls here are never compared, so a default value has to be
// listed in a case's fields to be checked.
const char* const kEntryShape = R"({"interfaceIndex":null,"family":null,"prefixLength":null,"lastObservedAt":null,
    "physicalInterfaceConfirmedAtObservation":null,"gatewayOwnership":null,"reason":null,"routeAction":null})";

// Null input stays null, any other non-object tried becomes the marker, and an object gives the
// fixed key set whatever it holds. The split between null and the marker lets a reader of the
// result tell "nothing recorded" from "something of the wrong kind".
TEST(LegacyPreservation, NonObjectsAndTheObjectFields) {
    cases::expect_same(normalize_legacy_preservation(Value()), Value(), "null");
    // The last of these is an array around an object: it must not be unwrapped and read as if it
    // were the object.
    for (const char* other : {"true", "3", "\"checked\"", "[{}]"}) {
        cases::expect_same(normalize_legacy_preservation(parsed(other)), parsed(cases::kMarker), other);
    }
    // Both members are std::string rather than const char* because some rows join a literal with
    // kMarker, and the struct has to own the text so built.
    struct Case {
        std::string input;
        std::string fields;
    };
    // A value outside its rule turns null without affecting its neighbours: "Unconfirmed" fails on
    // case alone, recordCount -2 on sign and 2.0 on kind. The error text is reduced to a flag that
    // needs a non-empty string, so "" and {"text":"x"} both give false. For entries, null stays
    // null while a lone object or a string becomes the marker; the object is not taken as a list
    // of one.
    const Case table[] = {
        {"{}", kPreservationShape},
        {R"({"checked":true,"historical":false,"usedForRecoveryGate":true,"configurationModified":false,
             "ownership":"unconfirmed","classification":"legacy-physical-host-route-preserved","recordCount":2,
             "collectionError":"access denied to 192.168.1.1","nextHop":"192.168.1.1","interfaceAlias":"Ethernet"})",
         R"({"checked":true,"historical":false,"usedForRecoveryGate":true,"configurationModified":false,
             "ownership":"unconfirmed","classification":"legacy-physical-host-route-preserved","recordCount":2,
             "collectionErrorPresent":true})"},
        {R"({"checked":"true","ownership":"Unconfirmed","classification":"preserved","recordCount":-2,
             "collectionError":""})",
         R"({"checked":null,"ownership":null,"classification":null,"recordCount":null,"collectionErrorPresent":false})"},
        {R"({"collectionError":{"text":"x"},"recordCount":2.0})", R"({"collectionErrorPresent":false,"recordCount":null})"},
        {R"({"entries":null})", R"({"entries":null})"},
        {R"({"entries":{"family":"ipv4"}})", std::string(R"({"entries":)") + cases::kMarker + "}"},
        {R"({"entries":"none"})", std::string(R"({"entries":)") + cases::kMarker + "}"},
    };
    for (const Case& c : table) {
        // The key set is compared for every row, which is what catches nextHop or interfaceAlias
        // being carried through: the fields alone would not mention them. A missing key ends only
        // the helper, so the loop still runs the remaining cases.
        cases::expect_fields(normalize_legacy_preservation(parsed(c.input)), parsed(kPreservationShape),
                             parsed(c.fields), c.input);
    }
}

// Each entry is rebuilt from its eight known keys, and each value is judged by itself. The address
// keys destination and nextHop have no place in the result.
TEST(LegacyPreservation, EntriesKeepOnlyListedWordsHostLengthsAndIndexes) {
    struct Case {
        const char* entry;
        const char* fields;
    };
    // Index 4294967295 is the last one kept and 4294967296 gives null. Prefix lengths pass only as
    // the integers 32 and 128 here, while 0, 24, 64 and 32.0 give null. The length is not checked
    // against the family: with "IPv4" refused for its capitals, 128 still stands. Times are
    // rewritten to one form, so a space and "z" become "T" and "+00:00", but an offset of +02:00
    // and the fraction .120 are kept as written.
    const Case table[] = {
        {R"({"interfaceIndex":4294967295,"family":"ipv4","prefixLength":32,"lastObservedAt":"2024-05-01 10:20:30z",
             "physicalInterfaceConfirmedAtObservation":true,"gatewayOwnership":"unconfirmed",
             "reason":"legacy-plan-has-no-creation-or-preimage-evidence","routeAction":"preserved-not-deleted",
             "destination":"203.0.113.7","nextHop":"192.168.1.1"})",
         R"({"interfaceIndex":4294967295,"family":"ipv4","prefixLength":32,"lastObservedAt":"2024-05-01T10:20:30+00:00",
             "physicalInterfaceConfirmedAtObservation":true,"gatewayOwnership":"unconfirmed",
             "reason":"legacy-plan-has-no-creation-or-preimage-evidence","routeAction":"preserved-not-deleted"})"},
        {R"({"interfaceIndex":4294967296,"family":"IPv4","prefixLength":128,"lastObservedAt":"2024-05-01T10:20:30.120+02:00"})",
         R"({"interfaceIndex":null,"family":null,"prefixLength":128,"lastObservedAt":"2024-05-01T10:20:30.120+02:00"})"},
        {R"({"interfaceIndex":-1,"family":"ipv6","prefixLength":24,"lastObservedAt":"yesterday","routeAction":"deleted"})",
         R"({"interfaceIndex":null,"family":"ipv6","prefixLength":null,"lastObservedAt":null,"routeAction":null})"},
        {R"({"interfaceIndex":12.0,"prefixLength":64,"physicalInterfaceConfirmedAtObservation":"true"})",
         R"({"interfaceIndex":null,"prefixLength":null,"physicalInterfaceConfirmedAtObservation":null})"},
        {R"({"prefixLength":0,"gatewayOwnership":"confirmed","reason":"other"})",
         R"({"prefixLength":null,"gatewayOwnership":null,"reason":null})"},
        {R"({"prefixLength":32.0})", R"({"prefixLength":null})"},
    };
    for (const Case& c : table) {
        // The entry is spliced in as JSON text, so the parser decides the kind of each number and
        // 32.0 arrives as a float, not as the integer 32.
        const Value result = normalize_legacy_preservation(parsed(std::string(R"({"entries":[)") + c.entry + "]}"));
        // This has to be an ASSERT, because the next statement indexes element 0. A failure here
        // ends the whole test, not just the case.
        ASSERT_EQ(result["entries"].size(), 1u) << c.entry;
        cases::expect_fields(result["entries"][0], parsed(kEntryShape), parsed(c.fields), c.entry);
    }
    // Any list length; each non-object element the marker.
    const Value mixed = normalize_legacy_preservation(parsed(R"({"entries":[{"family":"ipv6"},null,"x"]})"));
    // Three elements in, three out: unusable ones are replaced in place and not dropped, so
    // positions still match the input. A null element becomes the marker here, although a null
    // passed as the whole record or as entries stays null.
    cases::expect_same(mixed["entries"],
                       parsed(std::string("[") + R"({"interfaceIndex":null,"family":"ipv6","prefixLength":null,
                           "lastObservedAt":null,"physicalInterfaceConfirmedAtObservation":null,
                           "gatewayOwnership":null,"reason":null,"routeAction":null},)" +
                              cases::kMarker + "," + cases::kMarker + "]"),
                       "mixed entries");
    // Built in a loop because only the length matters. Forty empty objects must give forty rows,
    // so a cap on the list below that number would fail here.
    Value many = parsed(R"({"entries":[]})");
    for (int i = 0; i < 40; ++i) many["entries"].push_back(Value::object());
    EXPECT_EQ(normalize_legacy_preservation(many)["entries"].size(), 40u);
}

// The summary has no null or marker form of its own: whatever is not an object gives the full row
// of defaults. Inside an object, a number of the wrong kind becomes the marker, where the
// preservation record would give null.
TEST(RouteStateSummary, EighteenKeysAlwaysAndNumbersOrMarkers) {
    // Flags default to false while values default to null, so a count that was never reported
    // stays distinct from a count of 0. The text is both the expected result for non-objects and
    // the key set for the cases below.
    const char* shape = R"({"checked":false,"present":false,"phase":null,"targetCount":null,
        "protectedDestinationCount":null,"dnsServerIpCount":null,"protectedIpv6DestinationCount":null,
        "dnsServerIpv6IpCount":null,"tunInterfaceIndex":null,"tunInterfaceNamePresent":false,"baseInterfaceIndex":null,
        "baseNextHopPresent":false,"baseIpv6InterfaceIndex":null,"baseIpv6NextHopPresent":false,
        "ipv6DefaultRouteApplied":false,"tunIpv6AddressApplied":false,"planFingerprintPresent":false,
        "legacyPreservation":null})";
    // Null is in this list too, and gives the defaults, unlike null given to
    // normalize_legacy_preservation. The array around an object shows that "checked" is not picked
    // up from inside a list.
    for (const char* not_object : {"null", "[]", R"([{"checked":true}])", "\"applied\"", "7"}) {
        cases::expect_same(normalize_route_state_summary(parsed(not_object)), parsed(shape), not_object);
    }
    struct Case {
        std::string input;
        std::string fields;
    };
    // A std::string copy, so that the marker can be joined to literals on either side with +.
    const std::string marker = cases::kMarker;
    const std::string string_count = R"({"targetCount":)" + marker + "}";
    // Shared by the array and string cases: both wrong kinds must give the same marker.
    const std::string array_preservation = R"({"legacyPreservation":)" + marker + "}";
    // Numbers pass through without a range check, so -1, 2.5 and 18446744073709551615 survive
    // unchanged. Null stays null, but "3", true, an array or an object becomes the marker. Phase
    // keeps any text, path included, and only a non-string such as 5 gives null. A name counts as
    // present when it is a string, even an empty one; null and 7 do not count. In the last row a
    // preservation object holding two keys comes back with all nine, as the record's own
    // normaliser would give it.
    const Case table[] = {
        {"{}", shape},
        {R"({"checked":true,"present":true,"phase":"Applied; see C:\\route-state.json","targetCount":3,
             "protectedDestinationCount":-1,"dnsServerIpCount":2.5,"protectedIpv6DestinationCount":0,
             "dnsServerIpv6IpCount":18446744073709551615,"tunInterfaceIndex":30,"tunInterfaceName":"",
             "baseInterfaceIndex":12,"baseNextHop":"192.168.1.1","baseIpv6InterfaceIndex":12,"baseIpv6NextHop":"fe80::1",
             "ipv6DefaultRouteApplied":true,"tunIpv6AddressApplied":true,"planFingerprintPresent":true,
             "planFingerprint":"sha256:00"})",
         R"({"checked":true,"present":true,"phase":"Applied; see C:\\route-state.json","targetCount":3,
             "protectedDestinationCount":-1,"dnsServerIpCount":2.5,"protectedIpv6DestinationCount":0,
             "dnsServerIpv6IpCount":18446744073709551615,"tunInterfaceIndex":30,"tunInterfaceNamePresent":true,
             "baseInterfaceIndex":12,"baseNextHopPresent":true,"baseIpv6InterfaceIndex":12,"baseIpv6NextHopPresent":true,
             "ipv6DefaultRouteApplied":true,"tunIpv6AddressApplied":true,"planFingerprintPresent":true})"},
        {R"({"checked":"true","phase":5,"tunInterfaceName":null,"targetCount":null,"baseNextHop":7})",
         R"({"checked":false,"phase":null,"tunInterfaceNamePresent":false,"targetCount":null,"baseNextHopPresent":false})"},
        {R"({"targetCount":"3"})", string_count},
        {R"({"targetCount":true,"tunInterfaceIndex":[30],"baseInterfaceIndex":{"i":12}})",
         R"({"targetCount":)" + marker + R"(,"tunInterfaceIndex":)" + marker + R"(,"baseInterfaceIndex":)" + marker + "}"},
        {R"({"legacyPreservation":null})", R"({"legacyPreservation":null})"},
        {R"({"legacyPreservation":[]})", array_preservation},
        {R"({"legacyPreservation":"kept"})", array_preservation},
        {R"({"legacyPreservation":{"checked":true,"entries":[]}})",
         R"({"legacyPreservation":{"checked":true,"historical":null,"usedForRecoveryGate":null,
             "configurationModified":null,"ownership":null,"classification":null,"recordCount":null,
             "collectionErrorPresent":false,"entries":[]}})"},
    };
    for (const Case& c : table) {
        // Only the members named in a case's fields have their values checked, but a nested member
        // such as legacyPreservation is compared whole, with its own keys and values.
        cases::expect_fields(normalize_route_state_summary(parsed(c.input)), parsed(shape), parsed(c.fields), c.input);
    }
}

}  // namespace route_evidence_test
}  // namespace pyrrox::diagnostic_evidence
