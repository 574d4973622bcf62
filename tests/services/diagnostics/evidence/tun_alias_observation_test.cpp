// The TUN alias observation: words, fingerprints, 32-bit status codes, error
// texts as flags only, and the candidate and address lists cut at 32.
#include "services/diagnostics/evidence/tun_alias_observation.h"

#include <gtest/gtest.h>

#include <string>

#include "services/diagnostics/evidence/normalizer_cases.h"

namespace pyrrox::diagnostic_evidence {
namespace tun_alias_observation_test {

using cases::parsed;
using json::Value;

const char* const kObservationShape = R"({"capturedAt":null,"source":null,"associationStatus":null,
    "requestedAliasFingerprint":null,"luidFingerprint":null,"guidFingerprint":null,"lookupStatus":null,
    "interfaceIndex":null,"matchedAdapterCount":null,"candidateCount":null,"aliasExists":null,"aliasActive":null,
    "recoveryInert":null,"resolvedAliasMatchesRequest":null,"observationLimited":null,"candidatesTruncated":false,
    "candidates":[],"configuration":null,"observationErrorPresent":false,"observationErrorStage":null,
    "observationNativeStatus":null})";
const char* const kConfigurationShape = R"({"interfaceIndex":null,"ipv6InterfaceIndex":null,"assignedCount":null,
    "windowsPlaceholderCount":null,"currentPyrroxConfigMatchCount":null,"otherOrUnknownCount":null,
    "ignoredNonRoutableCount":null,"assignedUnicastCount":null,"meaningfulUnicastCount":null,
    "linkLocalUnicastCount":null,"unspecifiedUnicastCount":null,"effectiveGatewayCount":null,"attachedRouteCount":null,
    "hazardousRouteCount":null,"identityConfirmed":null,"recoveryInert":null,"recoveryInactivePreserved":null,
    "interfaceActive":null,"currentKernelCanWriteInterfaceDns":null,"actualGuidFingerprint":null,
    "expectedGuidFingerprint":null,"identityStatus":null,"writerAttribution":null,"concurrentWriterEvidence":null,
    "identityObservationErrorPresent":false,"recoveryObservationErrorPresent":false,"entriesTruncated":false,
    "entries":[]})";

std::string digits(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

// A list of `n` objects, the i-th with interfaceIndex i.
Value indexed_items(int n) {
    Value items = Value::array();
    for (int i = 0; i < n; ++i) items.push_back(Value{{"interfaceIndex", i}});
    return items;
}

TEST(TunAliasObservation, NonObjectsAndPlainFields) {
    cases::expect_same(normalize_tun_alias_observation(Value()), Value(), "null");
    for (const char* other : {"[]", "\"Pyrrox TUN\"", "12", "false"}) {
        cases::expect_same(normalize_tun_alias_observation(parsed(other)), parsed(cases::kMarker), other);
    }
    const std::string lower = "sha256:" + digits(64, 'a');
    const std::string upper = "sha256:" + digits(64, 'F');
    struct Case {
        std::string input;
        std::string fields;
    };
    const Case table[] = {
        {"{}", kObservationShape},
        {R"({"capturedAt":"2024-05-01 10:20:30Z","source":"nativeWindowsApi","associationStatus":"matched",
             "requestedAliasFingerprint":")" + lower + R"(","luidFingerprint":")" + upper + R"(",
             "guidFingerprint":"sha256:)" + digits(63, 'a') + R"(","lookupStatus":4294967296,"interfaceIndex":30,
             "matchedAdapterCount":1,"candidateCount":2,"aliasExists":true,"aliasActive":false,"recoveryInert":true,
             "resolvedAliasMatchesRequest":false,"observationLimited":true,"observationError":"lookup of Pyrrox TUN failed",
             "observationErrorStage":"alias-lookup","observationNativeStatus":4294967295,"requestedAlias":"Pyrrox TUN"})",
         R"({"capturedAt":"2024-05-01T10:20:30+00:00","source":"nativeWindowsApi","associationStatus":"matched",
             "requestedAliasFingerprint":")" + lower + R"(","luidFingerprint":")" + upper + R"(","guidFingerprint":null,
             "lookupStatus":4294967296,"interfaceIndex":30,"matchedAdapterCount":1,"candidateCount":2,"aliasExists":true,
             "aliasActive":false,"recoveryInert":true,"resolvedAliasMatchesRequest":false,"observationLimited":true,
             "observationErrorPresent":true,"observationErrorStage":"alias-lookup","observationNativeStatus":4294967295})"},
        {R"({"capturedAt":"soon","source":"NativeWindowsApi","associationStatus":"Matched","observationError":"",
             "observationNativeStatus":4294967296,"observationErrorStage":"Stability","luidFingerprint":"SHA256:)" +
             digits(64, 'a') + R"(","guidFingerprint":" sha256:)" + digits(64, '0') + R"(","interfaceIndex":-3})",
         R"({"capturedAt":null,"source":null,"associationStatus":null,"observationErrorPresent":false,
             "observationNativeStatus":null,"observationErrorStage":null,"luidFingerprint":null,"guidFingerprint":null,
             "interfaceIndex":null})"},
        {R"({"source":"native-alias-luid-all-interfaces-readonly","associationStatus":"confirmed-absent",
             "requestedAliasFingerprint":"sha256:)" + digits(63, 'a') + "g" + R"(","observationError":7})",
         R"({"source":"native-alias-luid-all-interfaces-readonly","associationStatus":"confirmed-absent",
             "requestedAliasFingerprint":null,"observationErrorPresent":false})"},
    };
    for (const Case& c : table) {
        const Value result = normalize_tun_alias_observation(parsed(c.input));
        cases::expect_fields(result, parsed(kObservationShape), parsed(c.fields), c.input);
        EXPECT_EQ(result.dump().find("Pyrrox TUN"), std::string::npos) << result.dump();
    }
}

