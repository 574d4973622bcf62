// Validation test cases over a session file on a temporary machine: every
// refusal in its order, writing nothing; the case limit; how an end counts
// the samples of its case and judges its window.
#include "services/recording/manual_diagnostics/validation_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/validation_target_labels.h"
#include "session_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics::store::cases_testing {
namespace {

using session_testing::event_at;
using session_testing::roaming_copy;
using session_testing::session_of;

constexpr const char* kStarted = "2025-03-04T05:06:00+00:00";
const std::string kConfig(64, 'a');
const std::string kOtherConfig(64, 'b');

json::Value ready_identity() {
    return json::Value{{"available", true}, {"ready", true}, {"runtimeStatus", "connected"}, {"intentRevision", 4}};
}

std::string first_label() { return std::string(validation_target_labels()[0]); }

json::Value labelled(const std::string& label, const char* outbound) {
    return json::Value{{"targetLabel", label}, {"observedOutbound", outbound}};
}

struct ValidationCasesTest : session_testing::SessionStoreTest {
    testing::FakeTime time;

    ValidationCasesTest() { write(session_of("r1", kStarted)); }

    void write(const ManualDiagnosticSession& session) { ASSERT_TRUE(write_manual_diagnostic_session(session, false)); }
    ManualDiagnosticSession on_disk() { return read_manual_diagnostic_session().value().value(); }
    std::string file_bytes() { return platform::read_file(roaming_copy()).value(); }

    Result<ManualDiagnosticsState> begin(json::Value details, json::Value identity = ready_identity(),
                                         std::optional<std::string> config = kConfig) {
        return record_validation_case({std::move(details), true, std::move(identity), std::move(config)}, time, time);
    }
    Result<ManualDiagnosticsState> end(json::Value details, json::Value identity = ready_identity(),
                                       std::optional<std::string> config = kConfig) {
        return record_validation_case({std::move(details), false, std::move(identity), std::move(config)}, time, time);
    }
    // A case begun for the first label; its `caseId`.
    std::string open_case(const char* expected, const std::string& label = first_label(),
                          json::Value identity = ready_identity()) {
        auto state = begin({{"runId", "r1"}, {"targetLabel", label}, {"expectedOutbound", expected}}, identity);
        EXPECT_TRUE(state) << state.error();
        return state ? state->active_test_case->at("caseId").get<std::string>() : "";
    }
    // One passive sample of `case_id` holding these entries.
    void add_sample(const std::string& case_id, json::Value entries, bool stable = true) {
        ManualDiagnosticSession session = on_disk();
        push_manual_diagnostic_event(
            session, build_manual_diagnostic_event(
                         kCaseSampleKey, "Passive kernel connection observation",
                         {{"caseId", case_id}, {"identityStable", stable}, {"evidence", {{"samples", entries}}}}, time));
        write(session);
    }
    json::Value end_result(const std::string& case_id, std::optional<std::string> config = kConfig,
                           json::Value identity = ready_identity()) {
        auto state = end({{"runId", "r1"}, {"caseId", case_id}}, std::move(identity), std::move(config));
        EXPECT_TRUE(state) << state.error();
        EXPECT_FALSE(state && state->active_test_case);
        return on_disk().events.back().details.at("result");
    }
};

TEST_F(ValidationCasesTest, EveryRefusalInItsOrderWritesNothing) {
    const json::Value not_ready{{"ready", false}};
    const std::string bad_label = first_label();
    std::string upper = bad_label;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        bool begin;
        json::Value details;
        json::Value identity;
        std::optional<std::string> config;
        std::string refusal;
    };
    const std::vector<Row> closed = {
        {"details not an object", true, nullptr, not_ready, std::nullopt,
         "Stale diagnostic run; refresh diagnostic state"},
        {"runId not a text", false, {{"runId", 1}}, not_ready, std::nullopt,
         "Stale diagnostic run; refresh diagnostic state"},
        {"another run", true, {{"runId", "r0"}, {"targetLabel", "x"}}, not_ready, std::nullopt,
         "Stale diagnostic run; refresh diagnostic state"},
        {"not ready before the label", true, {{"runId", "r1"}, {"targetLabel", "x"}}, not_ready, kConfig,
         "Runtime is not ready or its config is unavailable; wait for the selected mode to connect"},
        {"ready without a config", true, {{"runId", "r1"}}, ready_identity(), std::nullopt,
         "Runtime is not ready or its config is unavailable; wait for the selected mode to connect"},
        {"label in capitals before the outbound", true,
         {{"runId", "r1"}, {"targetLabel", upper}, {"expectedOutbound", "x"}}, ready_identity(), kConfig,
         "Unsupported test target label"},
        {"label not a text is other-redacted; outbound in capitals", true,
         {{"runId", "r1"}, {"targetLabel", 5}, {"expectedOutbound", "DIRECT"}}, ready_identity(), kConfig,
         "Unsupported expected outbound"},
        {"no open case", false, {{"runId", "r1"}, {"caseId", "c"}}, ready_identity(), kConfig, "No active test case"},
    };
    const std::string before = file_bytes();
    for (const Row& row : closed) {
        auto state = record_validation_case({row.details, row.begin, row.identity, row.config}, time, time);
        ASSERT_FALSE(state) << row.name;
        EXPECT_EQ(state.error(), row.refusal) << row.name;
        EXPECT_EQ(file_bytes(), before) << row.name;
    }

