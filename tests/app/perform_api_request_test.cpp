// `perform_api_request` through the dispatcher on the recording shell, with
// everything real behind it: the startup network gate (local start-up and a
// terminal report that lets requests out), the posture of the built
// installation, the settings store, the kernel's health on its fixed ports
// (nothing listens there), the session stored in the credential store, and
// the fake account service over HTTPS.
#include <gtest/gtest.h>

#include "app/dispatcher/dispatcher.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/account/session_store/auth_session.h"
#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_state.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::app::dispatcher {
namespace {

using nlohmann::json;

// Every invoke of this fixture names this address as the calling page, together with the window
// "main".
constexpr const char* kApiRequestPage = "pyrrox-app://localhost/index.html";

class ApiRequestCommand : public ::testing::Test {
protected:
    // All three states and the handler are in place before a test makes its first call. The body
    // may use the members declared further down, because members are constructed before the
    // constructor's body runs.
    ApiRequestCommand() {
        states.manage(shared, "SharedState");
        states.manage(session, "SessionState");
        states.manage(kernel, "KernelProcessState");
        shell.set_invoke_handler(invoke_handler(app));
    }

    // Each test starts with the service endpoint redirected, a finished report on disk and a
    // stored session, so a call that fails does so because of its own payload or reply and not for
    // want of these.
    void SetUp() override {
        service.use_as_service_endpoint();
        kernel_process::set_installation_dir(testing::build_dir());
        recovery_records::StartupRecoveryReport report;
        report.status = startup_recovery::StartupRecoveryStatus::Clean;
        // This flag is what lets requests out. Together with the Clean status and a finish time it
        // describes a start-up that has ended.
        report.network_requests_allowed = true;
        report.recovery_revision = 1;
        report.started_at = "2026-01-02T03:04:05+00:00";
        report.finished_at = "2026-01-02T03:04:06+00:00";
        recovery_records::write_startup_recovery_report(report);

        // The session has to be issued before the entry is filled in: token and auth data are
        // copied from it, and the tests later compare what arrived with the same `issued` values.
        issued = service.issue_session("account", "alice");
        session_store::AuthSession stored;
        stored.auth_from = session_store::AuthFrom::Account;
        stored.auth_from_key = "alice";
        stored.auth_token = issued.token;
        stored.auth_data = issued.auth_data;
        stored.device_token = "device-of-alice";
        stored.updated_at = "2026-01-02T03:04:05+00:00";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its stored session.
        ASSERT_TRUE(session_store::write_credential_entry(session_store::kServiceName, session_store::kSessionEntry,
                                                          stored.serialize()));
    }
    // The directory is set through a free function and outlives the fixture, so it is cleared here
    // before another test can inherit the built folder.
    void TearDown() override { kernel_process::set_installation_dir(std::nullopt); }

    // Folds success and failure into one string, so a single comparison checks both the outcome
    // and the body: a successful reply of null reads "ok: null". An answer that doesn't come in
    // time reads "no answer", which matches neither prefix.
    std::string call(platform::InvokePayload payload) {
        auto answer = shell.invoke("main", "perform_api_request", std::move(payload), kApiRequestPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    // Declared first, so it is constructed before the other members and destroyed after them; they
    // all live within its lifetime.
    testing::StartupReportMachine quiet_machine;
    testing::FakeAccountService service;
    testing::FakeSession issued;
    testing::ManualDiagnosticsDoubleScope diagnostics;
    testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    std::shared_ptr<session_store::SessionState> session = std::make_shared<session_store::SessionState>();
    std::shared_ptr<kernel_process::KernelProcessState> kernel = std::make_shared<kernel_process::KernelProcessState>();
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 8, 0, std::chrono::milliseconds(1000)}};
    // Initialised from four members above it. Members are initialised in declaration order, so it
    // has to stay below them.
    commands::AppHandle app{shell, states, tasks, blocking};
};

TEST_F(ApiRequestCommand, AStoredSessionGetsItsUserInfoAndRepliesComeBackAsCompactJson) {
    const std::string info = call(json{{"payload", {{"method", "GET"}, {"url", "/miniapi/user/info"}}}});
    ASSERT_TRUE(info.starts_with("ok: ")) << info;
    // Drops the four characters of "ok: " and parses the rest, which is the reply's JSON.
    const json user = json::parse(info.substr(4));
    EXPECT_EQ(user["code"], 200) << info;
    EXPECT_EQ(user["data"]["username"], "alice") << info;
    const auto arrived = service.requests_to("/miniapi/user/info");
    // Exactly one arrival also makes `front()` below valid and certain to be the request just
    // made.
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived.front().header("authorization"), issued.auth_data);
    EXPECT_EQ(arrived.front().header("devicetoken"), "device-of-alice");
    // The stored session travels in three places: its auth data and device token as headers, its
    // token as a query parameter.
    EXPECT_EQ(arrived.front().query_value("token"), issued.token);