TEST(TunAliasObservation, CandidatesAreCutAt32) {
    struct Case {
        Value candidates;  // null: the key is missing
        bool input_flag;
        std::size_t kept;
        bool truncated;
    };
    const Case table[] = {
        {indexed_items(0), true, 0, true},    {indexed_items(0), false, 0, false},
        {indexed_items(32), false, 32, false}, {indexed_items(32), true, 32, true},
        {indexed_items(33), false, 32, true},  {indexed_items(40), false, 32, true},
        {Value{{"interfaceIndex", 7}}, false, 1, false}, {Value("Pyrrox TUN"), false, 0, false},
        {Value("Pyrrox TUN"), true, 0, true},  {Value(), false, 0, false},
    };
    for (const Case& c : table) {
        Value input = Value::object();
        if (!c.candidates.is_null()) input["candidates"] = c.candidates;
        if (c.input_flag) input["candidatesTruncated"] = true;
        const Value result = normalize_tun_alias_observation(input);
        const std::string context = input.dump().substr(0, 120);
        ASSERT_EQ(result["candidates"].size(), c.kept) << context;
        EXPECT_EQ(result["candidatesTruncated"], c.truncated) << context;
        // The first ones, in order.
        for (std::size_t i = 0; i < c.kept && c.candidates.is_array(); ++i) {
            EXPECT_EQ(result["candidates"][i]["interfaceIndex"], i) << context;
        }
    }
    // Each kept item has five keys; a non-object item gives all five null.
    const Value mixed = normalize_tun_alias_observation(parsed(
        R"({"candidates":[{"interfaceIndex":12,"ipv6InterfaceIndex":2.0,"luidFingerprint":"sha256:)" + digits(64, 'b') +
        R"(","aliasMatchesRequest":true,"nativeIdentityMatch":"yes","alias":"Wi-Fi"},"Wi-Fi"]})"));
    cases::expect_same(mixed["candidates"],
                       parsed(R"([{"interfaceIndex":12,"ipv6InterfaceIndex":null,"luidFingerprint":"sha256:)" +
                              digits(64, 'b') + R"(","aliasMatchesRequest":true,"nativeIdentityMatch":null},
                                 {"interfaceIndex":null,"ipv6InterfaceIndex":null,"luidFingerprint":null,
                                  "aliasMatchesRequest":null,"nativeIdentityMatch":null}])"),
                       "mixed candidates");
}

