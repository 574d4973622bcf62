// The account service request against the fake account service over HTTPS:
// one table of the service's answers (what comes back and the exact steps
// recorded), the clear by epoch after a refusal, what goes on the wire, and
// the transport failures. No test waits for a real 10-second time-out.
#include "services/account/account_session/account_service_request.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/account/account_session/session_trace_section.h"
#include "services/account/session_store/session_commands.h"
#include "services/account/session_store/session_fixture.h"
#include "support/fake_account_service.h"
#include "support/local_servers.h"

namespace pyrrox::account_session {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeAccount;
using pyrrox::testing::FakeAccountService;
using pyrrox::testing::FakeAccountServiceOptions;
using pyrrox::testing::FakeScript;
using session_store::testing::account_session;
using session_store::testing::change_fields;
using session_store::testing::fields_of;

constexpr std::string_view kLoginPath = "/miniapi/passport/auth/login";
// Every request from login() carries this epoch and the state is set back to it, so a refusal that
// clears the session shows as 8 and anything else leaves 7.
constexpr std::uint64_t kStartEpoch = 7;

// A detail and its expectation: the same, or the expectation's start when it ends with '*'.
bool detail_matches(const std::string& detail, const std::string& expected) {
    // The empty check comes first because back() on an empty string is undefined. Searching
    // backwards from position 0 can only match at the start, so this is a prefix test: "error=*"
    // accepts "error=" followed by whatever text the parser gives.
    if (!expected.empty() && expected.back() == '*') return detail.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    return detail == expected;
}

FakeAccountServiceOptions with_alice() {
    FakeAccountServiceOptions options;
    // The password holds a space, an ampersand and an equals sign, so a sign-in only matches this
    // account if the form encoding escapes all three and the service gets them back unchanged.
    options.accounts.push_back(FakeAccount{"alice", "alice@example.test", "pa55 word&="});
    return options;
}

class AccountServiceRequestTest : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use clients_
    // without checking it for null.
    void SetUp() override {
        service_.use_as_service_endpoint();
        auto built = api_request::build_service_http_clients();
        ASSERT_TRUE(built) << built.error();
        clients_ = std::move(built).value();
        // The pointer is borrowed from clients_ and fetched again through this function, so a test
        // can swap a client inside clients_, or replace the whole function, and the next send()
        // sees the change.
        deps_.clients = [this]() -> Result<api_request::ServiceHttpClients*> { return clients_.get(); };
        deps_.record = [this](std::string_view operation, std::string_view detail) {
            // The refusal test sends from a second thread, so steps may be recorded there while
            // the test thread reads or clears them.
            std::lock_guard lock(steps_mutex_);
            // The two views are copied into one string, joined by a single space, because a view
            // need not outlive the call. Expectations therefore begin with the operation name, as
            // in "native_account_login http-start ...".
            steps_.push_back(std::string(operation) + " " + std::string(detail));
        };
        deps_.clock = &machine_.time;
        change_fields(state_, [](session_store::SessionFields& fields) {
            fields.epoch = kStartEpoch;
            fields.loaded = true;
            fields.session = account_session("alice");
        });
    }

    // The time-out row holds an answer that its client gives up on, and the test body never lets
    // it go. This frees it before the fixture is destroyed.
    void TearDown() override { service_.release_held(); }

    // The defaults give two parameters and the headers below are three, which is what kStart
    // spells out as paramCount=2 and headerCount=3. Changing either means changing kStart too;
    // login({}) records paramCount=0.
    AccountServiceRequest login(api_request::RequestParams params = {{"username", "alice"},
                                                                      {"password", "pa55 word&="}}) {
        AccountServiceRequest request;
        request.operation = "native_account_login";
        request.method = "POST";
        request.path = std::string(kLoginPath);
        request.headers = {{"app", "win32"}, {"lang", "en-US"}, {"version", "2.4.1"}};
        request.params = std::move(params);
        // This is the epoch the caller claims to have started from. A refusal may clear the
        // session only while the state still has the same number.
        request.expected_epoch = kStartEpoch;
        // The request does not own the state; it points at the fixture's member, which outlives
        // each call, including the one made from another thread.
        request.session_state = &state_;
        return request;
    }

    AccountResult<AuthPayload> send(const AccountServiceRequest& request) {
        // The decoder passed here decides the payload type: it is handed the data of an envelope
        // whose code is 200 and either yields both texts or refuses.
        return request_account_service(request, &decode_auth_payload_data, deps_);
    }

    std::vector<std::string> steps() {
        // A copy is returned under the lock, so callers can index and print it while another
        // thread is still recording.
        std::lock_guard lock(steps_mutex_);
        return steps_;
    }
    void forget_steps() {
        std::lock_guard lock(steps_mutex_);
        steps_.clear();
    }

