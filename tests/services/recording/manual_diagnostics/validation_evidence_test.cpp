// The validation evidence over state files on the test's machine: the observed
// object whole, the twelve readiness tests one by one (kind-strict: 7 is not
// 7.0), the two other shapes, the strict bounded reader, the 2 MiB bound at its edge, an intent that is
// no object, and an intent changed between its two readings.
#include "services/recording/manual_diagnostics/validation_evidence.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::manual_diagnostics::evidence {
namespace {

using Json = ::pyrrox::json::Value;
using Pointer = Json::json_pointer;

// The four base texts agree with one another, which is what makes the unchanged files ready:
// revision 7 is the snapshot's appliedIntentRevision, settingsRevision 3 is the settings file's
// revision, and mode and type are "rule" and "tun" on both sides. Changing one number here means
// changing its partner and the whole expected object in the first test.
const char* const kIntent = R"({"revision":7,"settingsRevision":3,"proxyMode":"rule","proxyType":"tun",
  "desiredRunning":true,"requestedIpStrategy":"prefer_ipv4","schemaVersion":2,
  "programPolicyTarget":{"policyHash":"h1","sourceSavedRevision":2}})";
// The intent asks for "prefer_ipv4" while this says "ipv4_only", and the pair still counts as
// ready, so the two strategies are reported side by side and not compared.
const char* const kSnapshot = R"({"appliedIntentRevision":7,"sessionActive":true,"startedAt":"2025-03-04T05:06:07Z",
  "runtimeStatus":"connected","effectiveIpStrategy":"ipv4_only","programPolicyObservationError":null,
  "programPolicyReceipt":{"target":{"policyHash":"h1"},"intentRevision":7,"evidenceKind":"launch",
  "launchConfigDigest":"d1","coreBinaryHash":"c1"}})";
// The revision sits at the top and the two selections one level down, hence the pointers
// "/revision" and "/settings/proxyMode" in the cases below.
const char* const kSettings = R"({"revision":3,"settings":{"proxyMode":"rule","proxyType":"tun"}})";
const char* const kSaved = R"({"snapshot":{"revision":2,"policyHash":"h1"}})";

// The order of the members matters, since C++ initialises them as declared: the machine must stand
// before the paths are resolved, and client before the four paths built from it. The tests call
// the collector without passing a path, so these locations must be the ones it looks in by itself.
struct Evidence : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    const platform::Path client = *platform::known_folder_path(platform::KnownFolder::RoamingAppData) / "pyrrox-desktop";
    const platform::Path intent = client / "sing-box" / "runtime-intent.json";
    const platform::Path snapshot = client / "sing-box" / "runtime-snapshot.json";
    const platform::Path settings = client / "settings.json";
    const platform::Path saved = client / "program-routing" / "saved.json";

    // Each test starts from the four agreeing files. The assertion sits in write because
    // ASSERT_TRUE returns from a void function, which a constructor is not. A fatal failure there
    // leaves write alone, but gtest then does not run the test body.
    Evidence() {
        write(intent, kIntent);
        write(snapshot, kSnapshot);
        write(settings, kSettings);
        write(saved, kSaved);
    }
    // Binary mode keeps "\n" one byte on Windows. The base texts contain line breaks, so
    // translated ones would push the file of exactly the maximum size over the bound. The stream
    // is a temporary, closed at the end of the statement, so the text is on file before the next
    // reading.
    static void write(const platform::Path& path, const std::string& text) {
        ASSERT_TRUE(platform::create_directories(path.parent_path()));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // The file's value `base` with `pointer` set to `value`.
    static void change(const platform::Path& path, const char* base, const std::string& pointer, const Json& value) {
        // It starts from the base text and not from the file, so a second change to the same file
        // replaces the first one. A pointer to a member that is not there adds it, as "/other"
        // does, and a double 7.0 is dumped as "7.0", so its kind survives the trip through the
        // file.
        Json v = Json::parse(base);
        v[Pointer(pointer)] = value;
        write(path, v.dump());
    }
};

