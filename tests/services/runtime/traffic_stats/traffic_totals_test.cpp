// The kernel totals query against a scripted control API: the request it
// sends (the launch's secret, the user agent), the answer read strictly and
// capped, the three failure forms and their codes; the connection list read by
// the observer; and the classification of failure texts.
#include "services/runtime/traffic_stats/traffic_totals.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "control_api_fixture.h"
#include "services/runtime/traffic_stats/control_api.h"
#include "services/runtime/traffic_stats/traffic_observer.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::traffic_stats {
namespace {

using testing_support::kFixtureSecret;
using testing_support::kOtherFixtureSecret;
using testing_support::ScriptedControlApi;
using testing_support::write_control_api_secret;

std::shared_ptr<http::Client> totals_test_client() { return http::Client::create(stats_client_options()).value(); }

// The stats client's options, its one-second budgets widened to a safety net:
// a loaded machine can take longer than that to serve the 2 MiB answers, and
// the test reads answers, not the budget.
std::shared_ptr<http::Client> patient_totals_client() {
    http::ClientOptions options = stats_client_options();
    options.connect_timeout = std::chrono::seconds(60);
    options.total_timeout = std::chrono::seconds(60);
    return http::Client::create(options).value();
}

// A JSON answer of exactly `size` bytes carrying both totals.
std::string padded_totals_answer(std::size_t size) {
    std::string head = R"({"downloadTotal":7,"uploadTotal":8,"pad":")";
    std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

TEST(TrafficTotals, ScriptedAnswersAreReadStrictlyWithTheLaunchSecret) {
    testing::TempMachine machine;
    write_control_api_secret(kFixtureSecret);
    ScriptedControlApi api;
    ScopedControlApiPort port(api.port());
    auto client = patient_totals_client();

    struct Answer {
        const char* name;
        int status;
        std::string body;
        std::optional<TrafficTotals> totals;  // none: the query fails
        std::string failure_starts;
        std::string_view code;
    };
    const std::string decode = "decode clash api connections response failed: ";
    const std::vector<Answer> answers{
        {"service unavailable", 503, "{}", std::nullopt, "clash api connections status=503",
         "stats_http_status_failed"},
        {"no uploadTotal", 200, R"({"downloadTotal":5})", std::nullopt, decode + "missing field `uploadTotal`",
         "stats_response_decode_failed"},
        {"extra keys and the connection list", 200,
         R"({"connections":[{"id":"a","upload":1}],"downloadTotal":10,"memory":4096,"uploadTotal":20})",
         TrafficTotals{10, 20}, "", ""},
        {"array form", 200, "[30, 40]", TrafficTotals{30, 40}, "", ""},
        {"three elements", 200, "[1,2,3]", std::nullopt, decode, "stats_response_decode_failed"},
        {"text after the value", 200, R"({"downloadTotal":1,"uploadTotal":2} x)", std::nullopt, decode,
         "stats_response_decode_failed"},
        {"white space after the value", 200, "{\"downloadTotal\":1,\"uploadTotal\":2}\r\n\t ", TrafficTotals{1, 2}, "",
         ""},
        {"beyond 64 bits", 200, R"({"downloadTotal":18446744073709551616,"uploadTotal":2})", std::nullopt, decode,
         "stats_response_decode_failed"},
        {"negative", 200, R"({"downloadTotal":-1,"uploadTotal":2})", std::nullopt, decode,
         "stats_response_decode_failed"},
        {"repeated total", 200, R"({"downloadTotal":1,"downloadTotal":3,"uploadTotal":2})", std::nullopt,
         decode + "duplicate field `downloadTotal`", "stats_response_decode_failed"},
        {"not JSON", 200, "<html>", std::nullopt, decode, "stats_response_decode_failed"},
        {"largest body", 200, padded_totals_answer(2 * 1024 * 1024), TrafficTotals{7, 8}, "", ""},
        {"body one byte over 2 MiB", 200, padded_totals_answer(2 * 1024 * 1024 + 1), std::nullopt,
         decode + "response body exceeds the size limit", "stats_response_decode_failed"},
        {"largest totals", 200, R"({"downloadTotal":18446744073709551615,"uploadTotal":0})",
         TrafficTotals{18446744073709551615ull, 0}, "", ""},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        api.answer(a.status, a.body);
        const std::uint64_t submitted_before =
            process_traffic_observer().counters().not_started + process_traffic_observer().counters().accepted;
        auto result = query_kernel_connection_totals(*client);
        const std::uint64_t submitted = process_traffic_observer().counters().not_started +
                                        process_traffic_observer().counters().accepted - submitted_before;
        if (a.totals) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, *a.totals);
            EXPECT_EQ(submitted, 1u) << "a successful query hands its totals to the observer";
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(a.failure_starts)) << result.error();
            EXPECT_EQ(classify_traffic_failure(result.error()), a.code) << result.error();
            EXPECT_EQ(result.error().find(kFixtureSecret), std::string::npos);
            EXPECT_EQ(submitted, 0u);
        }
    }
    auto seen = api.seen();
    ASSERT_EQ(seen.size(), answers.size());
    for (const auto& request : seen) {
        EXPECT_EQ(request.path, "/connections");
        EXPECT_EQ(request.authorization, std::string("Bearer ") + kFixtureSecret);
        EXPECT_EQ(request.user_agent, "pyrrox-desktop-stats/1");
        EXPECT_EQ(request.accept, "application/json");
    }

    // The process's own client reaches the same API.
    api.answer(200, R"({"downloadTotal":3,"uploadTotal":4})");
    auto through_process_client = query_traffic_totals();
    ASSERT_TRUE(through_process_client) << through_process_client.error();
    EXPECT_EQ(*through_process_client, (TrafficTotals{3, 4}));
}