    // Each recorded step against its expectation (see detail_matches).
    void expect_steps(const std::vector<std::string>& expected) {
        const std::vector<std::string> recorded = steps();
        // The counts must agree before the loop, or recorded[i] could run past the end. A fatal
        // assertion inside a helper only leaves the helper, so the calling test carries on
        // afterwards.
        ASSERT_EQ(recorded.size(), expected.size()) << ::testing::PrintToString(recorded);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(detail_matches(recorded[i], expected[i])) << recorded[i] << "\n  expected " << expected[i];
        }
    }

    // Members are destroyed in reverse order, so the clients go before the service they talk to,
    // and the clock that deps_ points to goes last of all.
    session_store::testing::SessionFixture machine_;
    FakeAccountService service_{with_alice()};
    std::unique_ptr<api_request::ServiceHttpClients> clients_;
    session_store::SessionState state_;
    AccountServiceDeps deps_;
    // Guards steps_ and nothing else; the session state is changed and read through change_fields
    // and fields_of.
    std::mutex steps_mutex_;
    std::vector<std::string> steps_;
};

// The url field shows the path as the caller gave it, without the host. Each sign-in with the
// default parameters must record exactly this text as its first step.
const std::string kStart = "native_account_login http-start method=POST url=/miniapi/passport/auth/login "
                           "paramCount=2 headerCount=3";
// A step of the sign-in, "url=P" standing for its path.
std::string step(std::string_view rest) {
    std::string detail(rest);
    // The trailing space in the search keeps a real path that begins with P from matching. In
    // "http-done url=P status=200 code=200" the match is at 10, so position 14, the P, is replaced
    // by the login path. A text without the placeholder passes through unchanged.
    if (auto at = detail.find("url=P "); at != std::string::npos) detail.replace(at + 4, 1, kLoginPath);
    return "native_account_login " + detail;
}

