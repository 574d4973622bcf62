// The allow-list projections applied to observation documents before they
// cross a process boundary and after they come back: which keys, types and
// texts survive, the 64-event bound, the flags that report what was cut, and
// that a projection is its own projection and never holds an unlisted key.
#include "services/program_routing/observer/observation_projection.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pyrrox::routing_observer {
namespace {

// An upper bound, not a required set: the tests check that no other key appears. It includes the
// keys the projection adds itself, such as projectionTruncated and counterScope, because a
// projected report is projected again and they must survive.
const std::set<std::string> kReportKeys = {
    "producerPid", "queueCapacity", "maxRetainedEvents", "acceptedEvents", "processedEvents", "completedEvents",
    "pendingEvents", "queuedEvents", "inFlightEvents", "droppedEvents", "evictedEvents", "invalidCodes",
    "startFailures", "reportWriteFailures", "reportSkippedEvents", "reportPersistedEvents", "reportUnboundEvents",
    "reportStaleEvents", "reportScopeFailures", "exchangeWriteFailures", "observationLimited", "writerStarted",
    "historyTruncated", "reportScopeKnown", "snapshotContended", "status", "events", "projectionTruncated",
    "projectionLimited", "counterScope", "eventScope"};

// Keys an event may carry after projection. A field added to the projection's own list has to be
// added here as well, or the closing test fails as soon as one of its events holds it.
const std::set<std::string> kEventKeys = {
    "sequence", "producerPid", "intentRevision", "savedRevision", "appliedSavedRevision", "modeRevision",
    "confirmedModeRevision", "httpStatus", "corePid", "observedOwnerPid", "apiPort", "ownerStatus", "ownerRows",
    "ownerMatches", "contentStage", "ruleCount", "frozenFlows", "selectedFlows", "attemptedFlows", "closedFlows",
    "skippedFlows", "pendingFlows", "baselineSavedRevision", "roundRemaining", "desiredEnabled", "confirmedEnabled",
    "ownerConfirmed", "ownerConflict", "ownerLimited", "contentReady", "limited", "phase", "code",
    "reportAttribution", "observedMode", "ownerSource", "httpMethod", "apiEndpoint", "apiPurpose", "observedAt",
    "batchKey"};

// Top level of an owner snapshot. The sections primary, ipv4 and ipv6 are objects of their own and
// are checked against kEvidenceKeys, because a check of this level does not look inside them.
const std::set<std::string> kOwnerKeys = {"expectedPid", "port",    "confirmed", "conflict",      "limited",
                                          "source",      "primary", "ipv4",      "ipv6",          "snapshotKnown",
                                          "evidenceRole"};
const std::set<std::string> kEvidenceKeys = {"status", "rows", "matches", "limited", "reason"};

// An event whose members all pass the projection unchanged, so a test that alters one member sees
// the effect of that member alone. The integers are signed here and come out unsigned.
json::Value event(std::string phase = "api-owner", std::string code = "owner-v4") {
    return json::Value{{"sequence", 3},
                       {"producerPid", 77},
                       {"observedAt", "2026-01-05T10:20:30.1234567+00:00"},
                       {"phase", std::move(phase)},
                       {"code", std::move(code)},
                       {"reportAttribution", "bound"}};
}

// Wraps events in a report with a valid counter and a listed status, so what a test observes comes
// from the events.
json::Value report_with(json::Value events) {
    return json::Value{{"acceptedEvents", 4}, {"status", "collected"}, {"events", std::move(events)}};
}

TEST(ObservationProjection, CopyRules) {
    const json::Value source = {{"n", 5},     {"zero", 0},     {"neg", -1},    {"frac", 1.5},  {"whole", 2.0},
                                {"text", "5"}, {"flag", true},  {"null", nullptr}, {"big", 18446744073709551615u},
                                {"word", "GET"}, {"other", "POST"}, {"list", json::Value::array({1})}};
    json::Value out = json::Value::object();
    // The type decides, not the value: 2.0 is dropped although it is whole, and "5" and true are
    // not converted. The largest 64-bit value must pass, which a detour through a signed integer
    // would break. Zero is a real value and is kept.
    copy_unsigned_fields(source, out, {"n", "zero", "neg", "frac", "whole", "text", "flag", "null", "big", "absent"});
    // A number or a text is not taken as a truth value, so n and text leave no trace in the
    // output.
    copy_bool_fields(source, out, {"flag", "n", "text", "absent"});
    // The enum copy has three outcomes: "GET" is listed and copied, "POST" is a text outside the
    // list and becomes "unknown", while a list or an absent key adds no member at all.
    copy_enum_field(source, out, "word", {"GET", "PATCH"});
    copy_enum_field(source, out, "other", {"GET", "PATCH"});
    copy_enum_field(source, out, "list", {"GET"});
    copy_enum_field(source, out, "absent", {"GET"});
    EXPECT_EQ(out, (json::Value{{"n", 5u},
                                {"zero", 0u},
                                {"big", 18446744073709551615u},
                                {"flag", true},
                                {"word", "GET"},
                                {"other", "unknown"}}));
    // A signed but non-negative integer is an integer all the same.
    json::Value from_signed = json::Value::object();
    copy_unsigned_fields(json::Value{{"n", std::int64_t{7}}}, from_signed, {"n"});
    EXPECT_EQ(from_signed, (json::Value{{"n", 7u}}));
    // A source that is no object yields nothing.
    json::Value untouched = json::Value::object();
    // The key "0" would match the first element if arrays were read by index; nothing may be
    // copied from them.
    copy_unsigned_fields(json::Value::array({1, 2}), untouched, {"0"});
    copy_enum_field("GET", untouched, "word", {"GET"});
    EXPECT_TRUE(untouched.empty());
}

TEST(ObservationProjection, ReportKeepsOnlyListedKeysAndTypes) {
    // Adds a deep object and a file path to an otherwise valid event. The exact comparison of the
    // first event below proves that both are removed, not shortened or emptied.
    json::Value nested = event();
    nested["details"] = json::Value{{"a", json::Value{{"b", json::Value{{"c", 1}}}}}};
    nested["path"] = "C:\\Users\\someone\\app.exe";
    const json::Value source = {
        {"schema", "program-routing-observation-v1"},
        {"scope", "anything"},
        {"secret", "x"},
        {"acceptedEvents", 4},
        {"droppedEvents", -2},
        {"processedEvents", 1.5},
        {"completedEvents", "4"},
        {"exchangeWriteFailures", 1},
        {"writerStarted", true},
        {"historyTruncated", "yes"},
        {"status", "collected"},
        {"events", json::Value::array({nested, 5, "text"})},
    };
    const json::Value out = project_observation_report(source);
    EXPECT_EQ(out.at("acceptedEvents"), 4u);
    EXPECT_EQ(out.at("exchangeWriteFailures"), 1u);
    EXPECT_EQ(out.at("writerStarted"), true);
    EXPECT_EQ(out.at("status"), "collected");
    // These go for different reasons: the first three keys are not listed, while the counters are
    // negative, fractional or text and historyTruncated is a text. Wrongly typed members are left
    // out rather than replaced by a default, so a reader can tell missing from zero.
    for (const char* gone : {"schema", "scope", "secret", "droppedEvents", "processedEvents", "completedEvents",
                             "historyTruncated"}) {
        EXPECT_FALSE(out.contains(gone)) << gone;
    }
    // Elements that are no objects keep their place, so the number of events stays 3.
    ASSERT_EQ(out.at("events").size(), 3u);
    EXPECT_EQ(out.at("events")[0],
              (json::Value{{"sequence", 3u},
                           {"producerPid", 77u},
                           {"observedAt", "2026-01-05T10:20:30.1234567+00:00"},
                           {"phase", "api-owner"},
                           {"code", "owner-v4"},
                           {"reportAttribution", "bound"}}));
    EXPECT_EQ(out.at("events")[1], json::Value::object()) << "an element that is no object stays an empty object";
    EXPECT_EQ(out.at("events")[2], json::Value::object());
    EXPECT_EQ(out.at("projectionTruncated"), false);
    EXPECT_EQ(out.at("projectionLimited"), false);
    EXPECT_EQ(out.at("counterScope"),
              "producer-process-lifetime; losses before binding are unattributed, not current-report event losses");
    EXPECT_EQ(out.at("eventScope"),
              "only bound events belong to this report; unbound and previous-binding entries are unattributed history");
    EXPECT_EQ(out.at("status"), "collected");
    EXPECT_EQ(project_observation_report(json::Value{{"status", "done"}}).at("status"), "unknown");
    // Even a null source yields a complete frame with an empty event list, both flags and both
    // explanatory texts, so readers can use them without checking. Status is absent because there
    // was none to judge.
    EXPECT_EQ(project_observation_report(nullptr),
              (json::Value{{"events", json::Value::array()},
                           {"projectionTruncated", false},
                           {"projectionLimited", false},
                           {"counterScope", out.at("counterScope")},
                           {"eventScope", out.at("eventScope")}}));
}

TEST(ObservationProjection, EventFields) {
    // The accepted form is 71 bytes: a prefix of 7 and 64 hexadecimal digits. Half of them are
    // upper-case, to show that the key is copied as it came and not lowered.
    const std::string key = "sha256:" + std::string(32, 'a') + std::string(32, 'F');
    // A case names just the members it is about; the others keep the values from event() and go
    // unchecked.
    struct Case {
        const char* what;
        json::Value in;   // merged over event()
        json::Value out;  // expected members (absent: null)
    };
    // Short lists of tokens end as "unknown", but malformed times and keys are dropped, as no
    // neutral text could stand for them. The long observedAt has 20 + 39 + 6 = 65 bytes and is
    // otherwise shaped like a date-time, so its length is what excludes it.
    const std::vector<Case> cases = {
        {"listed phase and code", json::Value::object(), {{"phase", "api-owner"}, {"code", "owner-v4"}}},
        {"recorder's replacements are listed", {{"phase", "unknown_phase"}, {"code", "invalid_code"}},
         {{"phase", "unknown_phase"}, {"code", "invalid_code"}}},
        {"phase outside the list", {{"phase", "made-up"}}, {{"phase", "unknown"}}},
        {"code outside the list", {{"code", "Owner-v4"}}, {{"code", "unknown"}}},
        {"phase not a text", {{"phase", 3}}, {{"phase", nullptr}}},
        {"tokens", {{"httpMethod", "PATCH"}, {"apiEndpoint", "sockets"}, {"apiPurpose", "mode-confirm"},
                    {"observedMode", "unknown"}, {"ownerSource", "socket-owner-pid+listener"}},
         {{"httpMethod", "PATCH"}, {"apiEndpoint", "unknown"}, {"apiPurpose", "mode-confirm"},
          {"observedMode", "unknown"}, {"ownerSource", "socket-owner-pid+listener"}}},
        {"attribution outside the list", {{"reportAttribution", "mine"}}, {{"reportAttribution", "unknown"}}},
        {"observedAt with a space", {{"observedAt", "2026-01-05 10:20:30+00:00"}},
         {{"observedAt", "2026-01-05 10:20:30+00:00"}}},
        {"observedAt with a lower-case t", {{"observedAt", "2026-01-05t10:20:30Z"}},
         {{"observedAt", "2026-01-05t10:20:30Z"}}},
        {"observedAt of 65 bytes", {{"observedAt", "2026-01-05T10:20:30." + std::string(39, '1') + "+00:00"}},
         {{"observedAt", nullptr}}},
        {"observedAt not a date-time", {{"observedAt", "today"}}, {{"observedAt", nullptr}}},
        {"batchKey with upper-case digits", {{"batchKey", key}}, {{"batchKey", key}}},
        {"batchKey of 70 bytes", {{"batchKey", key.substr(0, 70)}}, {{"batchKey", nullptr}}},
        {"batchKey of 72 bytes", {{"batchKey", key + "a"}}, {{"batchKey", nullptr}}},
        {"batchKey with another prefix", {{"batchKey", "sha512:" + key.substr(7)}}, {{"batchKey", nullptr}}},
        {"counters and flags", {{"apiPort", 22110}, {"ruleCount", -1}, {"ownerRows", 2.5}, {"corePid", "9"},
                                {"limited", false}, {"contentReady", 1}},
         {{"apiPort", 22110u}, {"ruleCount", nullptr}, {"ownerRows", nullptr}, {"corePid", nullptr},
          {"limited", false}, {"contentReady", nullptr}}},
        {"unlisted keys", {{"targetPath", "C:\\x.exe"}, {"nested", {{"a", 1}}}},
         {{"targetPath", nullptr}, {"nested", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json::Value in = event();
        if (c.in.is_object()) {
            // Overwrites or adds members one by one, so a case that changes the phase still
            // carries a valid code.
            for (const auto& [k, v] : c.in.items()) in[k] = v;
        }
        const json::Value out = project_observation_report(report_with(json::Value::array({in})));
        const json::Value& projected = out.at("events").at(0);
        for (const auto& [k, expected] : c.out.items()) {
            // An absent member reads as null here, which lets one comparison cover both kept and
            // dropped members.
            EXPECT_EQ(json::member_or_null(projected, k), expected) << k;
        }
        // Worked out from the result, not the input. A phase of 3 is dropped and reads as an empty
        // text, so the flag stays false; so it does for an unlisted apiEndpoint or attribution,
        // since phase and code alone raise it. The recorder's "unknown_phase" is a listed value
        // and does not count.
        const bool outside = projected.value("phase", "") == "unknown" || projected.value("code", "") == "unknown";
        EXPECT_EQ(out.at("projectionLimited"), outside);
    }
}

TEST(ObservationProjection, AtMost64EventsAndTheFlagsCarryOver) {
    json::Value many = json::Value::array();
    // One more than the bound, so a limit that is off by one shows up. Sequences start at 1, which
    // makes the last kept event number 64.
    for (int i = 1; i <= 65; ++i) {
        json::Value e = event();
        e["sequence"] = i;
        many.push_back(e);
    }
    const json::Value out = project_observation_report(report_with(many));
    ASSERT_EQ(out.at("events").size(), 64u);
    EXPECT_EQ(out.at("events").back().at("sequence"), 64u) << "the first 64 are kept";
    EXPECT_EQ(out.at("projectionTruncated"), true);

    // Plain numbers rather than events: the bound applies to array elements, not to those that
    // turn out to be usable.
    json::Value huge = json::Value::array();
    for (int i = 0; i < 100000; ++i) huge.push_back(i);
    EXPECT_EQ(project_observation_report(report_with(huge)).at("events").size(), 64u);

    // The list is empty, so this pass has nothing to cut; true can come just from the earlier
    // projection recorded in the input.
    json::Value carried = report_with(json::Value::array());
    carried["projectionTruncated"] = true;
    carried["projectionLimited"] = true;
    const json::Value again = project_observation_report(carried);
    EXPECT_EQ(again.at("projectionTruncated"), true);
    EXPECT_EQ(again.at("projectionLimited"), true);
    // Flags are carried over when they are real booleans. The text "true" and the number 1 count
    // as not set.
    carried["projectionTruncated"] = "true";
    carried["projectionLimited"] = 1;
    const json::Value not_booleans = project_observation_report(carried);
    EXPECT_EQ(not_booleans.at("projectionTruncated"), false);
    EXPECT_EQ(not_booleans.at("projectionLimited"), false);
}

TEST(ObservationProjection, OwnerSnapshot) {
    const std::string role =
        "first available current owner snapshot for this binding; not a historical transition or proof of "
        "application traffic";
    EXPECT_EQ(project_owner_snapshot(nullptr), (json::Value{{"evidenceRole", role}, {"snapshotKnown", false}}));

    // Mixes the ways a section can be incomplete: primary has a null status, which is dropped
    // while its other members stay, ipv4 has an unlisted member and no limited flag, and ipv6 is
    // null. Missing members are not filled in, so ipv4 comes out without limited.
    const json::Value observation = {
        {"source", "table2-ipv4-ipv6"},
        {"confirmed", false},
        {"conflict", false},
        {"limited", true},
        {"expectedPid", 0},
        {"port", 22110},
        {"primary", {{"status", nullptr}, {"rows", 0}, {"matches", 0}, {"limited", true}}},
        {"ipv4", {{"status", 122}, {"rows", 0}, {"reason", "retry-limit"}, {"matches", 0}, {"extra", 1}}},
        {"ipv6", nullptr},
        {"owner", "someone"},
    };
    EXPECT_EQ(project_owner_snapshot(observation),
              (json::Value{{"source", "table2-ipv4-ipv6"},
                           {"confirmed", false},
                           {"conflict", false},
                           {"limited", true},
                           {"expectedPid", 0u},
                           {"port", 22110u},
                           {"primary", {{"rows", 0u}, {"matches", 0u}, {"limited", true}}},
                           {"ipv4", {{"status", 122u}, {"rows", 0u}, {"reason", "retry-limit"}, {"matches", 0u}}},
                           {"snapshotKnown", true},
                           {"evidenceRole", role}}))
        << "expectedPid 0 is known; a null table is left out";

    json::Value odd = observation;
    // A negative pid is not copied, and snapshotKnown turns false with it, although port and the
    // flags are still valid. That separates an unusable pid from 0, which counts as known above.
    odd["expectedPid"] = -5;
    odd["source"] = "guessed";
    odd["ipv6"] = {{"reason", "because"}};
    const json::Value out = project_owner_snapshot(odd);
    EXPECT_EQ(out.at("snapshotKnown"), false);
    EXPECT_FALSE(out.contains("expectedPid"));
    EXPECT_EQ(out.at("source"), "unknown");
    EXPECT_EQ(out.at("ipv6"), (json::Value{{"reason", "unknown"}}));
}

// Checks one direction and one level: missing keys are fine, and nested objects need a call of
// their own. The label tells in a failure which kind of object carried the key.
void expect_keys_within(const json::Value& value, const std::set<std::string>& allowed, const char* what) {
    for (const auto& [k, _] : value.items()) EXPECT_TRUE(allowed.contains(k)) << what << " carries " << k;
}

TEST(ObservationProjection, AProjectionIsItsOwnProjectionAndHoldsOnlyListedKeys) {
    // The made-up phase becomes "unknown" in the first pass. The second pass then meets "unknown"
    // as input and must leave it so, with projectionLimited still true.
    json::Value outside = event("made-up", "owner-v4");
    outside["batchKey"] = "sha256:" + std::string(64, 'A');
    outside["ownerSource"] = "nowhere";
    json::Value many = json::Value::array({outside, 5, event()});
    // Together with the first three elements this gives 73, cut to 64. The second pass sees 64 and
    // has nothing left to cut, so the two results are equal only because projectionTruncated is
    // carried over.
    for (int i = 0; i < 70; ++i) many.push_back(event());
    const std::vector<json::Value> reports = {
        nullptr,
        json::Value::array({1, 2}),
        report_with(json::Value::array()),
        report_with(many),
        json::Value{{"acceptedEvents", -1}, {"status", 3}, {"events", "none"}, {"projectionLimited", true}},
        json::Value{{"events", json::Value::array({json::Value{{"observedAt", std::string(80, '2')}}})}},
    };
    for (const auto& source : reports) {
        const json::Value once = project_observation_report(source);
        // Documents are projected before they leave a process and again after they come back, so a
        // second pass must not change the first one's result.
        EXPECT_EQ(project_observation_report(once), once) << source.dump();
        expect_keys_within(once, kReportKeys, "report");
        for (const auto& e : once.at("events")) expect_keys_within(e, kEventKeys, "event");
    }
    // Covers a null source, a section that is a number, an unlisted reason beside a nested object,
    // and a snapshot without expectedPid, whose snapshotKnown of false has to survive the second
    // pass.
    const std::vector<json::Value> owners = {
        nullptr,
        json::Value{{"expectedPid", 5}, {"primary", {{"reason", "x"}, {"deep", {{"a", 1}}}}}, {"ipv4", 3}},
        json::Value{{"source", "socket-owner-pid"}, {"port", 1.5}, {"confirmed", "yes"}},
    };
    for (const auto& source : owners) {
        const json::Value once = project_owner_snapshot(source);
        EXPECT_EQ(project_owner_snapshot(once), once) << source.dump();
        expect_keys_within(once, kOwnerKeys, "owner snapshot");
        for (const char* section : {"primary", "ipv4", "ipv6"}) {
            // A section that was null or no object is left out of the projection, so it is looked
            // up before at() is used on it.
            if (once.contains(section)) expect_keys_within(once.at(section), kEvidenceKeys, section);
        }
    }
}

}  // namespace
}  // namespace pyrrox::routing_observer
