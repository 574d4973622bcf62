// The route attempts against the fake account service over HTTPS, one row per
// way the service or the network can misbehave: what the request ends with,
// how many attempts it took, the last failed attempt's text and the error
// event recorded. Time is the fake clock's wherever the budget matters.
#include <gtest/gtest.h>

#include <functional>

#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/route_attempts.h"
#include "services/account/session_store/session_fixture.h"
#include "support/fake_account_service.h"
#include "support/fake_time.h"
#include "support/manual_diagnostics_double.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeAccountService;
using pyrrox::testing::FakeScript;

constexpr std::string_view kUpdatePath = "/api/v1/passport/comm/checkAppUpdate";

// A text and its expectation: the same, or the expectation's start when it ends with '*'.
bool text_matches(const std::string& text, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') return text.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    return text == expected;
}

class RouteAttemptsAgainstTheService : public ::testing::Test {
protected:
    void SetUp() override {
        service_.use_as_service_endpoint();
        auto built = build_service_http_clients();
        ASSERT_TRUE(built) << built.error();
        clients_ = std::move(built).value();
        services_.clients = clients_.get();
        services_.pool = &pool_;
        services_.session = session_;
        session_store::testing::change_fields(*session_, [](session_store::SessionFields& s) {
            s.epoch = 7;
            s.loaded = true;
            s.session = session_store::testing::account_session("alice");
        });
    }

    RouteAttemptRequest request_to(std::string url, std::string method = "GET",
                                   RoutePlan plan = {{2, RequestRouteDecision::AllowDirect}}) {
        RouteAttemptRequest request;
        request.plan = std::move(plan);
        request.target_url = resolve_api_url(url);
        request.log_url = redact_url(request.target_url);
        request.method = std::move(method);
        request.intent = NativeApiIntent::Read;
        request.context.headers = {{"app", "pc_unknow"}, {"lang", "en-US"}, {"version", "1.2.3"}};
        request.context.session_epoch = 7;
        request.context.service_origin = is_service_api_origin(request.target_url);
        return request;
    }

    session_store::SessionFields session_fields() { return session_store::testing::fields_of(*session_); }

    session_store::testing::SessionFixture machine_;
    FakeAccountService service_;
    std::unique_ptr<ServiceHttpClients> clients_;
    std::shared_ptr<session_store::SessionState> session_ = std::make_shared<session_store::SessionState>();
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics_;
    // Outlives the pool: a clean-up task given up at its deadline still reads it.
    pyrrox::testing::FakeTime time_;
    WorkerPool pool_{blocking_pool_policy()};
    RouteAttemptServices services_;
};