TEST_F(AccountServiceRequestTest, TheServicesAnswers) {
    using Kind = AccountServiceError::Kind;
    // One answer of the service and all it must lead to. A row with a payload expects success; one
    // without expects the kind and message of the failure.
    struct AnswerRow {
        const char* name;
        std::optional<FakeScript> script;  // none: the service's own answer
        std::optional<AuthPayload> payload;
        // Success rows write {} here, which gives the enumeration's zero value and not this
        // default. That is why the epoch check at the end of the loop also asks that the row has
        // no payload.
        Kind kind = Kind::Failed;  // when there is no payload
        std::string message;
        std::vector<std::string> steps;  // after "http-start"; "P" stands for the path
    };
    const auto body = [](std::string text, int status = 200) {
        FakeScript script;
        script.status = status;
        script.body = std::move(text);
        return script;
    };
    // 1 << 20 is 1,048,576 characters, half of the 2 MiB body limit, so the message must come
    // through whole and not cut short.
    const std::string huge_msg(1 << 20, 'm');
    // 100,000 opening and 100,000 closing brackets make the 200,000 bytes that the row expects as
    // bodyLen. That is far below the body limit, so it is the parser's depth limit that has to
    // stop it.
    std::string nested(100'000, '[');
    nested += std::string(100'000, ']');
    const auto too_large = [] {
        FakeScript script;
        // One byte past the limit, 2,097,153 in all. With the row of exactly 2 MiB this pins the
        // limit as inclusive.
        script.body_size = kAccountBodyLimit + 1;
        script.content_type = "application/octet-stream";
        return script;
    }();
    const auto exactly_the_limit = [] {
        FakeScript script;
        std::string envelope = R"({"code":200,"data":["t","a"],"pad":")";
        // The envelope's start is 36 characters and the closing quote and brace are 2, so the
        // padding is 2,097,152 - 36 - 2 = 2,097,114 characters and the body is exactly the limit.
        // Forgetting the 2 would make it too large.
        script.body = envelope + std::string(kAccountBodyLimit - envelope.size() - 2, 'p') + "\"}";
        return script;
    }();
    const auto redirect = [] {
        FakeScript script;
        script.status = 302;
        // The target is a different address from the fake service's path, so following it could
        // not produce the token and auth data that the row expects from the 302's own body.
        script.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
        script.body = R"({"code":200,"data":{"token":"t","auth_data":"a"}})";
        return script;
    }();
    // The rows fix the order of the decisions. Status 401 or 403 is a refusal even when the body
    // is junk. Otherwise the body must be readable text within the limit, then JSON, then an
    // object with a whole-number code. Code 401 or 403 is again a refusal, 200 leads on to the
    // data, and another code is an API error with its trimmed message. The HTTP status alone fails
    // nothing else: 500 with code 200 still signs in.
    const std::vector<AnswerRow> rows{
        {"a sign-in", std::nullopt, AuthPayload{{}, "fake-token-1", "Bearer fake-auth-1"}, {}, "",
         {step("http-done url=P status=200 code=200")}},
        {"byte-order marks before the envelope",
         body("\xEF\xBB\xBF\xEF\xBB\xBF{\"code\":200,\"data\":{\"auth_data\":\"a\",\"token\":\"t\",\"x\":1}}"),
         AuthPayload{{}, "t", "a"}, {}, "", {step("http-done url=P status=200 code=200")}},
        {"an array payload of two texts", body(R"({"code":200,"data":["t","a"]})"), AuthPayload{{}, "t", "a"}, {}, "",
         {step("http-done url=P status=200 code=200")}},
        {"a body of exactly 2 MiB", exactly_the_limit, AuthPayload{{}, "t", "a"}, {}, "",
         {step("http-done url=P status=200 code=200")}},
        {"code 200 under status 500", body(R"({"code":200,"data":["t","a"]})", 500), AuthPayload{{}, "t", "a"}, {},
         "", {step("http-done url=P status=500 code=200")}},
        {"a redirect is decided by its body, never followed", redirect, AuthPayload{{}, "t", "a"}, {}, "",
         {step("http-done url=P status=302 code=200")}},
        {"code 200 without data", body(R"({"code":200,"msg":"ok"})"), std::nullopt, Kind::Failed,
         "api.invalidResponse", {step("data-decode-error url=P status=200 code=200 dataType=null error=*")}},
        {"an array payload of one text", body(R"({"code":200,"data":["t"]})"), std::nullopt, Kind::Failed,
         "api.invalidResponse", {step("data-decode-error url=P status=200 code=200 dataType=array error=*")}},
        {"data of three texts", body(R"({"code":200,"data":["t","a","x"]})"), std::nullopt, Kind::Failed,
         "api.invalidResponse", {step("data-decode-error url=P status=200 code=200 dataType=array error=*")}},
        {"a token that is no text", body(R"({"code":200,"data":{"token":5,"auth_data":"a"}})"), std::nullopt,
         Kind::Failed, "api.invalidResponse",
         {step("data-decode-error url=P status=200 code=200 dataType=object error=*")}},
        {"data of a text", body(R"({"code":200,"data":"t"})"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("data-decode-error url=P status=200 code=200 dataType=scalar error=*")}},
        {"code as the text 200", body(R"({"code":"200","data":["t","a"]})"), std::nullopt, Kind::Failed,
         "api.invalidResponse", {step("invalid-response url=P status=200 bodyType=object")}},
        {"code 200.0", body(R"({"code":200.0,"data":["t","a"]})"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("invalid-response url=P status=200 bodyType=object")}},
        {"code above the signed 64-bit range", body(R"({"code":9223372036854775808})"), std::nullopt, Kind::Failed,
         "api.invalidResponse", {step("invalid-response url=P status=200 bodyType=object")}},
        {"no code", body(R"({"msg":"hi"})"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("invalid-response url=P status=200 bodyType=object")}},
        {"an empty object", body("{}"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("invalid-response url=P status=200 bodyType=object")}},
        {"an empty array", body("[]"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("invalid-response url=P status=200 bodyType=array")}},
        {"a string", body(R"("ok")"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("invalid-response url=P status=200 bodyType=scalar")}},
        {"no JSON", body("<html>busy</html>"), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("decode-error url=P status=200 bodyLen=17 error=*")}},
        {"100,000 nested arrays", body(nested), std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("decode-error url=P status=200 bodyLen=200000 error=recursion limit exceeded*")}},
        {"code 500 with a padded message", body(R"({"code":500,"msg":" busy "})"), std::nullopt, Kind::Failed, "busy",
         {step("api-error url=P status=200 code=500 message=busy")}},
        {"another code with a blank message", body(R"({"code":422,"msg":"  "})"), std::nullopt, Kind::Failed,
         "Unknown API error.", {step("api-error url=P status=200 code=422 message=Unknown API error.")}},
        {"status 403 with junk", body("<html>forbidden", 403), std::nullopt, Kind::Unauthorized,
         "Unknown API error.", {step("unauthorized url=P status=403")}},
        {"status 401 with a message", body(R"({"code":401,"msg":" expired "})", 401), std::nullopt,
         Kind::Unauthorized, "expired", {step("unauthorized url=P status=401")}},
        {"code 401 under status 200", body(R"({"code":401,"msg":"Session expired"})"), std::nullopt,
         Kind::Unauthorized, "Session expired", {step("unauthorized url=P status=200 code=401")}},
        {"code 403 with a 1 MiB message", body(R"({"code":403,"msg":")" + huge_msg + "\"}"), std::nullopt,
         Kind::Unauthorized, huge_msg, {step("unauthorized url=P status=200 code=403")}},
        {"2,097,153 bytes", too_large, std::nullopt, Kind::Failed, "api.responseTooLarge",
         {step("read-body-error url=P status=200 errorKey=api.responseTooLarge")}},
        {"an announced length of 3 MiB", FakeScript{.body = "{}", .announced_length = 3u << 20}, std::nullopt,
         Kind::Failed, "api.responseTooLarge",
         {step("read-body-error url=P status=200 errorKey=api.responseTooLarge")}},
        {"invalid UTF-8", body("{\"code\":500,\"msg\":\"\xC3\x28\"}"), std::nullopt, Kind::Failed,
         "api.invalidResponse", {step("read-body-error url=P status=200 errorKey=api.invalidResponse")}},
        {"a connection closed mid-body", FakeScript{.body = R"({"code":200,"data":)", .announced_length = 4096},
         std::nullopt, Kind::Failed, "api.invalidResponse",
         {step("read-body-error url=P status=200 errorKey=api.invalidResponse")}},
    };
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A script left over from an earlier row could otherwise answer this one, above all the
        // row that wants the service's own answer.
        service_.clear_scripts();
        if (row.script) service_.script(std::string(kLoginPath), *row.script);
        forget_steps();
        // A refused row leaves epoch 8 and no session. Without this reset the next request, which
        // expects epoch 7, would count as stale and its refusal would clear nothing.
        change_fields(state_, [](session_store::SessionFields& fields) {
            fields.epoch = kStartEpoch;
            fields.session = account_session("alice");
        });

        auto result = send(login());
        if (row.payload) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, *row.payload);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.failure().kind, row.kind);
            // The sizes are compared first and the texts through EXPECT_TRUE, because EXPECT_EQ
            // would print both strings in full, and one row's message is 1 MiB long. A mismatch
            // shows at most 200 characters.
            EXPECT_EQ(result.failure().message.size(), row.message.size());
            EXPECT_TRUE(result.failure().message == row.message) << result.failure().message.substr(0, 200);
        }
        // Together with the exact count in expect_steps this means a call records its start and
        // the row's one closing step, and nothing between or after.
        std::vector<std::string> expected{kStart};
        expected.insert(expected.end(), row.steps.begin(), row.steps.end());
        expect_steps(expected);
        // Only a refusal signs the session out.
        EXPECT_EQ(fields_of(state_).epoch, row.kind == Kind::Unauthorized && !row.payload ? kStartEpoch + 1
                                                                                         : kStartEpoch);
    }
    // The request log is not reset between rows, so one request for each row shows that no answer,
    // not even a broken or oversized one, leads to a second attempt.
    EXPECT_EQ(service_.requests_to(std::string(kLoginPath)).size(), rows.size());
}