TEST(TunAliasObservation, TheConfigurationObject) {
    const std::string marker = cases::kMarker;
    for (const auto& [input, expected] : std::initializer_list<std::pair<const char*, std::string>>{
             {"{}", "null"},
             {R"({"configuration":null})", "null"},
             {R"({"configuration":[]})", marker},
             {R"({"configuration":"10.0.0.1"})", marker},
             {R"({"configuration":{}})", kConfigurationShape}}) {
        cases::expect_same(normalize_tun_alias_observation(parsed(input))["configuration"], parsed(expected), input);
    }
    const Value full = normalize_tun_alias_observation(parsed(
        R"({"configuration":{"interfaceIndex":30,"ipv6InterfaceIndex":31,"assignedCount":2,"windowsPlaceholderCount":1,
            "currentPyrroxConfigMatchCount":1,"otherOrUnknownCount":0,"ignoredNonRoutableCount":3,
            "assignedUnicastCount":4,"meaningfulUnicastCount":5,"linkLocalUnicastCount":6,"unspecifiedUnicastCount":7,
            "effectiveGatewayCount":8,"attachedRouteCount":9,"hazardousRouteCount":18446744073709551615,
            "identityConfirmed":true,"recoveryInert":false,"recoveryInactivePreserved":true,"interfaceActive":false,
            "currentKernelCanWriteInterfaceDns":true,"actualGuidFingerprint":"sha256:)" + digits(64, 'c') +
        R"(","expectedGuidFingerprint":"sha256:)" + digits(65, 'c') + R"(",
            "identityStatus":"guid-not-current-kernel-contract","writerAttribution":"mixed-assignments-writer-unknown",
            "concurrentWriterEvidence":"not-collected-no-writer-audit","identityObservationError":"no GUID for Pyrrox TUN",
            "recoveryObservationError":"","entriesTruncated":true,
            "entries":[{"family":"ipv6","classification":"non-routable","addressFingerprint":"sha256:)" +
        digits(64, 'd') + R"(","address":"fe80::1"},{"family":"IPv4","classification":"windows-placeholder"},3]}})"));
    cases::expect_same(full["configuration"],
                       parsed(R"({"interfaceIndex":30,"ipv6InterfaceIndex":31,"assignedCount":2,"windowsPlaceholderCount":1,
            "currentPyrroxConfigMatchCount":1,"otherOrUnknownCount":0,"ignoredNonRoutableCount":3,
            "assignedUnicastCount":4,"meaningfulUnicastCount":5,"linkLocalUnicastCount":6,"unspecifiedUnicastCount":7,
            "effectiveGatewayCount":8,"attachedRouteCount":9,"hazardousRouteCount":18446744073709551615,
            "identityConfirmed":true,"recoveryInert":false,"recoveryInactivePreserved":true,"interfaceActive":false,
            "currentKernelCanWriteInterfaceDns":true,"actualGuidFingerprint":"sha256:)" +
                              digits(64, 'c') + R"(","expectedGuidFingerprint":null,
            "identityStatus":"guid-not-current-kernel-contract","writerAttribution":"mixed-assignments-writer-unknown",
            "concurrentWriterEvidence":"not-collected-no-writer-audit","identityObservationErrorPresent":true,
            "recoveryObservationErrorPresent":false,"entriesTruncated":false,
            "entries":[{"family":"ipv6","classification":"non-routable","addressFingerprint":"sha256:)" +
                              digits(64, 'd') + R"("},{"family":null,"classification":null,"addressFingerprint":null},
                       {"family":null,"classification":null,"addressFingerprint":null}]})"),
                       "full configuration");
    EXPECT_EQ(full.dump().find("fe80::1"), std::string::npos);

    // Only the count decides the entries' flag.
    for (const auto& [count, truncated] : {std::pair{0, false}, {32, false}, {33, true}, {40, true}}) {
        Value input = {{"configuration", {{"entries", Value::array()}, {"entriesTruncated", false}}}};
        for (int i = 0; i < count; ++i) input["configuration"]["entries"].push_back(Value{{"family", "ipv4"}});
        const Value configuration = normalize_tun_alias_observation(input)["configuration"];
        EXPECT_EQ(configuration["entries"].size(), static_cast<std::size_t>(std::min(count, 32))) << count;
        EXPECT_EQ(configuration["entriesTruncated"], truncated) << count;
    }
    const Value one = normalize_tun_alias_observation(parsed(R"({"configuration":{"entries":{"family":"ipv4"}}})"));
    EXPECT_EQ(one["configuration"]["entries"].size(), 1u);
}

}  // namespace tun_alias_observation_test
}  // namespace pyrrox::diagnostic_evidence