TEST(TrafficTotals, TheSecretIsReadAgainWhenTheConfigurationChangesAndNeverSentWithoutOne) {
    testing::TempMachine machine;
    ScriptedControlApi api;
    ScopedControlApiPort port(api.port());
    auto client = totals_test_client();

    // No configuration: nothing is sent.
    auto without = query_kernel_connection_totals(*client);
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().starts_with("clash api connections request failed: control API secret unavailable: "))
        << without.error();
    EXPECT_EQ(classify_traffic_failure(without.error()), "stats_request_failed");
    EXPECT_FALSE(fetch_kernel_connection_list());
    EXPECT_TRUE(api.seen().empty());

    // A configuration without a valid secret: the reader's reason.
    const std::string path = write_control_api_secret("short");
    auto invalid = query_kernel_connection_totals(*client);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(
        invalid.error(),
        "clash api connections request failed: control API secret unavailable: kernel control API secret missing");

    write_control_api_secret(kFixtureSecret);
    ASSERT_TRUE(query_kernel_connection_totals(*client));
    // A new launch writes a new secret: the next request carries it.
    std::filesystem::remove(path);
    write_control_api_secret(kOtherFixtureSecret);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    ASSERT_TRUE(query_kernel_connection_totals(*client));
    auto seen = api.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kFixtureSecret);
    EXPECT_EQ(seen[1].authorization, std::string("Bearer ") + kOtherFixtureSecret);
}

TEST(TrafficTotals, AKernelThatIsNotListeningOrTooSlowFailsWithItsCode) {
    testing::TempMachine machine;
    write_control_api_secret(kFixtureSecret);
    auto client = totals_test_client();
    {
        ScopedControlApiPort port(testing::closed_port());
        auto refused = query_kernel_connection_totals(*client);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("clash api connections request failed: ")) << refused.error();
        EXPECT_EQ(classify_traffic_failure(refused.error()), "stats_request_failed") << refused.error();
        EXPECT_FALSE(fetch_kernel_connection_list());
    }
    // An answer slower than the one second a request may take.
    testing::RawListener slow([](testing::RawConnection& connection) {
        connection.read_request_head();
        connection.pause(std::chrono::milliseconds(3000));
    });
    ScopedControlApiPort port(slow.port());
    const auto started = std::chrono::steady_clock::now();
    auto late = query_kernel_connection_totals(*client);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late);
    EXPECT_EQ(classify_traffic_failure(late.error()), "stats_query_timeout") << late.error();
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(TrafficTotals, TheObserverReadsTheConnectionListWithItsOwnAgent) {
    testing::TempMachine machine;
    write_control_api_secret(kFixtureSecret);
    ScriptedControlApi api;
    ScopedControlApiPort port(api.port());

    api.answer(200, R"({"downloadTotal":1,"uploadTotal":2,"connections":[{"id":"c1"}]})");
    auto list = fetch_kernel_connection_list();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["connections"][0]["id"], "c1");
    for (const auto& [status, body] :
         std::vector<std::pair<int, std::string>>{{401, R"({"message":"Unauthorized"})"},
                                                  {302, "{}"},
                                                  {200, "not json"},
                                                  {200, padded_totals_answer(2 * 1024 * 1024 + 1)}}) {
        SCOPED_TRACE(status);
        api.answer(status, body);
        EXPECT_FALSE(fetch_kernel_connection_list());
    }
    auto seen = api.seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].user_agent, "pyrrox-desktop-traffic-observer/1");
    EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kFixtureSecret);
    EXPECT_EQ(seen[0].accept, "application/json");
}

TEST(TrafficTotals, FailureTextsClassifyByTheFirstMatchingRow) {
    std::string accented;  // 508 two-byte characters
    for (int i = 0; i < 508; ++i) accented += "\xc3\xa9";
    const std::vector<std::pair<std::string, std::string_view>> cases{
        {"clash api connections request failed: operation timed out: Connection timed out after 1000 ms",
         "stats_query_timeout"},
        {"Read TIMEOUT while decoding", "stats_query_timeout"},
        {"clash api connections status=503", "stats_http_status_failed"},
        {"decode clash api connections response failed: trailing characters", "stats_response_decode_failed"},
        {"create stats client failed: out of memory", "stats_client_failed"},
        {"failed to lock traffic stats state", "stats_lock_failed"},
        {"failed to lock traffic sample gate", "stats_lock_failed"},
        {"clash api connections request failed: connection refused", "stats_request_failed"},
        {"something else", "stats_query_failed"},
        {"", "stats_query_failed"},
        // Only the first 512 characters count, characters not bytes.
        {std::string(512, 'x') + "timeout", "stats_query_failed"},
        {std::string(505, 'x') + "timeout", "stats_query_timeout"},
        {accented + "lock", "stats_lock_failed"},
        {accented + "x" + "lock", "stats_query_failed"},
    };
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(classify_traffic_failure(text), code) << text.substr(0, 80);
    }
}

}  // namespace
}  // namespace pyrrox::traffic_stats