// Comparing the dumped text is stricter than comparing values: it pins the number kinds as well,
// since 7 and 7.0 compare equal as JSON values but are written differently.
TEST_F(Evidence, TheObservedObjectWholeAndEqualOverUnchangedFiles) {
    const Json first = collect_validation_evidence();
    EXPECT_EQ(first.dump(),
              R"({"appliedIntentRevision":7,"available":true,"effectiveIpStrategy":"ipv4_only","intentRevision":7,)"
              R"("nodeIdentitySource":"intent-revision","programPolicy":{"coreBinaryHash":"c1","evidenceKind":"launch",)"
              R"("launchConfigDigest":"d1","loadedIntentRevision":7,"loadedPolicyHash":"h1","observationError":null,)"
              R"("savedPolicyHash":"h1","savedRevision":2,"sourceSavedRevision":2,"targetPolicyHash":"h1"},)"
              R"("proxyMode":"rule","proxyType":"tun","ready":true,"requestedIpStrategy":"prefer_ipv4",)"
              R"("runtimeStatus":"connected","selectedProxyMode":"rule","selectedProxyType":"tun",)"
              R"("selectedSettingsRevision":3,"sessionActive":true,"sessionStartedAt":"2025-03-04T05:06:07Z",)"
              R"("settingsRevision":3})");
    // Equality over unchanged files means nothing that varies from call to call, such as the time
    // of reading, may enter the object.
    EXPECT_EQ(collect_validation_evidence(), first);
    change(snapshot, kSnapshot, "/effectiveIpStrategy", "prefer_ipv6");
    EXPECT_NE(collect_validation_evidence(), first);
}

// One value is changed per case while the rest agrees, so a false "ready" can be put down to that
// value. "available" must stay true throughout: files that were read but do not match are a
// different answer from files that could not be read.
TEST_F(Evidence, EachReadinessTestCanFailAlone) {
    struct Case {
        const char* what;
        platform::Path file;
        const char* base;
        std::string pointer;
        Json value;
        bool ready;
    };
    // The refusals cover unequal values (8 against 7), equal numbers of another kind (7.0 against
    // 7), texts in place of numbers or booleans, and another letter case ("Connected"). The last
    // two rows stay ready: an unknown member is ignored, and a loaded policy hash "h2" against the
    // target "h1" is not a readiness test.
    const Case cases[] = {
        {"revision zero both sides", intent, kIntent, "/revision", 0, false},  // the snapshot still says 7
        {"revision a text", intent, kIntent, "/revision", "7", false},
        {"revision negative", intent, kIntent, "/revision", -7, false},
        {"applied 7.0 against 7", snapshot, kSnapshot, "/appliedIntentRevision", 7.0, false},
        {"applied another", snapshot, kSnapshot, "/appliedIntentRevision", 8, false},
        {"settings revision 3.0", settings, kSettings, "/revision", 3.0, false},
        {"intent settings revision 3.0", intent, kIntent, "/settingsRevision", 3.0, false},
        {"mode no text", intent, kIntent, "/proxyMode", 5, false},
        {"type no text", intent, kIntent, "/proxyType", true, false},
        {"mode another", settings, kSettings, "/settings/proxyMode", "global", false},
        {"type another", settings, kSettings, "/settings/proxyType", "proxy", false},
        {"session a text", snapshot, kSnapshot, "/sessionActive", "true", false},
        {"not meant to run", intent, kIntent, "/desiredRunning", false, false},
        {"degraded", snapshot, kSnapshot, "/runtimeStatus", "degraded", false},
        {"status case", snapshot, kSnapshot, "/runtimeStatus", "Connected", false},
        {"no start time", snapshot, kSnapshot, "/startedAt", nullptr, false},
        {"unknown member", intent, kIntent, "/other", 1, true},
        {"policy hash differs", snapshot, kSnapshot, "/programPolicyReceipt/target/policyHash", "h2", true},
    };
    // The three files the cases touch are put back first, or the fault of the previous case would
    // fail the next one too. The saved policy file is not touched by a case and needs no reset.
    for (const Case& c : cases) {
        Evidence::write(intent, kIntent);
        Evidence::write(snapshot, kSnapshot);
        Evidence::write(settings, kSettings);
        change(c.file, c.base, c.pointer, c.value);
        const Json evidence = collect_validation_evidence();
        EXPECT_EQ(evidence["available"], true) << c.what;
        EXPECT_EQ(evidence["ready"], c.ready) << c.what;
    }
    // Zero on both sides passes the two revision tests.
    change(intent, kIntent, "/revision", 0);
    // The first case had 0 against 7 and was refused. With 0 on both sides the same tests pass, so
    // zero is a valid revision and not a sign of a missing one.
    change(snapshot, kSnapshot, "/appliedIntentRevision", 0);
    EXPECT_EQ(collect_validation_evidence()["ready"], true);
}

