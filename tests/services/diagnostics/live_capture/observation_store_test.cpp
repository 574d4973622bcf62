// The rows' compact form and the bounded store that measures rows by it.
#include "services/diagnostics/live_capture/observation_store.h"

#include <string>

#include <gtest/gtest.h>

#include "services/diagnostics/live_capture/observation_forms.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

LiveRoutingObservation row_with_key(std::string key) {
    return new_observation_row("official-connections", 1, key, "2026-01-02T03:04:05Z");
}

TEST(ObservationForms, NewRowCompactTextInTableOrder) {
    const auto row = new_observation_row("official-logs", 3, "sha256:k", "2026-01-02T03:04:05.120Z");
    const std::string expected =
        R"({"source":"official-logs","segmentId":3,"connectionKey":"sha256:k",)"
        R"("firstSeenAt":"2026-01-02T03:04:05.120+00:00","lastSeenAt":"2026-01-02T03:04:05.120+00:00",)"
        R"("startedBeforeCapture":null,"exeName":null,"processPathHash":null,"parentDirectoryHash":null,)"
        R"("processKnown":false,"destinationHost":null,"targetPort":null,"network":"unknown",)"
        R"("inboundKind":"unknown","observedOutlet":"unknown","knownChains":[],"unknownChainHashes":[],)"
        R"("observedRuleKind":"unknown","ruleHash":null,"lastLogLevel":null,"errorClass":null,)"
        R"("correlationLimited":false})";
    EXPECT_EQ(observation_compact_text(row), expected);
    EXPECT_EQ(new_observation_row("official-logs", 3, "k", "not a time").first_seen_at, std::nullopt);
}

TEST(ObservationForms, EscapesOnlyQuotesBackslashesAndControls) {
    auto row = row_with_key("k");
    row.destination_host = std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f") + "\xc3\xa9/";
    row.known_chains = {"direct", "x"};
    row.target_port = 443;
    row.started_before_capture = true;
    const std::string text = observation_compact_text(row);
    EXPECT_NE(text.find(R"("destinationHost":"a\"b\\c\b\t\n\f\r\u0001\u001f)" "\x7f\xc3\xa9/\""), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("targetPort":443,)"), std::string::npos);
    EXPECT_NE(text.find(R"("startedBeforeCapture":true,)"), std::string::npos);
    EXPECT_NE(text.find(R"("knownChains":["direct","x"],)"), std::string::npos);

    // The value form holds the same fields, and reads back from the compact text.
    EXPECT_EQ(json::Value::parse(text), observation_to_value(row));
    EXPECT_EQ(observation_to_value(row).size(), 22u);
}

TEST(ObservationStore, UpsertMovesToTheBackAndKeepsTheByteTotal) {
    LiveCaptureState state;
    retain_observation_row(state, row_with_key("a"));
    retain_observation_row(state, row_with_key("b"));
    auto a = *find_observation_row(state, "a");
    a.destination_host = "example.test";
    retain_observation_row(state, a);

    ASSERT_EQ(state.rows.size(), 2u);
    EXPECT_EQ(state.rows.front().connection_key, "b");
    EXPECT_EQ(state.rows.back().destination_host, "example.test");
    EXPECT_EQ(state.retained_bytes,
              observation_compact_text(state.rows[0]).size() + observation_compact_text(state.rows[1]).size());
    EXPECT_EQ(state.rows.back().retained_size, observation_compact_text(a).size());
    EXPECT_EQ(state.dropped_records, 0u);
    EXPECT_TRUE(state.limitations.empty());

    remove_observation_row(state, "b");
    remove_observation_row(state, "none");
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.retained_bytes, state.rows.front().retained_size);
    EXPECT_EQ(find_observation_row(state, "b"), std::nullopt);
    EXPECT_EQ(state.dropped_records, 0u);
}

TEST(ObservationStore, The513thRowEvictsTheOldest) {
    LiveCaptureState state;
    for (int i = 0; i < 513; ++i) retain_observation_row(state, row_with_key("key-" + std::to_string(i)));
    ASSERT_EQ(state.rows.size(), 512u);
    EXPECT_EQ(state.rows.front().connection_key, "key-1");
    EXPECT_EQ(state.rows.back().connection_key, "key-512");
    EXPECT_EQ(state.dropped_records, 1u);
    EXPECT_EQ(state.limitations.at("budget_exceeded"), 1u);
}

// A row whose compact text is `size` bytes long, by the length of its host.
LiveRoutingObservation row_of_size(std::string key, std::size_t size) {
    auto row = row_with_key(std::move(key));
    row.destination_host = "";
    const std::size_t base = observation_compact_text(row).size();
    row.destination_host = std::string(size - base, 'h');
    return row;
}

TEST(ObservationStore, ARowOfTheWholeBudgetEvictsAllOneByteMoreIsDropped) {
    LiveCaptureState state;
    retain_observation_row(state, row_with_key("a"));
    retain_observation_row(state, row_with_key("b"));

    auto whole = row_of_size("big", kObservationBudgetBytes);
    ASSERT_EQ(observation_compact_text(whole).size(), kObservationBudgetBytes);
    retain_observation_row(state, whole);
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.rows.front().connection_key, "big");
    EXPECT_EQ(state.retained_bytes, kObservationBudgetBytes);
    EXPECT_EQ(state.dropped_records, 2u);

    LiveCaptureState other;
    retain_observation_row(other, row_with_key("a"));
    retain_observation_row(other, row_with_key("big"));
    retain_observation_row(other, row_of_size("big", kObservationBudgetBytes + 1));
    ASSERT_EQ(other.rows.size(), 1u) << "nothing else evicted; the earlier version is gone";
    EXPECT_EQ(other.rows.front().connection_key, "a");
    EXPECT_EQ(other.retained_bytes, other.rows.front().retained_size);
    EXPECT_EQ(other.dropped_records, 1u);
    EXPECT_EQ(other.limitations.at("budget_exceeded"), 1u);
}

TEST(ObservationStore, RowsAsValuesInOrder) {
    LiveCaptureState state;
    for (const char* key : {"x", "y", "z"}) retain_observation_row(state, row_with_key(key));
    json::Value list = json::Value::array();
    observation_rows_to_values(state.rows.cbegin() + 1, state.rows.cend(), list);
    observation_rows_to_values(state.rows.cbegin(), state.rows.cbegin() + 1, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["connectionKey"], "y");
    EXPECT_EQ(list[1]["connectionKey"], "z");
    EXPECT_EQ(list[2]["connectionKey"], "x");
}

}  // namespace
}  // namespace pyrrox::diagnostic_live_capture
