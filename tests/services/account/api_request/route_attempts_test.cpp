// The pure parts of the route attempts: the time an attempt gets, the
// decision after a failed one at its edges, and the proxy route's client slot.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "services/account/api_request/route_attempts.h"
#include "services/account/session_store/session_fixture.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;
using AttemptAction = RouteAttemptAction;

TEST(RouteAttemptBudget, FloorReserveAndCap) {
    struct BudgetRow {
        std::chrono::nanoseconds remaining;
        bool has_next;
        std::optional<std::chrono::nanoseconds> budget;
    } rows[] = {
        {12s, false, 10s},            // a single route never gets the whole 12 s
        {12s, true, 8s},              // the fallback's 4 s kept back
        {10900ms, true, 6900ms},      // after a first direct attempt that failed at 1 s
        {8500ms, false, 8500ms},
        {4250ms, true, 250ms},        // exactly the smallest budget beside the reserve
        {4249ms, true, std::nullopt}, // a little less: the entry is skipped
        {3500ms, true, std::nullopt}, // 8.5 s gone: the direct entry is skipped
        {3500ms, false, 3500ms},      // ... and the proxy entry gets all of it
        {250ms, false, 250ms},
        {249ms, false, std::nullopt},
        {100ms, false, std::nullopt}, // 11.9 s gone
        {0ns, false, std::nullopt},
        {-5ms, true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.remaining.count()) + "ns, next route " + std::to_string(row.has_next));
        EXPECT_EQ(route_attempt_budget(row.remaining, row.has_next), row.budget);
    }
}

TEST(RouteAttemptDecision, RowsAtTheirEdges) {
    struct DecisionRow {
        const char* name;
        RouteAttemptDecisionInput input;
        AttemptAction action;
    } rows[] = {
        {"not retryable, with time and a later route", {false, 1, 2, true, 11s, 100ms}, AttemptAction::Complete},
        {"last attempt, later route, 250 ms left", {true, 2, 2, true, 250ms, 100ms}, AttemptAction::SwitchRoute},
        {"last attempt, later route, 249 ms left", {true, 2, 2, true, 249ms, 100ms}, AttemptAction::Complete},
        {"last attempt, no later route", {true, 2, 2, false, 11s, 100ms}, AttemptAction::Complete},
        {"one attempt entry with a later route", {true, 1, 1, true, 5s, 75ms}, AttemptAction::SwitchRoute},
        // Retry needs reserve + backoff + 250 ms.
        {"retry, single route, exactly enough", {true, 1, 2, false, 350ms, 100ms}, AttemptAction::RetrySameRoute},
        {"retry, single route, 1 ms short", {true, 1, 2, false, 349ms, 100ms}, AttemptAction::Complete},
        {"retry before a later route, exactly enough", {true, 1, 2, true, 4350ms, 100ms}, AttemptAction::RetrySameRoute},
        {"1 ms short of a retry: the later route", {true, 1, 2, true, 4349ms, 100ms}, AttemptAction::SwitchRoute},
        {"too little for the later route either", {true, 1, 2, true, 249ms, 100ms}, AttemptAction::Complete},
        {"the longest backoff counts", {true, 1, 2, false, 374ms, 125ms}, AttemptAction::Complete},
        {"past the deadline", {true, 1, 2, true, -1s, 75ms}, AttemptAction::Complete},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decide_route_attempt(row.input), row.action);
    }
}

TEST(ProxyRouteClient, BuiltOnceReusedAndReplacedOnlyForAnotherProxy) {
    ProxyClientPool pool;
    auto first = proxy_route_client(pool, local_proxy_url());
    ASSERT_TRUE(first) << first.error();
    const auto& options = (*first)->options();
    ASSERT_TRUE(options.proxy);
    EXPECT_EQ(options.proxy->kind, http::Proxy::Kind::Http);
    EXPECT_EQ(options.proxy->host, "127.0.0.1");
    EXPECT_EQ(options.proxy->port, 22109);
    EXPECT_EQ(options.max_idle_connections, 8u);
    EXPECT_EQ(options.connect_timeout, 5000ms);
    EXPECT_EQ(options.read_timeout, 10000ms);
    EXPECT_EQ(options.total_timeout, 12000ms);
    EXPECT_EQ(options.idle_timeout, 90s);
    EXPECT_FALSE(options.follow_redirects);

    auto again = proxy_route_client(pool, "http://127.0.0.1:22109");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get(), first->get());

    auto other = proxy_route_client(pool, "http://127.0.0.1:18080");
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->get(), first->get());
    EXPECT_EQ((*other)->options().proxy->port, 18080);
    auto back = proxy_route_client(pool, local_proxy_url());
    ASSERT_TRUE(back) << back.error();
    EXPECT_NE(back->get(), first->get());  // the slot holds one entry

    for (const char* bad : {"socks5://127.0.0.1:1080", "not a url", "http://"}) {
        SCOPED_TRACE(bad);
        auto refused = proxy_route_client(pool, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().rfind("invalid proxy URL: ", 0), 0u) << refused.error();
    }
}

TEST(ProxyRouteClient, CallersAtOnceShareOneClient) {
    ProxyClientPool pool;
    constexpr int kCallers = 6;
    std::latch start(kCallers);
    std::vector<std::shared_ptr<http::Client>> clients(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            start.arrive_and_wait();
            auto client = proxy_route_client(pool, local_proxy_url());
            if (client) clients[i] = *client;
        });
    }
    for (auto& caller : callers) caller.join();
    std::set<http::Client*> distinct;
    for (const auto& client : clients) {
        ASSERT_TRUE(client);
        distinct.insert(client.get());
    }
    EXPECT_EQ(distinct.size(), 1u);
}

TEST(ProxyRouteClient, ABrokenSlotStaysBroken) {
    ProxyClientPool pool;
    session_store::testing::poison(pool);
    for (int i = 0; i < 2; ++i) {
        auto refused = proxy_route_client(pool, local_proxy_url());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "failed to lock proxy HTTP client pool");
    }
}

}  // namespace
}  // namespace pyrrox::api_request