TEST_F(Evidence, MissingPiecesAreNullsOrTheOtherShapes) {
    // The revision still matches, but without the "settings" object there is no mode or type to
    // compare, so the selections are null and the evidence is not ready.
    Evidence::write(settings, R"({"revision":3})");
    Json evidence = collect_validation_evidence();
    EXPECT_EQ(evidence["ready"], false);
    EXPECT_TRUE(evidence["selectedProxyMode"].is_null() && evidence["selectedProxyType"].is_null());
    Evidence::write(settings, kSettings);

    // The saved policy is optional: without its file two members turn null, and the target hash,
    // which comes from the intent, stays.
    ASSERT_TRUE(platform::remove_file(saved));
    evidence = collect_validation_evidence();
    EXPECT_EQ(evidence["ready"], true);
    EXPECT_TRUE(evidence["programPolicy"]["savedRevision"].is_null());
    EXPECT_TRUE(evidence["programPolicy"]["savedPolicyHash"].is_null());
    EXPECT_EQ(evidence["programPolicy"]["targetPolicyHash"], "h1");
    EXPECT_EQ(evidence["programPolicy"].size(), 10u);

    // An array is valid JSON, so the intent counts as read and yields nulls, while the snapshot's
    // own values are still reported. The text with " x" after it below is not valid JSON and makes
    // the evidence unavailable.
    Evidence::write(intent, "[1,2]");
    evidence = collect_validation_evidence();
    // The size is taken before the lookups, because operator[] on a non-const object adds a
    // missing key as null and would raise the count.
    EXPECT_EQ(evidence.size(), 17u);
    EXPECT_EQ(evidence["ready"], false);
    EXPECT_TRUE(evidence["intentRevision"].is_null() && evidence["proxyMode"].is_null());
    EXPECT_EQ(evidence["appliedIntentRevision"], 7);

    Evidence::write(intent, std::string(kIntent) + " x");
    EXPECT_EQ(collect_validation_evidence(), Json::parse(R"({"available":false,"ready":false,"reason":"snapshot-unavailable"})"));
    ASSERT_TRUE(platform::remove_file(intent));
    EXPECT_EQ(collect_validation_evidence()["reason"], "snapshot-unavailable");

    // The intent is still missing here, yet no reason is given: without the roaming folder the
    // answer is the bare two-member shape.
    EvidenceSources no_roaming;
    no_roaming.folders = [](platform::KnownFolder) -> Result<platform::Path> { return fail("no folder"); };
    EXPECT_EQ(collect_validation_evidence(no_roaming), Json::parse(R"({"available":false,"ready":false})"));
}

// A user who never changed a setting has no settings file: the runtime runs
// the default settings at revision 0, and so the evidence reads them; a file
// that is there but unreadable stays unobservable.
TEST_F(Evidence, NoSettingsFileIsTheDefaultSettingsAtRevisionZero) {
    // The intent has to name the default values to match: revision 0 and "global" are set here,
    // while "tun" is already in the base text. The intent's own revision stays 7, as the snapshot
    // expects.
    Json fresh = Json::parse(kIntent);
    fresh["settingsRevision"] = 0;
    fresh["proxyMode"] = "global";
    Evidence::write(intent, fresh.dump());
    ASSERT_TRUE(platform::remove_file(settings));
    Json evidence = collect_validation_evidence();
    EXPECT_EQ(evidence["ready"], true) << evidence.dump();
    EXPECT_EQ(evidence["selectedSettingsRevision"], 0);
    EXPECT_EQ(evidence["selectedProxyMode"], "global");
    EXPECT_EQ(evidence["selectedProxyType"], "tun");
    EXPECT_EQ(collect_validation_evidence(), evidence);

    // The defaults are really compared, not waved through: "proxy" against the default "tun" is
    // refused.
    fresh["proxyType"] = "proxy";
    Evidence::write(intent, fresh.dump());
    EXPECT_EQ(collect_validation_evidence()["ready"], false);

    Evidence::write(settings, "{");
    EXPECT_EQ(collect_validation_evidence()["reason"], "snapshot-unavailable");
}

