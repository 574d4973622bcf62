// Passive samples of a validation test case: the kernel's list reduced to
// labels, outbound tags and per-recording digests, and recorded only into the
// recording and the case they were taken for, at most 128 per case.
#include "services/recording/manual_diagnostics/passive_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/sha256.h"
#include "platform/files.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/validation_cases.h"
#include "services/recording/manual_diagnostics/validation_target_labels.h"
#include "session_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics::store::passive_testing {
namespace {

using session_testing::roaming_copy;
using session_testing::session_of;

// Checks first the pure reduction of a connection list to samples, then the recording of such
// samples into a session on disk. The fixture writes the session "r1" and opens a case in it. Each
// test then offers a list of two connections with a binding, a case id and the identity seen
// before and after the request, and reads the result back from the file. A sample that does not
// fit is an ordinary answer of false, not an error, so these tests look at the answer and at the
// file's bytes.
constexpr const char* kStarted = "2025-03-04T05:06:00+00:00";
// Names the session the fixture writes by both its id and its start; a sample is refused when
// either differs.
const ManualDiagnosticBinding kBinding{"r1", kStarted};

json::Value ready_identity() { return json::Value{{"ready", true}, {"intentRevision", 4}}; }

// Id and rule are built from the host, so a test can work out the expected digest itself: host
// "h31.test" gives the id "k-h31.test".
json::Value connection_to(const std::string& host, json::Value chains = json::Value::array({"selected-proxy"})) {
    return json::Value{{"id", "k-" + host}, {"metadata", {{"host", host}}}, {"chains", std::move(chains)},
                       {"rule", "domain_suffix=" + host}, {"download", 10}, {"upload", 20}};
}

json::Value list_of(std::size_t count) {
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(connection_to("h" + std::to_string(i) + ".test"));
    return list;
}

// Both `at` calls throw when the member or the sample is missing, so a changed shape fails the
// test instead of reading as null.
json::Value first_sample(const json::Value& connection, const std::string& run_id = "r1") {
    return classify_validation_connections(json::Value::array({connection}), run_id).at("samples").at(0);
}

std::string upper(std::string text) {
    // `toupper` is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(ClassifyValidationConnections, TheFirst32OfTheListAndTheRestCounted) {
    const json::Value forty = classify_validation_connections(list_of(40), "r1");
    EXPECT_EQ(forty.at("status"), "observed");
    EXPECT_EQ(forty.at("samples").size(), 32u);
    // The count is that of the whole list, not of the samples kept: 40 = 32 kept + 8 omitted.
    EXPECT_EQ(forty.at("connectionCount"), 40u);
    EXPECT_EQ(forty.at("omittedCount"), 8u);
    // Index 31 is the last sample kept, so the list's order is preserved. The digest is taken over
    // the run id, a colon and the connection's id.
    EXPECT_EQ(forty.at("samples").at(31).at("connectionFingerprint"), sha256_hex("r1:k-h31.test"));
    // The boundary: a list of exactly 32 loses nothing.
    EXPECT_EQ(classify_validation_connections(list_of(32), "r1").at("omittedCount"), 0u);
    // No list at all is told apart from an observed one by its status and reason, while `samples`
    // stays an array for the reader.
    EXPECT_EQ(classify_validation_connections(std::nullopt, "r1"),
              (json::Value{{"status", "Limited"}, {"reason", "connections-field-unavailable"},
                           {"samples", json::Value::array()}}));
}

TEST(ClassifyValidationConnections, HostsTakeTheirLabelAfterTrailingDotsAndCapitals) {
    const std::string label(validation_target_labels()[0]);
    const std::string later(validation_target_labels()[7]);
    // A label matches the host itself or a parent domain of it, at a dot: "x" directly before the
    // label makes another host. An empty host and a lone dot both leave nothing to match.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {label, label},
        {"www." + label, label},
        {upper("media.cdn." + label) + "..", label},
        {"x" + label, "other-redacted"},
        {later + ".", later},
        {"", "other-redacted"},
        {".", "other-redacted"},
    };
    for (const auto& [host, expected] : rows) {
        EXPECT_EQ(first_sample(connection_to(host)).at("targetLabel"), expected) << host;
    }
}