// What reaches the diagnostic report of a call: the method and counts, the
// status and code, and nothing of the URL, the password or the session.
TEST_F(AccountServiceRequestTest, ASignInThroughTheProcessLogShowsInTheTraceSection) {
    // From here on the fixture's own list gets nothing; the steps go to the log that the trace
    // section is built from.
    deps_.record = session_trace::record_session_operation;
    auto payload = send(login());
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->token, "fake-token-1");

    const json::Value section = build_session_trace_section();
    ASSERT_EQ(section["status"], "collected");
    const json::Value& events = section["events"];
    // The last two events are the ones of this call, since the log may already hold others from
    // the same process. The check must be fatal: with fewer than two events the unsigned size() -
    // 2 would wrap to a huge index.
    ASSERT_GE(events.size(), 2u);
    const json::Value& start = events[events.size() - 2];
    const json::Value& done = events[events.size() - 1];
    EXPECT_EQ(start["operation"], "native_account_login");
    EXPECT_EQ(start["stage"], "http-start");
    // The whole object is compared, so an extra field such as the url would fail the test. The
    // counts must be numbers, not the text they had in the recorded step.
    EXPECT_EQ(start["fields"], json::Value({{"headerCount", 3}, {"method", "POST"}, {"paramCount", 2}}));
    EXPECT_EQ(done["stage"], "http-done");
    EXPECT_EQ(done["fields"], json::Value({{"code", 200}, {"status", 200}}));
    const std::string written = section.dump();
    // The fragments are chosen to survive encoding: "pa55" is the part of the password before its
    // space, so it would be found in a form-encoded copy as well.
    for (const char* secret : {"pa55", "fake-token", "fake-auth", "miniapi", "127.0.0.1"}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in " << written;
    }
}