    // The value as the service wrote it, in the compact form; any kind of value.
    service.script("/miniapi/user/plan/fetch", {.body = R"( {"data":[1,2.50,1e16,"字"],"code":200} )"});
    // The script has "data" before "code", spaces and 2.50; the answer has the keys in sorted
    // order, no spaces and 2.5, while 1e16 and the non-ASCII character stay as they were.
    EXPECT_EQ(call(json{{"payload", {{"method", "GET"}, {"url", "/miniapi/user/plan/fetch"}}}}),
              R"(ok: {"code":200,"data":[1,2.5,1e16,"字"]})");
    service.script("/miniapi/user/plan/fetch", {.body = "[1, 2]"});
    // Here the payload is an array whose elements are taken by position, method first and then
    // url. The reply is a bare array, so the command doesn't insist on an object.
    EXPECT_EQ(call(json{{"payload", json::array({"GET", "/miniapi/user/plan/fetch"})}}), "ok: [1,2]");
    service.script("/miniapi/user/plan/fetch", {.body = "null"});
    EXPECT_EQ(call(json{{"payload", json::array({"GET", "/miniapi/user/plan/fetch"})}}), "ok: null");

    // A failure is the pipeline's text, as it is.
    service.script("/miniapi/user/plan/fetch", {.body = "<html>", .content_type = "text/html"});
    // The scripted status is a success, yet a body that isn't JSON fails the command. The text
    // carries status, content type and the start of the body.
    EXPECT_EQ(call(json{{"payload", json::array({"GET", "/miniapi/user/plan/fetch"})}}),
              "failed: native-request-decode: status=200 content_type=text/html body_prefix=<html>");
}