    open_case("direct");
    const std::vector<Row> open = {
        {"a begin while open, before readiness", true, {{"runId", "r1"}, {"targetLabel", "x"}}, not_ready,
         std::nullopt, "A test case is already active"},
        {"an end without caseId", false, {{"runId", "r1"}}, ready_identity(), kConfig,
         "Stale test case; refresh diagnostic state"},
        {"an end of another case", false, {{"runId", "r1"}, {"caseId", "0123"}}, ready_identity(), kConfig,
         "Stale test case; refresh diagnostic state"},
    };
    const std::string with_case = file_bytes();
    for (const Row& row : open) {
        auto state = record_validation_case({row.details, row.begin, row.identity, row.config}, time, time);
        ASSERT_FALSE(state) << row.name;
        EXPECT_EQ(state.error(), row.refusal) << row.name;
        EXPECT_EQ(file_bytes(), with_case) << row.name;
    }
}

TEST_F(ValidationCasesTest, WithoutASessionTheFirstCheckAnswers) {
    ASSERT_TRUE(platform::remove_file(roaming_copy()));
    ASSERT_TRUE(platform::remove_file(session_testing::common_copy()));
    auto state = begin(nullptr, json::Value{{"ready", false}}, std::nullopt);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "Start manual diagnostics first");
}

TEST_F(ValidationCasesTest, ABeginWritesTheCaseAndTheCacheAndAnswersTheState) {
    auto state = begin({{"runId", "r1"}, {"targetLabel", first_label()}, {"expectedOutbound", "direct"}, {"x", 1}});
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->active);
    EXPECT_EQ(state->event_count, 1u);
    const json::Value& details = *state->active_test_case;
    const std::string case_id = details.at("caseId").get<std::string>();
    EXPECT_EQ(case_id.size(), 32u);
    EXPECT_EQ(case_id.find_first_not_of("0123456789abcdef"), std::string::npos) << case_id;
    EXPECT_EQ(details, (json::Value{{"caseId", case_id},
                                    {"configSha256", kConfig},
                                    {"expectedOutbound", "direct"},
                                    {"identity", ready_identity()},
                                    {"runId", "r1"},
                                    {"sampleScope",
                                     "one user-controlled window; no target request is started by this marker"},
                                    {"targetLabel", first_label()}}));
    const ManualDiagnosticSession session = on_disk();
    const ManualDiagnosticEvent& written = session.events.back();
    EXPECT_EQ(written.key, "validation.case.begin");
    EXPECT_EQ(written.message, "User test window started");
    {
        auto& process = process_session_state();
        auto recorder = process.recorder.lock();
        ASSERT_TRUE(process.cache);
        EXPECT_EQ(process.cache->events.size(), 1u);
    }
    ASSERT_TRUE(end({{"runId", "r1"}, {"caseId", case_id}}));
    EXPECT_NE(open_case("direct"), case_id) << "each begin its own id";
}