TEST_F(AccountServiceRequestTest, ARefusalClearsTheSessionOnlyAtTheEpochTheCallerStartedFrom) {
    // This fills the credential store; SetUp only filled the state in memory. The test needs both,
    // to see that a refusal clears each of them.
    ASSERT_TRUE(session_store::commit_native_session(account_session("alice"), machine_.deps));
    const auto stored_session = [&] {
        // A new, empty state for each look means that the session found comes from the store and
        // not from what state_ still remembers.
        session_store::SessionState fresh;
        return session_store::load_native_session(fresh, machine_.deps).value().session;
    };
    ASSERT_TRUE(stored_session());

    // A refusal at the current epoch: memory and the credential store cleared, the epoch advanced.
    service_.script(std::string(kLoginPath), {.status = 401, .body = R"({"code":401,"msg":"expired"})"});
    auto refused = send(login());
    ASSERT_FALSE(refused);
    // Kind and message are compared together, so a plain failure with the same text would not
    // pass.
    EXPECT_EQ(refused.failure(), account_unauthorized("expired"));
    EXPECT_EQ(fields_of(state_).epoch, kStartEpoch + 1);
    EXPECT_FALSE(fields_of(state_).session);
    EXPECT_FALSE(stored_session());

    // The same refusal arriving after a newer sign-in took the epoch: the
    // newer session stays, in memory and in the store.
    session_store::AuthSession newer = account_session("alice");
    newer.auth_token = "newer-token";
    ASSERT_TRUE(session_store::commit_native_session(newer, machine_.deps));
    // Memory goes back to epoch 7 so that the coming request starts from a matching epoch and only
    // turns stale while it is under way.
    change_fields(state_, [](session_store::SessionFields& fields) {
        fields.epoch = kStartEpoch;
        fields.session = account_session("alice");
    });
    service_.script(std::string(kLoginPath), {.status = 401, .body = R"({"code":401})", .hold = true});
    // send() blocks until the held answer comes, so it needs its own thread. Without the explicit
    // launch policy the call could be deferred until get(), and the wait below would never see a
    // request.
    auto late = std::async(std::launch::async, [&] { return send(login()); });
    // The epoch may move only once the request has reached the service; otherwise the test would
    // not show an answer that arrives late. The 10 seconds are an upper bound, not a delay.
    ASSERT_TRUE(service_.wait_held(1, 10s));
    // This plays the newer sign-in: the state is now at 8 while the request on the other thread
    // still carries 7.
    change_fields(state_, [&](session_store::SessionFields& fields) {
        fields.epoch = kStartEpoch + 1;
        fields.session = newer;
    });
    service_.release_held();
    auto late_result = late.get();
    ASSERT_FALSE(late_result);
    // The held body has no msg, so the refusal carries the fallback text. The caller is still told
    // of the refusal even though nothing was cleared.
    EXPECT_EQ(late_result.failure(), account_unauthorized("Unknown API error."));
    // Still 8 and not 9: a stale refusal must neither drop the session nor advance the epoch.
    EXPECT_EQ(fields_of(state_).epoch, kStartEpoch + 1);
    EXPECT_EQ(fields_of(state_).session, newer);
    ASSERT_TRUE(stored_session());
    EXPECT_EQ(stored_session()->auth_token, "newer-token");

    // A clear that fails is recorded; the answer is the refusal all the same.
    forget_steps();
    // After this the state can no longer be locked, as the expected error text shows, so it is the
    // last part of the test and nothing below reads state_.
    session_store::testing::poison(state_);
    service_.script(std::string(kLoginPath), {.status = 200, .body = R"({"code":403,"msg":"no"})"});
    auto unclearable = send(login());
    ASSERT_FALSE(unclearable);
    EXPECT_EQ(unclearable.failure(), account_unauthorized("no"));
    // The failed clear is recorded before the refusal itself. The last step names code=403 because
    // here the code refused; when the HTTP status is 401 or 403 the step shows the status alone.
    expect_steps({kStart, step("unauthorized-clear-error url=P status=200 error=failed to lock session state"),
                  step("unauthorized url=P status=200 code=403")});
}