TEST(ClassifyValidationConnections, MembersOfAnyTypeBecomeNull) {
    // The node name and the number ahead of the tag are passed over.
    const json::Value chained = connection_to("a.test", json::Value::array({"node-7", 3, "selected-proxy", "direct"}));
    EXPECT_EQ(first_sample(chained).at("observedOutbound"), "selected-proxy");
    // With only a node name in the chain the answer is null, so the name does not get into the
    // sample.
    EXPECT_EQ(first_sample(connection_to("a.test", json::Value::array({"node-7"}))).at("observedOutbound"), nullptr);
    // Here `chains` is a bare string, not an array, and is not read as a tag.
    json::Value odd = connection_to("a.test", "direct");
    // Byte counts must be whole and not negative, and an id must be a string. Each bad member
    // becomes null on its own: the rule's digest below is still computed.
    odd["download"] = -1;
    odd["upload"] = 1.5;
    odd["id"] = 5;
    const json::Value sample = first_sample(odd);
    EXPECT_EQ(sample.at("observedOutbound"), nullptr);
    EXPECT_EQ(sample.at("downloadBytes"), nullptr);
    EXPECT_EQ(sample.at("uploadBytes"), nullptr);
    EXPECT_EQ(sample.at("connectionFingerprint"), nullptr);
    EXPECT_EQ(sample.at("ruleFingerprint"), sha256_hex("r1:domain_suffix=a.test"));
    // Comparing the whole object fixes the full set of nine members, present even when nothing
    // could be read, and shows that no other member slips in.
    EXPECT_EQ(first_sample("not an object"),
              (json::Value{{"connectionFingerprint", nullptr}, {"downloadBytes", nullptr},
                           {"evidenceSource", "clash-api-connections.chains"}, {"observedOutbound", nullptr},
                           {"ruleFingerprint", nullptr}, {"rulePayloadCaptured", false},
                           {"targetLabel", "other-redacted"}, {"ttfbMs", nullptr}, {"uploadBytes", nullptr}}));
}

// The run id is part of the hashed text, so the same connection gives the digest of "r1:k-a.test"
// in one recording and of "r2:k-a.test" in another.
TEST(ClassifyValidationConnections, FingerprintsCompareWithinOneRecordingOnly) {
    const json::Value connection = connection_to("a.test");
    const json::Value once = first_sample(connection, "r1");
    const json::Value again = first_sample(connection, "r1");
    const json::Value elsewhere = first_sample(connection, "r2");
    EXPECT_EQ(once.at("connectionFingerprint"), again.at("connectionFingerprint"));
    EXPECT_EQ(once.at("ruleFingerprint"), again.at("ruleFingerprint"));
    EXPECT_NE(once.at("connectionFingerprint"), elsewhere.at("connectionFingerprint"));
    EXPECT_NE(once.at("ruleFingerprint"), elsewhere.at("ruleFingerprint"));
}

struct PassiveConnectionsTest : session_testing::SessionStoreTest {
    testing::FakeTime time;
    std::string case_id;

    // The session has to be on disk before `begin`, which records the case into it.
    PassiveConnectionsTest() {
        EXPECT_TRUE(write_manual_diagnostic_session(session_of("r1", kStarted), false));
        case_id = begin(ready_identity());
    }
    // With true the call opens a case; the tests end one by passing false and its `caseId`. A
    // failed begin is reported and answers an empty id, and the test runs on.
    std::string begin(json::Value identity) {
        auto state = record_validation_case(
            {{{"runId", "r1"}, {"targetLabel", std::string(validation_target_labels()[0])}}, true, identity,
             std::string(64, 'a')},
            time, time);
        EXPECT_TRUE(state) << state.error();
        return state ? state->active_test_case->at("caseId").get<std::string>() : "";
    }
    // The id is a JSON value, not a string, so that a test can pass one of the wrong type.
    Result<bool> record(const json::Value& before, const json::Value& after, const json::Value& id,
                        const ManualDiagnosticBinding& binding = kBinding) {
        return record_passive_validation_connections(binding, list_of(2), before, after, id, time, time);
    }
    ManualDiagnosticSession on_disk() { return read_manual_diagnostic_session().value().value(); }
    // Equal bytes show that nothing in the copy changed, which an equal number of events would
    // not.
    std::string file_bytes() { return platform::read_file(roaming_copy()).value(); }
};

// Through the seam, as the traffic observer records it.
TEST_F(PassiveConnectionsTest, ASampleOfTheOpenCaseIsRecorded) {
    ASSERT_EQ(manual_diagnostics::record_passive_validation_connections(kBinding, list_of(2), ready_identity(),
                                                                        ready_identity(), case_id)
                  .value(),
              true);
    // Kept in a local because `sample` below refers into its events.
    const ManualDiagnosticSession session = on_disk();
    const ManualDiagnosticEvent& sample = session.events.back();
    EXPECT_EQ(sample.key, "validation.connections");
    EXPECT_EQ(sample.message, "Passive kernel connection observation");
    EXPECT_EQ(sample.details.at("caseId"), case_id);
    EXPECT_EQ(sample.details.at("runId"), "r1");
    EXPECT_EQ(sample.details.at("identityStable"), true);
    EXPECT_EQ(sample.details.at("collectionSource"), "background-read-only-api");
    EXPECT_EQ(sample.details.at("evidence").at("connectionCount"), 2u);
    auto& process = process_session_state();
    // Held to the end of the test, so the cache is read under the recorder's lock.
    auto recorder = process.recorder.lock();
    ASSERT_TRUE(process.cache);
    // The event of the case the fixture opened, and this sample.
    EXPECT_EQ(process.cache->events.size(), 2u);
}