TEST_F(ApiRequestCommand, ThePayloadIsReadBeforeAnythingRuns) {
    const std::string prefix = "failed: invalid args `payload` for command `perform_api_request`: ";
    struct Refused {
        platform::InvokePayload payload;
        std::string detail;  // ends with '*': the start of the detail
    };
    // The rows go from no usable "payload" key, through objects with missing or mistyped members,
    // to arrays and a plain string. For the array form both ends are covered: one element lacks
    // the url, seven exceed the six fields.
    const std::vector<Refused> refused = {
        {json::object(), "command perform_api_request missing required key payload"},
        {std::vector<std::uint8_t>{1, 2},
         "command perform_api_request expected a value for key payload but the IPC call used a bytes payload"},
        {json{{"payload", json::object()}}, "missing field `method`"},
        {json{{"payload", {{"url", "/x"}}}}, "missing field `method`"},
        {json{{"payload", {{"method", "GET"}}}}, "missing field `url`"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"networkMode", "Proxy"}}}},
         "unknown variant `Proxy`, expected one of `auto`, `direct`, `proxy`"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"intent", "READ"}}}},
         "unknown variant `READ`, expected one of `auth`, `read`, `write`, `directRead`"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"intent", nullptr}}}}, "invalid type: null*"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"params", nullptr}}}}, "invalid type: null*"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"headers", {{"lang", 1}}}}}}, "invalid type: integer*"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"intent", {{"write", 1}}}}}}, "invalid type: integer*"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"intent", json::object()}}}},
         "invalid value: map, expected map with a single key"},
        {json{{"payload", {{"method", "GET"}, {"url", "/x"}, {"intent", {{"write", nullptr}, {"read", nullptr}}}}}},
         "invalid value: map, expected map with a single key"},
        {json{{"payload", json::array({"GET"})}}, "invalid length 1, expected struct NativeApiRequest with 6 elements"},
        {json{{"payload", json::array({"GET", "/x", json::object(), json::object(), "auto", "read", nullptr})}},
         "invalid length 7, expected fewer elements in array"},
        {json{{"payload", "GET /x"}}, "invalid type: string*"},
    };
    for (const auto& row : refused) {
        const std::string answer = call(row.payload);
        SCOPED_TRACE(row.detail);
        // With "invalid type: null*" the star is cut off and only the prefix plus "invalid type:
        // null" has to match; rows without a star are compared whole.
        if (row.detail.back() == '*') {
            EXPECT_TRUE(answer.starts_with(prefix + row.detail.substr(0, row.detail.size() - 1))) << answer;
        } else {
            EXPECT_EQ(answer, prefix + row.detail);
        }
    }
    // Checked once after the whole table: none of the refused payloads led to a request at the
    // service.
    EXPECT_TRUE(service.requests().empty());
    {
        // The recorded events are read while the double's lock is held.
        auto lock = diagnostics->lock();
        EXPECT_TRUE(diagnostics->events.empty()) << "a refused payload starts no request";
    }

    // Accepted: an extra member, a one-member intent object, the array form,
    // parameters of every kind (sent as they came).
    struct Accepted {
        json payload;
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> query;  // the form of a POST
    };
    // Parameters that aren't strings arrive as their JSON text: true as "true", the list 1, 2 as
    // "[1,2]". In the last row the third array element supplies the parameters.
    const std::vector<Accepted> accepted = {
        {{{"method", "GET"}, {"url", "/miniapi/user/plan/fetch"}, {"timeout", 5}}, "GET", "/miniapi/user/plan/fetch", {}},
        {{{"method", "GET"},
          {"url", "/miniapi/user/plan/fetch"},
          {"params", {{"page", 1}, {"all", true}, {"ids", {1, 2}}}},
          {"intent", {{"write", nullptr}}}},
         "GET",
         "/miniapi/user/plan/fetch",
         {{"all", "true"}, {"ids", "[1,2]"}, {"page", "1"}}},
        {json::array({"POST", "/y"}), "POST", "/y", {}},
        {json::array({"POST", "/miniapi/user/order/save", {{"plan_id", 1}}}), "POST", "/miniapi/user/order/save",
         {{"plan_id", "1"}}},
    };
    for (const auto& row : accepted) {
        SCOPED_TRACE(row.payload.dump());
        // The first two rows share a path, so arrivals are counted relative to what was there: the
        // second row starts at 1 and expects 2.
        const auto before = service.requests_to(row.path).size();
        const std::string answer = call(json{{"payload", row.payload}});
        EXPECT_TRUE(answer.starts_with("ok: {")) << answer;
        const auto arrived = service.requests_to(row.path);
        ASSERT_EQ(arrived.size(), before + 1);
        EXPECT_EQ(arrived.back().method, row.method);
        for (const auto& [name, value] : row.query) {
            // Parameters of a POST are looked up in its form and those of a GET in its query
            // string. Rows with an empty list check only the method and the arrival.
            const auto sent = row.method == "POST" ? arrived.back().form_value(name) : arrived.back().query_value(name);
            EXPECT_EQ(sent, value) << name;
        }
    }
}

}  // namespace
}  // namespace pyrrox::app::dispatcher