TEST_F(AccountServiceRequestTest, WhatGoesOnTheWire) {
    struct WireRow {
        const char* name;
        std::string method;
        std::string path;
        api_request::RequestHeaders headers;
        api_request::RequestParams params;
        // Gets the one request that the row caused, as the service received it, so the checks see
        // decoded form and query values and not what the caller passed in.
        std::function<void(const testing::FakeRequest&)> check;
    };
    const std::string login_path(kLoginPath);
    // These rows replace the three headers of login(), so a header seen by a check comes from the
    // row or was added by the request code.
    const std::vector<WireRow> rows{
        {"lang fa-IR is the accept-language", "POST", login_path, {{"lang", "fa-IR"}}, {},
         [](const auto& sent) {
             EXPECT_EQ(sent.header("accept-language"), "fa-IR");
             EXPECT_EQ(sent.header("lang"), "fa-IR");
             EXPECT_EQ(sent.header("accept"), "application/json, text/plain, */*");
         }},
        {"a blank lang gives en-US", "POST", login_path, {{"lang", " \t"}}, {},
         [](const auto& sent) { EXPECT_EQ(sent.header("accept-language"), "en-US"); }},
        {"a caller's accept is kept", "POST", login_path, {{"accept", "text/plain"}, {"lang", "DE"}}, {},
         [](const auto& sent) {
             // Counting matters as well as the value: the default accept must give way to the
             // caller's and not be sent beside it.
             EXPECT_EQ(sent.headers.count("accept"), 1u);
             EXPECT_EQ(sent.header("accept"), "text/plain");
             // The language is copied as written; "DE" is not lowered or mapped to a known one.
             EXPECT_EQ(sent.header("accept-language"), "DE");
         }},
        {"a POST without parameters sends an empty form", "POST", login_path, {}, {},
         [](const auto& sent) {
             EXPECT_EQ(sent.method, "POST");
             EXPECT_EQ(sent.body, "");
             // The content type is sent even though the body is empty, so the service can still
             // read the request as a form with no fields.
             EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
         }},
        {"a POST's parameters are a form, nulls left out; its content type is the form's", "POST", login_path,
         {{"content-type", "application/json"}},
         {{"username", "alice"}, {"password", "pa55 word&="}, {"invite", nullptr}, {"n", 3}, {"b", true}},
         [](const auto& sent) {
             EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
             // The service decodes the form, so getting the same text back shows that the space,
             // the ampersand and the equals sign were escaped on the way.
             EXPECT_EQ(sent.form_value("password"), "pa55 word&=");
             EXPECT_EQ(sent.form_value("n"), "3");
             EXPECT_EQ(sent.form_value("b"), "true");
             // A null parameter is absent altogether, which differs from a field with an empty
             // value.
             EXPECT_FALSE(sent.form_value("invite"));
             EXPECT_TRUE(sent.query.empty());
         }},
        {"another method's parameters are a query", "GET", "/miniapi/passport/auth/protocol", {},
         {{"a", "x y"}, {"skip", nullptr}},
         [](const auto& sent) {
             EXPECT_EQ(sent.method, "GET");
             EXPECT_EQ(sent.query_value("a"), "x y");
             // Two parameters went in and one comes out: the null is dropped from a query just as
             // from a form.
             EXPECT_EQ(sent.query.size(), 1u);
             EXPECT_EQ(sent.body, "");
         }},
    };
    for (const WireRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The service keeps the requests of all earlier rows, so each row looks only at the
        // growth: exactly one more, and it is the last.
        const std::size_t before = service_.requests().size();
        AccountServiceRequest request = login(row.params);
        request.method = row.method;
        request.path = row.path;
        request.headers = row.headers;
        (void)send(request);
        const auto sent = service_.requests();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().path, row.path);
        row.check(sent.back());
    }

    // Requests that are never sent.
    struct UnsentRow {
        const char* name;
        std::string method;
        api_request::RequestHeaders headers;
        std::string failure;
        // Tells where the request was stopped: a bad method is refused before the first step is
        // recorded, a bad header only after it.
        bool recorded;  // "http-start" recorded
    };
    // A space cannot be part of a method or a header name, and control characters such as CR, LF
    // and DEL are refused in a value. Without that, the device token below would end its own line
    // and add an x-injected header to the request.
    const std::vector<UnsentRow> unsent{
        {"a method text that is no method", "GE T", {}, "invalid HTTP method", false},
        {"a header name with a space", "POST", {{"bad name", "x"}}, "invalid HTTP header name", true},
        {"a device token with a line break", "POST", {{"devicetoken", "dt\r\nx-injected: 1"}},
         "failed to parse header value", true},
        {"a header value with a DEL", "POST", {{"lang", "en\x7F"}}, "failed to parse header value", true},
    };
    for (const UnsentRow& row : unsent) {
        SCOPED_TRACE(row.name);
        forget_steps();
        const std::size_t before = service_.requests().size();
        AccountServiceRequest request = login({});
        request.method = row.method;
        request.headers = row.headers;
        auto result = send(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.failure(), account_failed(row.failure));
        // An unchanged count shows that the request was stopped on this side and not turned down
        // by the service.
        EXPECT_EQ(service_.requests().size(), before);
        EXPECT_EQ(steps().size(), row.recorded ? 1u : 0u) << ::testing::PrintToString(steps());
    }

    // Clients that could not be built: their text, after "http-start" only.
    forget_steps();
    // This replaces the clients for the rest of the test, so it has to stay after the tables that
    // really send. The error text must reach the caller unchanged.
    deps_.clients = []() -> Result<api_request::ServiceHttpClients*> { return fail("TLS backend unavailable"); };
    auto no_clients = send(login({}));
    ASSERT_FALSE(no_clients);
    EXPECT_EQ(no_clients.failure(), account_failed("TLS backend unavailable"));
    expect_steps({"native_account_login http-start method=POST url=/miniapi/passport/auth/login paramCount=0 "
                  "headerCount=3"});
}