TEST_F(RouteAttemptsAgainstTheService, FaultTable) {
    struct FaultRow {
        const char* name;
        std::function<void(FakeAccountService&, pyrrox::testing::FakeTime&)> arrange;
        std::string url;
        std::string method;
        RoutePlan plan;
        std::chrono::milliseconds elapsed;  // of the budget before the first attempt
        // Accepted: the status, content type, attempts and last error; else the failure text.
        std::optional<long> status;
        std::string content_type;
        std::string failure;
        std::uint64_t attempts;
        std::optional<std::string> last_error;
        std::string event;  // the error event's message; empty: none
        int requests;       // requests that reached the service; -1: not counted
    };
    const RoutePlan read_plan{{2, RequestRouteDecision::AllowDirect}};
    const RoutePlan write_plan{{1, RequestRouteDecision::AllowDirect}};
    const std::string path(kUpdatePath);
    const std::string refused = "http://127.0.0.1:" + std::to_string(pyrrox::testing::closed_port()) + "/closed";
    auto octets = [](std::size_t size, std::size_t chunk, std::chrono::milliseconds interval) {
        FakeScript script;
        script.body_size = size;
        script.content_type = "application/octet-stream";  // sent as it is, never compressed
        script.chunk_size = chunk;
        script.chunk_interval = interval;
        return script;
    };
    const FaultRow rows[] = {
        {"503 then 200", [&](auto& s, auto&) { s.script(path, {.status = 503}); }, path, "GET", read_plan, 0ms, 200,
         "application/json", "", 2, "retryable http status 503", "", 2},
        {"503 on a one-attempt write is the answer",
         [](auto& s, auto&) { s.script("/miniapi/user/order/save", {.status = 503, .body = R"({"code":503})"}); },
         "/miniapi/user/order/save", "POST", write_plan, 0ms, 503, "application/json", "", 1, std::nullopt, "", 1},
        {"a 3 MiB body", [&](auto& s, auto&) { s.script(path, octets(3 << 20, 64 << 10, 0ms)); }, path, "GET",
         read_plan, 0ms, std::nullopt, "", "api.responseTooLarge", 1, std::nullopt, "", 1},
        {"an announced 3 MiB body",
         [&](auto& s, auto&) { s.script(path, {.body = "{}", .announced_length = 3u << 20}); }, path, "GET", read_plan,
         0ms, std::nullopt, "", "api.responseTooLarge", 1, std::nullopt, "", 1},
        {"invalid UTF-8", [&](auto& s, auto&) { s.script(path, {.body = "{\"msg\":\"\xC3\x28\"}"}); }, path, "GET",
         read_plan, 0ms, std::nullopt, "", "api.invalidResponse", 1, std::nullopt, "", 1},
        {"a control byte in the Content-Type",
         [&](auto& s, auto&) { s.script(path, {.body = "{}", .content_type = "application/json\x01"}); }, path, "GET",
         read_plan, 0ms, 200, "", "", 1, std::nullopt, "", 1},
        {"a tab in the Content-Type",
         [&](auto& s, auto&) { s.script(path, {.body = "{}", .content_type = "application/json;\tq=1"}); }, path,
         "GET", read_plan, 0ms, 200, "application/json;\tq=1", "", 1, std::nullopt, "", 1},
        // 3 s left, each attempt's own time: the body, 10 bytes every 200 ms,
        // outlasts both, while its head comes within it also on a loaded
        // machine (a fresh TLS connection took over 700 ms beside busy loops).
        {"a slow body past the attempt's time",
         [&](auto& s, auto&) {
             auto slow = octets(300, 10, 200ms);
             slow.times = 0;
             s.script(path, slow);
         },
         path, "GET", read_plan, 9000ms, std::nullopt, "", "native-request-read: *", 2, std::nullopt,
         "Native API response body read failed", 2},
        // The clock moves 10.2 s while each request is on its way: no time is
        // left for the body when the head arrives.
        {"the body's time used up by the head",
         [](auto& s, auto& time) { s.on_request([&time](const auto&) { time.advance(10200ms); }); }, path, "GET",
         read_plan, 0ms, std::nullopt, "", "native-request-read: native response body deadline exceeded", 2,
         std::nullopt, "Native API response body read failed", 2},
        {"a refused port", nullptr, refused, "GET", read_plan, 0ms, std::nullopt, "", "native-request-send: connect failed: *",
         2, std::nullopt, "Native API request send failed", 0},
        {"an invalid method", nullptr, path, "GE T", read_plan, 0ms, std::nullopt, "",
         "native-request-send: invalid HTTP method", 1, std::nullopt, "Native API request send failed", 0},
        {"no time left", nullptr, path, "GET", read_plan, 11900ms, std::nullopt, "",
         "native-request-send: native request deadline exhausted", 0, std::nullopt,
         "Native API request deadline exhausted", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pyrrox::testing::FakeTime time;
        diagnostics_->events.clear();
        service_.clear_scripts();
        const auto before = service_.requests().size();
        if (row.arrange) row.arrange(service_, time);
        auto request = request_to(row.url, row.method, row.plan);
        const RequestDeadline deadline(time.steady_now(), time, time);
        time.advance(row.elapsed);

        auto reply = run_route_attempts(request, deadline, services_);
        service_.on_request(nullptr);

        std::string error;
        if (row.status) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->status, *row.status);
            EXPECT_EQ(reply->content_type, row.content_type);
            EXPECT_EQ(reply->attempts, row.attempts);
            EXPECT_EQ(reply->last_error, row.last_error);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_TRUE(text_matches(reply.error(), row.failure)) << reply.error();
            error = reply.error().substr(reply.error().find(": ") + 2);
        }
        if (row.requests >= 0) {
            EXPECT_EQ(service_.requests().size() - before, static_cast<std::size_t>(row.requests));
        }

        auto lock = diagnostics_->lock();
        if (row.event.empty()) {
            EXPECT_TRUE(diagnostics_->events.empty());
            continue;
        }
        ASSERT_EQ(diagnostics_->events.size(), 1u);
        const auto& event = diagnostics_->events.front();
        EXPECT_EQ(event.key, "system.perform_api_request.error");
        EXPECT_EQ(event.message, row.event);
        EXPECT_TRUE(event.must_write);
        json::Value details{{"url", request.log_url}, {"error", error}, {"attempt", row.attempts}, {"intent", "read"}};
        if (row.event != "Native API request deadline exhausted") details["action"] = "AllowDirect";
        EXPECT_EQ(event.details, details) << event.details.dump();
    }
}

