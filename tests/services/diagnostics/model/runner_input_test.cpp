/*
 * Exercises the reading of one large input record from JSON, its writing back, and the renaming of
 * older keys that has to happen before the read. The key list in declared order drives the rest:
 * the smallest valid object is built with it, the array form is derived from that object, and
 * cases change a fresh copy of it. A read takes the document over and gives a record or an error
 * text, whose exact wording is pinned. Free values are checked to travel from document to record
 * and on to the written value without a copy.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/model/legacy_keys.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_model {
namespace runner_input_test {

using json::Value;

// The keys in declared order, as the array form lists them.
const std::vector<std::string> kKeys = {
    "appVersion", "platform", "generatedAt", "diagnosticStartedAt", "resourceDir", "options", "beforeRuntime",
    "afterRuntime", "finalRuntime", "settings", "dnsDebugBefore", "dnsDebugAfter", "proxyDiagnosticsBefore",
    "proxyDiagnosticsAfter", "trafficBefore", "trafficAfter", "trafficBeforeProbe", "trafficAfterProbe",
    "throughputProbe", "nodeSelectionInvariant", "systemSnapshotBefore", "systemSnapshotAfter",
    "systemSnapshotFinal", "systemTakeoverWait", "residueSnapshotBefore", "residueSnapshotAfter",
    "residueSnapshotFinal", "singBoxConfigSummaryAfter", "publicIpBefore", "publicIpAfterDirect",
    "publicIpAfterLocalProxy", "publicIpFinal", "publicIpv6Before", "publicIpv6AfterDirect", "publicIpv6Final",
    "diagnosticTimeline", "singBoxDiagnosticLogs", "mediaAbTest", "runtimeAttemptTrace", "securityPosture",
    "sessionDiagnostics", "cacheClear", "processLaunchAudit", "temporaryConnectionUsed", "connectionAttemptResult",
    "recoveryResult"};

Value parsed(std::string_view text) { return *json::parse(text); }

// Just the 17 required keys; each free value tells where it came from.
Value minimal() {
    Value doc = Value::object();
    doc["appVersion"] = "1.4.2";
    doc["platform"] = "windows";
    doc["generatedAt"] = "2025-03-04T05:06:07+00:00";
    // Positions 5 to 15 run from options to trafficAfter, 11 free values; with the three texts
    // above and the three fields below that makes 17. A value such as {"from":"settings"} reveals
    // a field filled from the wrong key.
    for (std::size_t i = 5; i <= 15; ++i) doc[kKeys[i]] = Value{{"from", kKeys[i]}};
    doc["temporaryConnectionUsed"] = true;
    doc["connectionAttemptResult"] = Value{{"status", "connected"}};
    doc["recoveryResult"] = Value{{"status", "unchanged"}};
    return doc;
}

// The minimal document as an array of `length` elements (the missing optional
// ones filled in between, extra ones as null).
Value as_array(std::size_t length) {
    Value doc = minimal();
    Value out = Value::array();
    for (std::size_t i = 0; i < length; ++i) {
        // Elements are placed by position, so a required field beyond the length is simply cut
        // off. Position 3, diagnosticStartedAt, gets an empty text because it may be absent but
        // not null; resourceDir and the optional free values accept null. The size check has to
        // come first, since positions from 46 on have no key to look up.
        if (i < kKeys.size() && doc.contains(kKeys[i])) out.push_back(doc[kKeys[i]]);
        else if (i == 3) out.push_back("");
        else out.push_back(nullptr);
    }
    return out;
}

// The change is made to a newly built minimal document, so one case cannot affect another.
Value with(std::function<void(Value&)> change) {
    Value doc = minimal();
    change(doc);
    return doc;
}

// The document is taken by value because the read consumes it; the table's own copy stays intact.
// An accepted document gives "(read)", which equals none of the expected failures.
std::string failure_of(Value document) {
    auto read = RunnerInput::deserialize(std::move(document));
    return read ? "(read)" : read.error();
}

TEST(RunnerInputRead, RefusesEachFaultWithTheReadersText) {
    struct Case {
        const char* what;
        Value document;
        const char* failure;
    };
    // An object's members are read in sorted key order, and missing fields are looked for
    // afterwards in declared order. For a short array the length in the failure is the position of
    // the first missing element without a default, not necessarily the array's size: with 3
    // elements position 3 defaults and 4 is missing, hence 4; with 30, positions 30 to 42 default
    // and 43 is missing, hence 43. An array longer than 46 is reported with its real size.
    const Case cases[] = {
        // The first missing field in declared order, whatever else is missing.
        {"no appVersion, no options", with([](Value& d) { d.erase("appVersion"); d.erase("options"); }),
         "missing field `appVersion`"},
        {"no options", with([](Value& d) { d.erase("options"); }), "missing field `options`"},
        {"no trafficAfter, no recoveryResult", with([](Value& d) { d.erase("recoveryResult"); d.erase("trafficAfter"); }),
         "missing field `trafficAfter`"},
        {"no temporaryConnectionUsed", with([](Value& d) { d.erase("temporaryConnectionUsed"); }),
         "missing field `temporaryConnectionUsed`"},
        {"no recoveryResult", with([](Value& d) { d.erase("recoveryResult"); }), "missing field `recoveryResult`"},
        {"keys compared exactly", with([](Value& d) { d["AppVersion"] = d["appVersion"]; d.erase("appVersion"); }),
         "missing field `appVersion`"},
        // Wrong types of every kind.
        {"appVersion null", with([](Value& d) { d["appVersion"] = nullptr; }), "invalid type: null, expected a string"},
        {"appVersion integer", with([](Value& d) { d["appVersion"] = 5; }),
         "invalid type: integer `5`, expected a string"},
        {"platform float", with([](Value& d) { d["platform"] = parsed("2.0"); }),
         "invalid type: floating point `2.0`, expected a string"},
        {"generatedAt boolean", with([](Value& d) { d["generatedAt"] = true; }),
         "invalid type: boolean `true`, expected a string"},
        {"diagnosticStartedAt integer, though it may be absent", with([](Value& d) { d["diagnosticStartedAt"] = -7; }),
         "invalid type: integer `-7`, expected a string"},
        {"resourceDir integer", with([](Value& d) { d["resourceDir"] = 7; }),
         "invalid type: integer `7`, expected a string"},
        {"resourceDir array", with([](Value& d) { d["resourceDir"] = Value::array(); }),
         "invalid type: sequence, expected a string"},
        {"resourceDir object", with([](Value& d) { d["resourceDir"] = Value::object(); }),
         "invalid type: map, expected a string"},
        {"temporaryConnectionUsed the text true", with([](Value& d) { d["temporaryConnectionUsed"] = "true"; }),
         "invalid type: string \"true\", expected a boolean"},
        {"temporaryConnectionUsed null", with([](Value& d) { d["temporaryConnectionUsed"] = nullptr; }),
         "invalid type: null, expected a boolean"},
        {"temporaryConnectionUsed 1", with([](Value& d) { d["temporaryConnectionUsed"] = 1; }),
         "invalid type: integer `1`, expected a boolean"},
        // Of two bad members the one whose key sorts first, though declared later.
        {"bad platform and generatedAt", with([](Value& d) { d["platform"] = 2; d["generatedAt"] = 3; }),
         "invalid type: integer `3`, expected a string"},
        // A bad member ends the read before the missing fields are looked for.
        {"bad platform, no appVersion", with([](Value& d) { d["platform"] = 2; d.erase("appVersion"); }),
         "invalid type: integer `2`, expected a string"},
        // Documents of the wrong kind.
        {"a string", Value("report"), "invalid type: string \"report\", expected struct RunnerInput"},
        {"a number", Value(5), "invalid type: integer `5`, expected struct RunnerInput"},
        {"a float", parsed("0.5"), "invalid type: floating point `0.5`, expected struct RunnerInput"},
        {"null", Value(nullptr), "invalid type: null, expected struct RunnerInput"},
        {"a boolean", Value(false), "invalid type: boolean `false`, expected struct RunnerInput"},
        // Arrays: diagnosticStartedAt and fields 16 to 42 default; resourceDir
        // and fields 43 to 45 must be there.
        {"array of 0", as_array(0), "invalid length 0, expected struct RunnerInput with 46 elements"},
        {"array of 3", as_array(3), "invalid length 4, expected struct RunnerInput with 46 elements"},
        {"array of 5", as_array(5), "invalid length 5, expected struct RunnerInput with 46 elements"},
        {"array of 30", as_array(30), "invalid length 43, expected struct RunnerInput with 46 elements"},
        {"array of 44", as_array(44), "invalid length 44, expected struct RunnerInput with 46 elements"},
        {"array of 45", as_array(45), "invalid length 45, expected struct RunnerInput with 46 elements"},
        {"array of 47", as_array(47), "invalid length 47, expected fewer elements in array"},
        {"array with a bad element", [] { Value a = as_array(46); a[43] = "yes"; return a; }(),
         "invalid type: string \"yes\", expected a boolean"},
        {"array with a null text", [] { Value a = as_array(46); a[3] = nullptr; return a; }(),
         "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.document), c.failure) << c.what;
}

TEST(RunnerInputRead, MinimalObjectTakesTheTablesDefaults) {
    auto input = RunnerInput::deserialize(minimal());
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->app_version, "1.4.2");
    EXPECT_EQ(input->platform, "windows");
    EXPECT_EQ(input->generated_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(input->diagnostic_started_at, "");
    // An absent directory stays distinct from an empty one, unlike diagnosticStartedAt, whose
    // default is the empty text.
    EXPECT_EQ(input->resource_dir, std::nullopt);
    EXPECT_TRUE(input->temporary_connection_used);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(input->connection_attempt_result, (Value{{"status", "connected"}}));

    // Written back: each required free value where it was, fields 16 to 42 null.
    const Value members = input->to_value();
    // All 46 keys are written, so an absent directory or optional free value comes back as an
    // explicit null.
    ASSERT_EQ(members.size(), kKeys.size());
    EXPECT_TRUE(members.at("resourceDir").is_null());
    for (std::size_t i = 5; i <= 15; ++i) EXPECT_EQ(members.at(kKeys[i]), (Value{{"from", kKeys[i]}})) << kKeys[i];
    for (std::size_t i = 16; i <= 42; ++i) EXPECT_TRUE(members.at(kKeys[i]).is_null()) << kKeys[i];
}

TEST(RunnerInputRead, AcceptedVariations) {
    const auto base = *RunnerInput::deserialize(minimal());

    // A required free value given as null is present; unknown keys are dropped.
    auto nulls = RunnerInput::deserialize(with([](Value& d) {
        // Null is a value here, whereas erasing the key would end the read with a missing field.
        d["settings"] = nullptr;
        d["timedOut"] = true;
        d["timedOutStage"] = nullptr;
    }));
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_TRUE(nulls->settings.is_null());
    // Comparing with the base record, changed in one field, shows that the two unknown keys left
    // no trace in the result.
    RunnerInput expected = base;
    expected.settings = nullptr;
    EXPECT_EQ(*nulls, expected);

    // A null directory reads the same as an absent one, which lets the null that to_value writes
    // for it be read back.
    auto no_dir = RunnerInput::deserialize(with([](Value& d) { d["resourceDir"] = nullptr; }));
    ASSERT_TRUE(no_dir) << no_dir.error();
    EXPECT_EQ(no_dir->resource_dir, std::nullopt);

    auto full = RunnerInput::deserialize(with([](Value& d) {
        d["resourceDir"] = "C:\\Program Files\\Pyrrox\\resources";
        d["diagnosticStartedAt"] = "2025-03-04T05:05:00+00:00";
        d["mediaAbTest"] = parsed("[1, -2, 3.5]");
        d["processLaunchAudit"] = "free";
    }));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->resource_dir, "C:\\Program Files\\Pyrrox\\resources");
    EXPECT_EQ(full->diagnostic_started_at, "2025-03-04T05:05:00+00:00");
    EXPECT_EQ(full->media_ab_test, parsed("[1, -2, 3.5]"));
    EXPECT_EQ(full->process_launch_audit, "free");

    // The array form reads like the object holding the same fields, and what
    // the record writes reads back as the same record.
    auto from_array = RunnerInput::deserialize(as_array(46));
    ASSERT_TRUE(from_array) << from_array.error();
    // The null directory and the empty start text filled in by as_array equal the defaults that
    // the object form takes for absent keys, so the two records match.
    EXPECT_EQ(*from_array, base);
    auto again = RunnerInput::deserialize(full->to_value());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *full);
}

TEST(RunnerInputRead, FreeValuesMoveOutOfTheDocument) {
    Value doc = with([](Value& d) {
        d["beforeRuntime"] = Value{{"nodes", Value::array({1, 2, 3})}};
        d["systemSnapshotAfter"] = Value{{"routes", Value::array({4})}};
    });
    // Addresses of the inner containers are noted before the read. A moved value keeps its
    // container where it is, while a copy would have a new one at another address, so equal
    // addresses afterwards prove the move. The document must not be copied or reassigned in
    // between.
    const auto* before = &doc["beforeRuntime"].get_ref<const Value::object_t&>();
    const auto* routes = &doc["systemSnapshotAfter"]["routes"].get_ref<const Value::array_t&>();
    auto input = RunnerInput::deserialize(std::move(doc));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(&input->before_runtime.get_ref<const Value::object_t&>(), before);
    EXPECT_EQ(&input->system_snapshot_after["routes"].get_ref<const Value::array_t&>(), routes);

    Value array = as_array(46);
    // Position 6 in the declared order is beforeRuntime, so the element placed there must turn up
    // in before_runtime.
    array[6] = Value{{"nodes", Value::array({5})}};
    const auto* element = &array[6].get_ref<const Value::object_t&>();
    auto from_array = RunnerInput::deserialize(std::move(array));
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(&from_array->before_runtime.get_ref<const Value::object_t&>(), element);

    // And out of a record into its value form: the same value as to_value
    // gives, the free values moved again, not copied.
    const Value written = input->to_value();
    // into_value is called on an rvalue and takes the free values out of the record, so the value
    // to compare with has to be written before it.
    Value given = std::move(*input).into_value();
    EXPECT_EQ(given, written);
    // The address is still the one noted in the source document, after two moves: document to
    // record, then record to value.
    EXPECT_EQ(&given["beforeRuntime"].get_ref<const Value::object_t&>(), before);
    EXPECT_EQ(&given["systemSnapshotAfter"]["routes"].get_ref<const Value::array_t&>(), routes);
}

// This text completes the failures for a document of the wrong kind, as in "invalid type: null,
// expected struct RunnerInput".
TEST(RunnerInputRead, ExpectsAStructRunnerInput) { EXPECT_EQ(RunnerInput::expecting(), "struct RunnerInput"); }

TEST(LegacyKeyFolding, CurrentNameWinsThenKernelThenXray) {
    struct Case {
        const char* what;
        const char* document;
        const char* folded;
    };
    // Presence decides, not content: a null under the current name still wins over both older
    // names. The losing older keys are removed, not left beside the result. The two groups fold
    // separately: in the case with both, the logs take 5 from kernel over 6 from xray, while the
    // summary, which has no kernel key, takes 7 from xray.
    const Case cases[] = {
        {"current present, even null", R"({"singBoxConfigSummaryAfter":null,"kernelConfigSummaryAfter":1,"xrayConfigSummaryAfter":2})",
         R"({"singBoxConfigSummaryAfter":null})"},
        {"kernel over xray", R"({"kernelConfigSummaryAfter":1,"xrayConfigSummaryAfter":2})",
         R"({"singBoxConfigSummaryAfter":1})"},
        {"xray alone", R"({"xrayDiagnosticLogs":{"a":1}})", R"({"singBoxDiagnosticLogs":{"a":1}})"},
        {"a null legacy value still moves", R"({"kernelDiagnosticLogs":null})", R"({"singBoxDiagnosticLogs":null})"},
        {"current logs kept, xray dropped", R"({"singBoxDiagnosticLogs":3,"xrayDiagnosticLogs":4})",
         R"({"singBoxDiagnosticLogs":3})"},
        {"both groups, others kept",
         R"({"kernelDiagnosticLogs":5,"xrayDiagnosticLogs":6,"xrayConfigSummaryAfter":7,"timedOut":false})",
         R"({"singBoxConfigSummaryAfter":7,"singBoxDiagnosticLogs":5,"timedOut":false})"},
        {"nothing to fold", R"({"appVersion":"1"})", R"({"appVersion":"1"})"},
        {"an array is untouched", R"([{"xrayDiagnosticLogs":1}])", R"([{"xrayDiagnosticLogs":1}])"},
        {"a string is untouched", R"("xrayDiagnosticLogs")", R"("xrayDiagnosticLogs")"},
    };
    for (const Case& c : cases) {
        Value doc = parsed(c.document);
        // Folding changes the document in place and looks at the top level of an object, so an
        // older key inside an array element stays.
        fold_legacy_runner_input_keys(doc);
        EXPECT_EQ(doc, parsed(c.folded)) << c.what;
    }
}

TEST(LegacyKeyFolding, FoldedDocumentReadsIntoTheCurrentFields) {
    // The summary has the current name beside an older one, the logs have two older names and no
    // current one, so a single read shows both kinds of precedence.
    Value doc = with([](Value& d) {
        d["singBoxConfigSummaryAfter"] = "current";
        d["xrayConfigSummaryAfter"] = "legacy";
        d["kernelDiagnosticLogs"] = "kernel";
        d["xrayDiagnosticLogs"] = "xray";
    });
    // Folding must precede the read: unknown keys are dropped there, so without it the log field
    // would come back null and the kernel value would be lost.
    fold_legacy_runner_input_keys(doc);
    auto input = RunnerInput::deserialize(std::move(doc));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->sing_box_config_summary_after, "current");
    EXPECT_EQ(input->sing_box_diagnostic_logs, "kernel");
}

}  // namespace runner_input_test
}  // namespace pyrrox::diagnostic_model