TEST_F(AccountServiceRequestTest, TransportFailures) {
    // Time-outs shortened for this test: the client of the session requests
    // with the same settings but 1 s for silence and for the whole request.
    const auto short_client = [&] {
        http::ClientOptions options = api_request::session_client_options();
        options.read_timeout = 1s;
        options.total_timeout = 1s;
        // The client is built by hand here, so it must be given the fake service's root
        // certificate itself; without it the TLS handshake would fail and the row would see a
        // connection error, not a time-out.
        options.extra_root_pem = service_.ca_pem();
        auto client = http::Client::create(options);
        // A fatal assertion cannot be used in a lambda that returns a value, so a failed build is
        // reported here and a null client is returned.
        EXPECT_TRUE(client) << client.error();
        return client ? *client : nullptr;
    };
    // A path that is already a full URL is used as it stands and is recorded in full, unlike the
    // service paths, which are recorded without a host.
    const std::string closed = "https://127.0.0.1:" + std::to_string(pyrrox::testing::closed_port()) + "/closed";
    struct TransportRow {
        const char* name;
        std::string path;
        // Runs just before the row's own request, so a reset or a script meant for one row cannot
        // be used up by another.
        std::function<void()> arrange;
        std::string message;
        std::string step;
    };
    // The message tells the user little, so the flags carry the difference: a refused connection
    // has isConnect=true and a silent service isTimeout=true. The handshake row ends with "*" and
    // leaves isConnect open. A URL that cannot be parsed is an invalid response and not a network
    // error.
    const std::vector<TransportRow> rows{
        {"a closed port", closed, [] {}, "api.networkError",
         "http-send-error url=" + closed + " errorKey=api.networkError isTimeout=false isConnect=true"},
        {"a reset during the handshake", std::string(kLoginPath), [&] { service_.reset_next_connections(1); },
         "api.networkError",
         "http-send-error url=/miniapi/passport/auth/login errorKey=api.networkError isTimeout=false *"},
        {"an answer that does not come in time", std::string(kLoginPath),
         [&] {
             // The swapped client stays for the rows that follow. The answer is held for good, so
             // this row takes about the 1 second of the shortened limits.
             clients_->session = short_client();
             service_.script(std::string(kLoginPath), {.hold = true});
         },
         "api.networkError",
         "http-send-error url=/miniapi/passport/auth/login errorKey=api.networkError isTimeout=true isConnect=false"},
        {"a URL that does not parse", "http://[::1", [] {}, "api.invalidResponse",
         "http-send-error url=http://[::1 errorKey=api.invalidResponse isTimeout=false isConnect=false"},
    };
    for (const TransportRow& row : rows) {
        SCOPED_TRACE(row.name);
        forget_steps();
        row.arrange();
        AccountServiceRequest request = login({});
        request.path = row.path;
        auto result = send(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.failure(), account_failed(row.message));
        const auto recorded = steps();
        // The first step is the usual http-start, even for a URL that cannot be parsed. The count
        // must be right before recorded[1] is read.
        ASSERT_EQ(recorded.size(), 2u) << ::testing::PrintToString(recorded);
        EXPECT_TRUE(detail_matches(recorded[1], "native_account_login " + row.step)) << recorded[1];
        // A request that got no answer says nothing about the session, so the epoch stays at 7 and
        // the user stays signed in.
        EXPECT_EQ(fields_of(state_).epoch, kStartEpoch);
    }
}