TEST_F(RouteAttemptsAgainstTheService, BackoffsAreWaitedOnTheRequestsSleeperAfterARetryOnly) {
    // 503 twice on the first entry of two: a retry (backoff), then the switch
    // to the later route (no backoff); that route answers.
    const std::string path(kUpdatePath);
    service_.script(path, {.status = 503, .times = 2});
    pyrrox::testing::FakeTime time;
    const RequestDeadline deadline(time.steady_now(), time, time);
    auto request = request_to(path, "GET",
                              {{2, RequestRouteDecision::AllowDirect}, {1, RequestRouteDecision::AllowDirect}});
    auto reply = run_route_attempts(request, deadline, services_);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->attempts, 3u);
    EXPECT_EQ(reply->last_error, "retryable http status 503");
    const auto sleeps = time.sleeps();
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_GE(sleeps[0], 75ms);
    EXPECT_LE(sleeps[0], 125ms);
}

TEST_F(RouteAttemptsAgainstTheService, EveryAttemptSendsWhatTheContextHolds) {
    service_.script("/miniapi/user/order/save", {.status = 503, .times = 0});
    service_.script(std::string(kUpdatePath), {.status = 502});
    auto post = request_to("/miniapi/user/order/save", "POST", {{2, RequestRouteDecision::AllowDirect}});
    post.context.params = {{"plan_id", 3}, {"token", "tok-1"}};
    post.context.headers["Authorization"] = "Bearer auth-1";
    auto get = request_to(std::string(kUpdatePath));
    get.context.params = {{"version", "1.2.3"}};

    ASSERT_TRUE(run_route_attempts(post, RequestDeadline::starting_now(time_, time_), services_));
    ASSERT_TRUE(run_route_attempts(get, RequestDeadline::starting_now(time_, time_), services_));

    const auto posts = service_.requests_to("/miniapi/user/order/save");
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& arrived : posts) {
        EXPECT_EQ(arrived.form_value("plan_id"), "3");
        EXPECT_EQ(arrived.form_value("token"), "tok-1");
        EXPECT_TRUE(arrived.query.empty());
        EXPECT_EQ(arrived.header("authorization"), "Bearer auth-1");
        EXPECT_EQ(arrived.header("app"), "pc_unknow");
        EXPECT_EQ(arrived.header("lang"), "en-US");
        EXPECT_EQ(arrived.header("version"), "1.2.3");
    }
    const auto gets = service_.requests_to(std::string(kUpdatePath));
    ASSERT_EQ(gets.size(), 2u);
    for (const auto& arrived : gets) {
        EXPECT_EQ(arrived.query_value("version"), "1.2.3");
        EXPECT_TRUE(arrived.form.empty());
    }
}

TEST_F(RouteAttemptsAgainstTheService, AnUnauthorizedAnswerSignsOutThePreparedSessionThenReadsTheBody) {
    // No credentials: the service answers HTTP 401. The clean-up waits for a
    // task of its own, so this runs on the real clock.
    auto request = request_to("/miniapi/user/info");
    ASSERT_TRUE(request.context.service_origin);
    auto reply = run_route_attempts(request, RequestDeadline::starting_now(), services_);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->attempts, 1u);
    EXPECT_NE(reply->text.find("401"), std::string::npos) << reply->text;
    EXPECT_EQ(session_fields().epoch, 8u);
    EXPECT_FALSE(session_fields().session);

    // A request prepared under an older epoch leaves the new one alone.
    session_store::testing::change_fields(
        *session_, [](session_store::SessionFields& s) { s.session = session_store::testing::account_session("bob"); });
    auto stale = run_route_attempts(request, RequestDeadline::starting_now(), services_);
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_EQ(stale->status, 401);
    EXPECT_EQ(session_fields().epoch, 8u);
    EXPECT_TRUE(session_fields().session);

    // An answer from outside the service's origin says nothing about the session.
    request.context.session_epoch = 8;
    request.context.service_origin = false;
    auto elsewhere = run_route_attempts(request, RequestDeadline::starting_now(), services_);
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    EXPECT_EQ(elsewhere->status, 401);
    EXPECT_EQ(session_fields().epoch, 8u);
    EXPECT_TRUE(session_fields().session);
}

TEST_F(RouteAttemptsAgainstTheService, FailureTextsLeaveWithoutQueries) {
    // The clients' creation failed with a text that names a URL with a token.
    services_.clients = fail("client set-up failed for https://127.0.0.1:9/x?token=secret-token#frag");
    auto request = request_to(std::string(kUpdatePath));
    const RequestDeadline deadline(time_.steady_now(), time_, time_);
    auto reply = run_route_attempts(request, deadline, services_);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "native-request-send: client set-up failed for https://127.0.0.1:9/x");
    auto lock = diagnostics_->lock();
    ASSERT_EQ(diagnostics_->events.size(), 1u);  // not retryable: one attempt
    const auto& event = diagnostics_->events.front();
    EXPECT_EQ(event.message, "Native API request send failed");
    EXPECT_EQ(event.details["error"], "client set-up failed for https://127.0.0.1:9/x");
    EXPECT_EQ(event.details["attempt"], 1);
    EXPECT_EQ(event.details.dump().find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::api_request