// Spaces after the JSON value change the length and not the content, so the two files differ in
// size alone. The body plus (maximum - body) spaces is exactly the maximum, which is accepted; one
// more space is refused.
TEST_F(Evidence, TwoMebibytesAreReadAndOneByteMoreIsNot) {
    const std::string body(kSnapshot);
    Evidence::write(snapshot, body + std::string(kMaxEvidenceFileBytes - body.size(), ' '));
    EXPECT_EQ(collect_validation_evidence()["ready"], true);
    Evidence::write(snapshot, body + std::string(kMaxEvidenceFileBytes + 1 - body.size(), ' '));
    EXPECT_EQ(collect_validation_evidence()["reason"], "snapshot-unavailable");
    EXPECT_FALSE(read_bounded_json_file(snapshot));
}

// The collector reads the intent twice, and the hook rewrites the file just before the second
// reading, which stands in for a change made while the evidence was being gathered.
TEST_F(Evidence, TheIntentsTwoReadingsMustHoldOneValue) {
    const std::string body(kIntent);
    struct Case {
        const char* what;
        std::string second;
        const char* reason;  // null: observed
    };
    // Values are compared, not bytes: the indented text passes, while 7.0 in place of 7 counts as
    // a change. The oversized file holds the same value but cannot be read the second time, and
    // that too is reported as a change and not as "snapshot-unavailable".
    const Case cases[] = {
        {"same value, other text", Json::parse(kIntent).dump(2), nullptr},
        {"revision 7.0", [] {
             Json v = Json::parse(kIntent);
             v["revision"] = 7.0;
             return v.dump();
         }(), "intent-changed-during-observation"},
        {"gone over 2 MiB", body + std::string(kMaxEvidenceFileBytes + 1 - body.size(), ' '),
         "intent-changed-during-observation"},
    };
    for (const Case& c : cases) {
        // The hook of the previous case left its own text behind, so the first reading needs the
        // base intent again.
        Evidence::write(intent, kIntent);
        EvidenceSources hooked;
        hooked.before_second_intent_reading = [&] { Evidence::write(intent, c.second); };
        const Json evidence = collect_validation_evidence(hooked);
        if (c.reason) {
            // The outer parentheses keep the commas inside the braces from splitting the macro's
            // argument.
            EXPECT_EQ(evidence, (Json{{"available", false}, {"ready", false}, {"reason", c.reason}})) << c.what;
        } else {
            EXPECT_EQ(evidence["ready"], true) << c.what;
        }
    }
}

TEST_F(Evidence, TheReaderIsStrictWithinTheNestingAllowance) {
    const platform::Path file = client / "probe.json";
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // White space around the one value is allowed. A second value, an empty file, a member without
    // a value and a byte that is not UTF-8 are refused.
    const std::pair<std::string, bool> cases[] = {
        {" {\"a\":1}\n\t ", true}, {"{\"a\":1} {}", false}, {"", false}, {"{\"a\":}", false},
        // The one strict reader's allowance of 128: the 128th level is refused.
        {nested(127), true},      {nested(128), false},      {"\"\xff\"", false},
    };
    for (const auto& [text, parsed] : cases) {
        Evidence::write(file, text);
        EXPECT_EQ(read_bounded_json_file(file).has_value(), parsed) << text.substr(0, 20);
    }
    EXPECT_FALSE(read_bounded_json_file(client / "missing.json"));
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics::evidence