TEST(AccountPayloads, ReadFromTheirFormsAndRefusedOtherwise) {
    // The same text is read as both payloads, so each row also shows what one type makes of the
    // other's form.
    struct PayloadRow {
        const char* text;
        std::optional<AuthPayload> auth;
        std::optional<DeviceTokenPayload> device;  // none: refused
    };
    // Accepted but without a token, which is not the same as refused: {"deviceToken":null} gives
    // this value, while {"deviceToken":7} gives no payload at all.
    const DeviceTokenPayload no_token{};
    // An array must have exactly as many items as the payload has fields, two or one, so [] fails
    // for both. In an object, members of no concern are skipped: {"token":"t"} lacks auth_data for
    // a sign-in but is a valid device payload with no token. A repeated member refuses only the
    // payload that uses it, as the two rows with doubled names show.
    const std::vector<PayloadRow> rows{
        {R"({"token":"t","auth_data":"a","deviceToken":"d"})", AuthPayload{{}, "t", "a"},
         DeviceTokenPayload{{}, "d"}},
        {R"(["t","a"])", AuthPayload{{}, "t", "a"}, std::nullopt},
        {R"(["d"])", std::nullopt, DeviceTokenPayload{{}, "d"}},
        {R"([null])", std::nullopt, no_token},
        {R"([])", std::nullopt, std::nullopt},
        {R"(["t","a","x"])", std::nullopt, std::nullopt},
        {R"({"token":"t"})", std::nullopt, no_token},
        {R"({"token":"t","token":"u","auth_data":"a"})", std::nullopt, no_token},
        {R"({"deviceToken":"d","deviceToken":"e"})", std::nullopt, std::nullopt},
        {R"({"deviceToken":null})", std::nullopt, no_token},
        {R"({"deviceToken":7})", std::nullopt, std::nullopt},
        {R"({"token":"t","auth_data":null})", std::nullopt, no_token},
        {R"("t")", std::nullopt, std::nullopt},
        {R"(null)", std::nullopt, std::nullopt},
    };
    for (const PayloadRow& row : rows) {
        SCOPED_TRACE(row.text);
        // The text readers refuse a member given twice; the value readers
        // never see one.
        auto auth = AuthPayload::deserialize(row.text);
        EXPECT_EQ(auth.ok(), row.auth.has_value()) << (auth ? "" : auth.error());
        // The expectation above is not fatal, so both sides are checked again before they are
        // dereferenced.
        if (auth && row.auth) {
            EXPECT_EQ(*auth, *row.auth);
        }
        auto device = DeviceTokenPayload::deserialize(row.text);
        EXPECT_EQ(device.ok(), row.device.has_value()) << (device ? "" : device.error());
        if (device && row.device) {
            EXPECT_EQ(*device, *row.device);
        }
    }

    // The decoder of the sync records a payload it cannot read under the caller's operation.
    std::vector<std::string> recorded;
    // The context supplies everything in the recorded step that the data itself cannot: operation,
    // path, and the 200s for status and code. The decoder adds only the data type and the error.
    AccountDataContext context{"sync_native_client_session", "/miniapi/passport/comm/checkClientInfo", 200, 200,
                               [&](std::string_view operation, std::string_view detail) {
                                   recorded.push_back(std::string(operation) + " " + std::string(detail));
                               }};
    auto decoded = decode_device_token_data(json::Value{{"deviceToken", "d"}}, context);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->device_token, "d");
    // A bare true is neither an object nor an array, so it is recorded as a scalar.
    auto refused = decode_device_token_data(json::Value(true), context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure(), account_failed("api.invalidResponse"));
    // One step after two calls: the decode that worked recorded nothing.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(detail_matches(recorded[0], "sync_native_client_session data-decode-error "
                                            "url=/miniapi/passport/comm/checkClientInfo status=200 code=200 "
                                            "dataType=scalar error=*"))
        << recorded[0];
}

TEST(AccountPayloads, MessagesOfARefusalAndOfAFailedCall) {
    // The first three bytes are the UTF-8 form of U+3000, the ideographic space, so trimming
    // covers Unicode white space and not only the ASCII space and tab.
    EXPECT_EQ(api_error_message(json::Value{{"code", 500}, {"msg", "\xe3\x80\x80 busy\t"}}), "busy");
    // A message that is no text is not converted to "5"; it counts as missing.
    EXPECT_EQ(api_error_message(json::Value{{"code", 500}, {"msg", 5}}), "Unknown API error.");
    EXPECT_EQ(api_error_message(json::Value::array()), "Unknown API error.");
    // The status is enough for a refusal, so a message is returned even when no body could be
    // read.
    EXPECT_EQ(unauthorized_api_message(401, std::nullopt), "Unknown API error.");
    // The status outranks the code: 403 is a refusal although the envelope says 200, and the
    // envelope's message is still used.
    EXPECT_EQ(unauthorized_api_message(403, json::Value{{"code", 200}, {"msg", "gone"}}), "gone");
    EXPECT_EQ(unauthorized_api_message(200, json::Value{{"code", 401}, {"msg", "expired"}}), "expired");
    // No value means that the answer is no refusal. The text "401" is not a code, so it must not
    // sign anyone out.
    EXPECT_EQ(unauthorized_api_message(200, json::Value{{"code", "401"}}), std::nullopt);
    EXPECT_EQ(unauthorized_api_message(500, json::Value{{"code", 500}}), std::nullopt);
    EXPECT_EQ(envelope_code(json::Value{{"code", -5}}), -5);
    // The largest signed 64-bit number, given as unsigned, still fits and is returned. The next
    // line's value is one higher and gives no code, where a plain cast would have turned it
    // negative.
    EXPECT_EQ(envelope_code(json::Value{{"code", 9223372036854775807ULL}}), 9223372036854775807LL);
    EXPECT_EQ(envelope_code(json::Value{{"code", 9223372036854775808ULL}}), std::nullopt);
    // A number written with a fraction is no code even when its value is whole, which matches the
    // "code 200.0" row of the answer table.
    EXPECT_EQ(envelope_code(json::Value{{"code", 200.0}}), std::nullopt);
}

}  // namespace
}  // namespace pyrrox::account_session