TEST_F(PassiveConnectionsTest, WhatNoLongerFitsIsNotRecorded) {
    const std::string before = file_bytes();
    // All six calls run while the table is built, so the one comparison of bytes after the loop
    // covers them together.
    const std::vector<std::pair<const char*, Result<bool>>> rows = {
        {"another case", record(ready_identity(), ready_identity(), "0123")},
        {"a caseId of another type", record(ready_identity(), ready_identity(), nullptr)},
        {"another recording", record(ready_identity(), ready_identity(), case_id, {"r2", kStarted})},
        {"another start", record(ready_identity(), ready_identity(), case_id, {"r1", "2025-03-04T05:06:01+00:00"})},
        {"a malformed report id", record(ready_identity(), ready_identity(), case_id, {"r/1", kStarted})},
        {"a malformed start", record(ready_identity(), ready_identity(), case_id, {"r1", "yesterday"})},
    };
    for (const auto& [name, recorded] : rows) {
        ASSERT_TRUE(recorded) << name << ": " << recorded.error();
        EXPECT_FALSE(*recorded) << name;
    }
    EXPECT_EQ(file_bytes(), before);
    // The case ended and a new one opened: a sample taken for the old one stays out.
    ASSERT_TRUE(record_validation_case({{{"runId", "r1"}, {"caseId", case_id}}, false, ready_identity(),
                                        std::string(64, 'a')},
                                       time, time));
    // The new case has an id of its own. Of the two calls below only the id differs, so the first
    // one's false comes from the old id and not from the binding or the identity.
    const std::string next = begin(ready_identity());
    EXPECT_EQ(record(ready_identity(), ready_identity(), case_id).value(), false);
    EXPECT_EQ(record(ready_identity(), ready_identity(), next).value(), true);
}

TEST_F(PassiveConnectionsTest, The129thSnapshotOfACaseIsNotRecorded) {
    ManualDiagnosticSession session = on_disk();
    // Puts 127 samples into the session in memory and writes them once. The next record is the
    // 128th and still fits; the one after it is refused and leaves the file as it was.
    for (int i = 0; i < 127; ++i) {
        push_manual_diagnostic_event(session, build_manual_diagnostic_event(kCaseSampleKey, "Passive",
                                                                            {{"caseId", case_id}}, time));
    }
    ASSERT_TRUE(write_manual_diagnostic_session(session, false));
    EXPECT_EQ(record(ready_identity(), ready_identity(), case_id).value(), true);
    // The event that opened the case is in the session too, but is not counted as a sample.
    EXPECT_EQ(count_validation_samples(on_disk().events, {{"caseId", case_id}}), 128u);
    const std::string full = file_bytes();
    EXPECT_EQ(record(ready_identity(), ready_identity(), case_id).value(), false);
    EXPECT_EQ(file_bytes(), full);
}

// An unstable identity does not keep the sample out; it is recorded and marked. First the revision
// goes from 4 to 5 around the request. Then it is 5 both times, equal to itself but not to the 4
// the case began with.
TEST_F(PassiveConnectionsTest, AnIdentityThatChangedAroundTheRequestIsUnstable) {
    json::Value changed = ready_identity();
    changed["intentRevision"] = 5;
    ASSERT_TRUE(record(ready_identity(), changed, case_id).value());
    // The session returned is a temporary that lives to the end of this statement, so the member
    // has to be compared here and not kept by reference.
    EXPECT_EQ(on_disk().events.back().details.at("identityStable"), false);
    ASSERT_TRUE(record(changed, changed, case_id).value());
    EXPECT_EQ(on_disk().events.back().details.at("identityStable"), false) << "not the case's identity";
}

// The begin identity is stored redacted; an unchanged one holding a UUID is
// still the case's.
TEST_F(PassiveConnectionsTest, AnUnchangedIdentityHoldingSecretsIsStable) {
    json::Value identity = ready_identity();
    identity["observationError"] = "rule apply failed for 0b9c4a8e-1f2d-4e3a-9b7c-5d6e7f8a9b0c";
    // The fixture's case began with the plain identity, against which this one would count as
    // changed. It is ended here and a case is begun with the identity under test.
    ASSERT_TRUE(record_validation_case({{{"runId", "r1"}, {"caseId", case_id}}, false, ready_identity(),
                                        std::string(64, 'a')},
                                       time, time));
    const std::string secret_case = begin(identity);
    ASSERT_TRUE(record(identity, identity, secret_case).value());
    // The stored identity no longer holds the UUID while the two passed in still do, so comparing
    // them as they stand would give false.
    EXPECT_EQ(on_disk().events.back().details.at("identityStable"), true);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics::store::passive_testing