TEST_F(ValidationCasesTest, The65thBeginIsRefusedEvenWithEveryCaseClosedAndEndsAreNotLimited) {
    // Copies merge in time order: each event a second after the one before,
    // all before the fake clock's now.
    const auto at = [](int second) {
        const std::string ss = std::to_string(10 + second % 50);
        return "2025-03-04T04:" + std::to_string(10 + second / 50) + ":" + ss + "+00:00";
    };
    ManualDiagnosticSession session = session_of("r1", kStarted);
    for (int i = 0; i < 64; ++i) {
        session.events.push_back(event_at(at(2 * i), "validation.case.begin"));
        session.events.back().details = {{"caseId", "c" + std::to_string(i)}};
        if (i < 63) session.events.push_back(event_at(at(2 * i + 1), "validation.case.end"));
    }
    write(session);
    EXPECT_EQ(count_validation_cases(session.events), 64u);
    ASSERT_NE(find_active_validation_case(session.events), nullptr);
    EXPECT_TRUE(end({{"runId", "r1"}, {"caseId", "c63"}}));
    auto refused = begin({{"runId", "r1"}, {"targetLabel", first_label()}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Test case limit reached; finish this report and start another");
}

TEST_F(ValidationCasesTest, TheOpenCaseIsTheNewestCaseEventOtherKeysSkipped) {
    std::vector<ManualDiagnosticEvent> events;
    EXPECT_EQ(find_active_validation_case(events), nullptr);
    events.push_back(event_at("t", "validation.case.begin"));
    events.push_back(event_at("t", "validation.case.endx"));
    events.push_back(event_at("t", "note"));
    EXPECT_EQ(find_active_validation_case(events), &events[0]);
    events.push_back(event_at("t", "validation.case.end"));
    events.push_back(event_at("t", "validation.connections"));
    EXPECT_EQ(find_active_validation_case(events), nullptr);
}

TEST_F(ValidationCasesTest, AnEndCountsTheLabelledObservationsOfItsCase) {
    const std::string label = first_label();
    const std::string other_label(validation_target_labels()[1]);
    struct Row {
        const char* name;
        const char* expected;
        json::Value entries;
        std::uint64_t matching, mismatching, unknown;
        const char* assessment;
    };
    const std::vector<Row> rows = {
        {"one mismatch outweighs matches", "direct",
         {labelled(label, "direct"), labelled(label, "direct"), labelled(label, "direct"),
          labelled(label, "selected-proxy"), labelled(other_label, "selected-proxy"), 7,
          json::Value{{"targetLabel", label}}},
         3, 1, 1, "mismatch-observed"},
        {"matches alone", "selected-proxy", {labelled(label, "selected-proxy")}, 1, 0, 0,
         "expected-outbound-observed"},
        {"unspecified counts every observation unknown", "unspecified",
         {labelled(label, "direct"), labelled(label, "selected-proxy")}, 0, 0, 2, "Limited"},
    };
    for (const Row& row : rows) {
        const std::string case_id = open_case(row.expected);
        add_sample(case_id, row.entries);
        add_sample("another-case", json::Value::array({labelled(label, "blocked")}));
        const json::Value result = end_result(case_id);
        EXPECT_EQ(result.at("status"), "stable-window") << row.name;
        EXPECT_EQ(result.at("routingAssessment"), row.assessment) << row.name;
        EXPECT_EQ(result.at("matchingObservations"), row.matching) << row.name;
        EXPECT_EQ(result.at("mismatchingObservations"), row.mismatching) << row.name;
        EXPECT_EQ(result.at("unknownObservations"), row.unknown) << row.name;
        EXPECT_EQ(result.at("snapshotCount"), 1u) << row.name;
        EXPECT_EQ(result.at("sampleCap"), 128u) << row.name;
    }
}

TEST_F(ValidationCasesTest, ACaseWithoutATargetIsOtherRedactedAndCountsNothing) {
    auto state = begin({{"runId", "r1"}, {"expectedOutbound", "direct"}});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->active_test_case->at("targetLabel"), "other-redacted");
    const std::string case_id = state->active_test_case->at("caseId").get<std::string>();
    add_sample(case_id, {labelled("other-redacted", "direct"), labelled("other-redacted", "blocked")});
    const json::Value result = end_result(case_id);
    EXPECT_EQ(result.at("status"), "stable-window");
    EXPECT_EQ(result.at("routingAssessment"), "Limited");
    EXPECT_EQ(result.at("matchingObservations"), 0u);
    EXPECT_EQ(result.at("mismatchingObservations"), 0u);
    EXPECT_EQ(result.at("unknownObservations"), 0u);
}

TEST_F(ValidationCasesTest, AnInterferedWindowIsLimitedWhateverItCounted) {
    struct Row {
        const char* name;
        std::optional<std::string> config_after;
        json::Value identity_after;
        bool sample_stable;
    };
    json::Value changed = ready_identity();
    changed["intentRevision"] = 5;
    const std::vector<Row> rows = {
        {"the configuration changed", kOtherConfig, ready_identity(), true},
        {"the configuration could not be hashed", std::nullopt, ready_identity(), true},
        {"another identity", kConfig, changed, true},
        {"an unstable sample", kConfig, ready_identity(), false},
    };
    for (const Row& row : rows) {
        const std::string case_id = open_case("direct");
        add_sample(case_id, {labelled(first_label(), "direct")}, row.sample_stable);
        const json::Value result = end_result(case_id, row.config_after, row.identity_after);
        EXPECT_EQ(result.at("status"), "interfered") << row.name;
        EXPECT_EQ(result.at("routingAssessment"), "Limited") << row.name;
        EXPECT_EQ(result.at("matchingObservations"), 1u) << row.name;
        EXPECT_EQ(result.at("configSha256After"),
                  row.config_after ? json::Value(*row.config_after) : json::Value()) << row.name;
    }
}

// The begin details are stored redacted: an identity holding a UUID or a
// share link must still compare equal to itself at the end.
TEST_F(ValidationCasesTest, AnIdentityHoldingSecretsUnchangedIsStable) {
    json::Value identity = ready_identity();
    identity["programPolicy"] = {
        {"observationError", "apply failed for vless://0b9c4a8e-1f2d-4e3a-9b7c-5d6e7f8a9b0c@host:443 (os error 5)"}};
    const std::string case_id = open_case("direct", first_label(), identity);
    const json::Value result = end_result(case_id, kConfig, identity);
    EXPECT_EQ(result.at("status"), "stable-window");
    EXPECT_EQ(result.at("snapshotCount"), 0u);
    EXPECT_EQ(result.at("routingAssessment"), "Limited");
    EXPECT_EQ(on_disk().events.back().message, "User test window ended");
    EXPECT_EQ(on_disk().events.back().details.at("caseId"), case_id);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics::store::cases_testing
