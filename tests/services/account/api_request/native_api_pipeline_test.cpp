// The whole call of the page against the fake account service over HTTPS:
// what reaches the service, what comes back, the session's fate after an
// unauthorized reply, and the trace events in a double behind the
// manual-diagnostics seam. The gate and the three preparation stages are
// doubles where a row needs them to refuse, fail, wait or drop; the kernel's
// health is always a double (a kernel that does not run), so no row depends
// on what listens on the kernel's fixed ports.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/json/text_reader.h"
#include "services/account/api_request/native_api_pipeline.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/session_store/session_fixture.h"
#include "support/fake_account_service.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/manual_diagnostics_double.h"
#include "vocabulary/text.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeAccountService;
using pyrrox::testing::FakeScript;

// A switch the test opens once; waiters go on from then on.
class PipelineLatch {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

NativeApiRequest api_request(std::string method, std::string url, RequestParams params = {}) {
    NativeApiRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.params = std::move(params);
    return request;
}

runtime_state::ProxyHealth kernel_not_running() {
    runtime_state::ProxyHealth health;
    health.last_check_at = "2026-01-02T03:04:05+00:00";
    return health;
}

class NativeApiPipelineTest : public ::testing::Test {
public:  // the rows of a table arrange the fixture's doubles
    void SetUp() override {
        service_.use_as_service_endpoint();
        issued_ = service_.issue_session("account", "alice");
        issued_.device_token = "device-token-of-alice";
        hold_session();
        services_.pool = &pool_;
        services_.network_gate = [](kernel_process::KernelProcessState&) { return success(); };
        services_.security_posture = [](const RequestDeadline&) -> Result<StagePassed> { return StagePassed{}; };
        services_.settings_snapshot = [this](const RequestDeadline&) -> Result<settings::SettingsSnapshotLoad> {
            return settings_;
        };
        services_.runtime_health = [](const RequestDeadline&, kernel_process::KernelProcessState&,
                                      runtime_state::SharedState&) -> Result<runtime_state::ProxyHealth> {
            return kernel_not_running();
        };
        services_.clients = [] { return service_http_clients(); };
        (*states_.shared->lock())->device_info.version = "1.1.145";
        settings_.snapshot.revision = 4;
        settings_.snapshot.settings.language = "EN";
    }

    // The issued session held in memory (loaded, so the store is not read) at epoch 7.
    void hold_session() {
        session_store::testing::change_fields(*states_.session, [&](session_store::SessionFields& s) {
            auto held = session_store::testing::account_session("alice");
            held.auth_token = issued_.token;
            held.auth_data = issued_.auth_data;
            held.device_token = issued_.device_token;
            s.session = held;
            s.epoch = 7;
            s.loaded = true;
        });
    }

    Result<json::Value> run(const NativeApiRequest& request) {
        auto value = execute_native_api_request(request, states_, services_);
        if (!value) texts_.push_back(value.error());
        return value;
    }

    std::vector<pyrrox::testing::EmittedManualEvent> events() {
        auto lock = diagnostics_->lock();
        return diagnostics_->events;
    }
    std::vector<std::string> event_keys() {
        std::vector<std::string> keys;
        for (const auto& event : events()) keys.push_back(event.key);
        return keys;
    }
    void clear_events() {
        auto lock = diagnostics_->lock();
        diagnostics_->events.clear();
    }
    session_store::SessionFields session_fields() { return session_store::testing::fields_of(*states_.session); }

    // No event or failure text of the test holds a credential of the session
    // or a query string.
    void TearDown() override {
        std::vector<std::string> texts = texts_;
        for (const auto& event : events()) texts.push_back(event.message + " " + event.details.dump());
        for (const auto& text : texts) {
            for (const std::string& secret : {issued_.token, issued_.auth_data, *issued_.device_token}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
            }
            EXPECT_EQ(text.find('?'), std::string::npos) << text;
        }
    }

    session_store::testing::SessionFixture machine_;
    FakeAccountService service_;
    pyrrox::testing::FakeSession issued_;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics_;
    NativeApiStates states_{std::make_shared<runtime_state::SharedState>(),
                            std::make_shared<session_store::SessionState>(),
                            std::make_shared<kernel_process::KernelProcessState>()};
    settings::SettingsSnapshotLoad settings_;
    // Outlives the pool: a stage given up at the deadline still reads it.
    pyrrox::testing::FakeTime time_;
    WorkerPool pool_{blocking_pool_policy()};
    NativeApiPipelineServices services_;
    std::vector<std::string> texts_;
};

TEST_F(NativeApiPipelineTest, ASignedInReadAndAWriteReachTheServiceWithTheSessionAndComeBackUnchanged) {
    auto info = run(api_request("GET", "/miniapi/user/info?via=page#top"));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["data"]["username"], "alice") << info->dump();

    const auto arrived = service_.requests_to("/miniapi/user/info");
    ASSERT_EQ(arrived.size(), 1u);
    const auto& get = arrived.front();
    EXPECT_EQ(get.header("app"), "win32");
    EXPECT_EQ(get.header("lang"), "en-US");
    EXPECT_EQ(get.header("version"), "1.1.145");
    EXPECT_EQ(get.header("authorization"), issued_.auth_data);
    EXPECT_EQ(get.header("devicetoken"), issued_.device_token);
    EXPECT_EQ(get.query_value("token"), issued_.token);
    EXPECT_EQ(get.query_value("via"), "page");

    const std::string info_url = service_.url("/miniapi/user/info");
    const auto traced = events();
    ASSERT_EQ(event_keys(), (std::vector<std::string>{std::string(kRequestStartEvent),
                                                      std::string(kRequestPolicyEvent),
                                                      std::string(kRequestDoneEvent)}));
    EXPECT_EQ(traced[0].message, "Native API request started");
    EXPECT_EQ(traced[0].details, (json::Value{{"intent", "read"},
                                              {"method", "GET"},
                                              {"networkMode", "auto"},
                                              {"paramCount", 0},
                                              {"url", "/miniapi/user/info"}}));
    EXPECT_EQ(traced[1].message, "Native API request policy selected");
    EXPECT_EQ(traced[1].details, (json::Value{{"action", "AllowDirect"},
                                              {"controlPlaneDirect", true},
                                              {"effectiveKillSwitch", false},
                                              {"fallbackAction", nullptr},
                                              {"health", kernel_not_running().to_value().value()},
                                              {"intent", "read"},
                                              {"killSwitchEnabled", false},
                                              {"networkMode", "auto"},
                                              {"proxyAvailable", false},
                                              {"proxyMode", "global"},
                                              {"proxyType", "tun"},
                                              {"url", info_url}}));
    EXPECT_EQ(traced[2].message, "Native API request completed");
    EXPECT_EQ(traced[2].details, (json::Value{{"attempts", 1},
                                              {"contentType", "application/json"},
                                              {"httpStatus", 200},
                                              {"responseKind", "object"},
                                              {"retryState", nullptr},
                                              {"url", info_url}}));
    for (const auto& event : traced) EXPECT_FALSE(event.must_write) << event.key;

    // A write: a form body, the session's token in it, the reply as the service wrote it.
    const std::string raw = R"({"code":200,"msg":"订单","data":{"trade_no":"T1","amount":1e16,"ids":[1,-2,0.5],"x":null}})";
    service_.script("/miniapi/user/order/save", {.body = raw});
    NativeApiRequest save = api_request("POST", "/miniapi/user/order/save", {{"plan_id", 2}, {"period", "month"}});
    save.intent = NativeApiIntent::Write;
    auto saved = run(save);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, json::parse(raw).value());
    const auto posted = service_.requests_to("/miniapi/user/order/save");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.front().header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(posted.front().form_value("plan_id"), "2");
    EXPECT_EQ(posted.front().form_value("period"), "month");
    EXPECT_EQ(posted.front().form_value("token"), issued_.token);
    EXPECT_TRUE(posted.front().query.empty());
}

TEST_F(NativeApiPipelineTest, RepliesAreDecodedWhateverTheirStatus) {
    struct DecodeRow {
        const char* name;
        FakeScript script;
        // The value returned, or the failure text.
        std::optional<std::string> value;
        std::string failure;
        std::string kind;
        bool session_cleared;
    };
    const std::string html = "<!doctype html><p>" + std::string(300, 'h') + "</p>";
    const DecodeRow rows[] = {
        {"an HTTP 500 with a JSON body", {.status = 500, .body = R"({"code":500,"msg":"boom"})"},
         R"({"code":500,"msg":"boom"})", "", "object", false},
        {"HTTP 200 with code 401", {.body = R"({"code":401})"}, R"({"code":401})", "", "object", true},
        {"two byte order marks before {}", {.body = "\xEF\xBB\xBF\xEF\xBB\xBF{}"}, "{}", "", "object", false},
        {"a JSON string", {.body = R"("plain text")"}, R"("plain text")", "", "scalar", false},
        {"an array", {.body = "[1,2]"}, "[1,2]", "", "array", false},
        {"null", {.body = "null"}, "null", "", "scalar", false},
        {"an empty body", {.body = ""}, std::nullopt,
         "native-request-decode: status=200 content_type=application/json body_prefix=", "", false},
        {"an HTML page, its first 240 characters",
         {.body = "\xEF\xBB\xBF" + html, .content_type = "text/html; charset=utf-8"}, std::nullopt,
         "native-request-decode: status=200 content_type=text/html; charset=utf-8 body_prefix=" + html.substr(0, 240),
         "", false},
        {"characters, not bytes",
         {.body = "<p>" + std::string(120, 'x') + [] {
              std::string cjk;
              for (int i = 0; i < 130; ++i) cjk += "字";
              return cjk;
          }()},
         std::nullopt,
         "native-request-decode: status=200 content_type=application/json body_prefix=<p>" + std::string(120, 'x') +
             [] {
                 std::string cjk;
                 for (int i = 0; i < 117; ++i) cjk += "字";
                 return cjk;
             }(),
         "", false},
        {"a link with a query in the body",
         {.body = "see https://203.0.113.5/reset?token=abc&x=1 now"}, std::nullopt,
         "native-request-decode: status=200 content_type=application/json body_prefix=see https://203.0.113.5/reset "
         "now",
         "", false},
    };
    const std::string path = "/miniapi/user/notice/details";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hold_session();
        clear_events();
        service_.clear_scripts();
        service_.script(path, row.script);
        const std::uint64_t epoch = session_fields().epoch;
        const std::size_t asked = service_.requests_to(path).size();

        auto value = run(api_request("GET", path));
        if (row.value) {
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(*value, json::parse(*row.value).value());
            ASSERT_EQ(event_keys().back(), kRequestDoneEvent);
            EXPECT_EQ(events().back().details["responseKind"], row.kind);
            EXPECT_EQ(events().back().details["httpStatus"], row.script.status.value_or(200));
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error(), row.failure);
            EXPECT_EQ(event_keys().back(), kRequestPolicyEvent);
        }
        EXPECT_EQ(service_.requests_to(path).size(), asked + 1) << "a reply is never asked twice";
        const auto fields = session_fields();
        if (row.session_cleared) {
            EXPECT_FALSE(fields.session.has_value());
            EXPECT_EQ(fields.epoch, epoch + 1);
        } else {
            EXPECT_TRUE(fields.session.has_value());
            EXPECT_EQ(fields.epoch, epoch);
        }
    }
}

// Waits (really, up to 5 s) for a stage body left behind by its request to end.
bool ended_within_5s(const std::atomic<bool>& ended) {
    for (int i = 0; i < 500 && !ended.load(); ++i) std::this_thread::sleep_for(10ms);
    return ended.load();
}

TEST_F(NativeApiPipelineTest, EventsAndFailuresOfTheGateTheStagesAndThePolicy) {
    struct EventRow {
        const char* name;
        std::function<void(NativeApiPipelineTest&, PipelineLatch&, std::atomic<bool>&)> arrange;
        NativeApiRequest request;
        std::string failure;  // empty: the request succeeds
        std::vector<std::string> keys;
        bool background_stage = false;  // a stage body left running must still end
    };
    const std::string blocked_url = "http://localhost:" + std::to_string(pyrrox::testing::closed_port()) + "/x";
    const std::string ok_path = "/api/v1/passport/comm/checkAppUpdate";
    const std::string start(kRequestStartEvent), policy(kRequestPolicyEvent), done(kRequestDoneEvent),
        blocked(kRequestBlockedEvent);
    auto waiting_settings = [](NativeApiPipelineTest& t, PipelineLatch& latch, std::atomic<bool>& ended) {
        t.services_.settings_snapshot = [&t, &latch, &ended](const RequestDeadline&)
            -> Result<settings::SettingsSnapshotLoad> {
            latch.wait();
            ended = true;
            return t.settings_;
        };
    };
    const EventRow rows[] = {
        {"the gate refuses: no event at all",
         [](NativeApiPipelineTest& t, PipelineLatch&, std::atomic<bool>&) {
             t.services_.network_gate = [](kernel_process::KernelProcessState&) -> Result<void> {
                 return fail("startup recovery did not reach a terminal state");
             };
         },
         api_request("GET", ok_path), "startup recovery did not reach a terminal state", {}, false},
        {"a block rule drops a host off the control plane",
         [](NativeApiPipelineTest& t, PipelineLatch&, std::atomic<bool>&) {
             t.settings_.snapshot.settings.kill_switch_enabled = true;
             t.settings_.snapshot.settings.request_rules = {
                 {"r1", "LOCALHOST", settings::RequestRuleAction::Block, true}};
             t.settings_.load_failure = "failed to lock settings store: mutex poisoned";
         },
         api_request("GET", blocked_url + "?q=1"), std::string(kRequestBlockedText), {start, blocked}, false},
        {"a success", nullptr, api_request("GET", ok_path), "", {start, policy, done}, false},
        {"the settings stage still busy at the deadline",
         [&](NativeApiPipelineTest& t, PipelineLatch& latch, std::atomic<bool>& ended) {
             t.services_.clock = &t.time_;
             t.services_.sleeper = &t.time_;
             // The fake clock moves only once the posture stage has really
             // answered: the deadline is the settings stage's alone.
             auto posture_done = std::make_shared<std::atomic<bool>>(false);
             t.services_.security_posture = [posture_done](const RequestDeadline&) -> Result<StagePassed> {
                 *posture_done = true;
                 return StagePassed{};
             };
             t.time_.on_sleep = [posture_done](std::chrono::nanoseconds) {
                 while (!posture_done->load()) std::this_thread::sleep_for(1ms);
             };
             waiting_settings(t, latch, ended);
         },
         api_request("GET", ok_path), "native-request-deadline: settings snapshot load exceeded 12000ms total deadline",
         {start}, true},
        {"the posture fails while the settings stage runs",
         [&](NativeApiPipelineTest& t, PipelineLatch& latch, std::atomic<bool>& ended) {
             t.services_.security_posture = [](const RequestDeadline&) -> Result<StagePassed> {
                 return fail("Security posture blocked sensitive operation");
             };
             waiting_settings(t, latch, ended);
         },
         api_request("GET", ok_path), "Security posture blocked sensitive operation", {start}, true},
        {"a stage ends without a value",
         [](NativeApiPipelineTest& t, PipelineLatch&, std::atomic<bool>&) {
             t.services_.runtime_health = [](const RequestDeadline&, kernel_process::KernelProcessState&,
                                             runtime_state::SharedState&) -> Result<runtime_state::ProxyHealth> {
                 throw std::runtime_error("probe broke");
             };
         },
         api_request("GET", ok_path), "native-request-preflight: runtime health check task failed: *", {start}, false},
    };
    const auto defaults = services_;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        services_ = defaults;
        settings_ = {};
        clear_events();
        PipelineLatch latch;
        std::atomic<bool> ended{false};
        int stages_run = 0;
        if (row.arrange) row.arrange(*this, latch, ended);
        auto health = services_.runtime_health;
        services_.runtime_health = [&stages_run, health](const RequestDeadline& d, kernel_process::KernelProcessState& k,
                                                         runtime_state::SharedState& s) {
            ++stages_run;
            return health(d, k, s);
        };
        const std::size_t asked = service_.requests().size();

        auto value = run(row.request);
        if (row.failure.empty()) {
            EXPECT_TRUE(value) << value.error();
        } else {
            ASSERT_FALSE(value);
            if (row.failure.back() == '*') {
                EXPECT_TRUE(value.error().starts_with(row.failure.substr(0, row.failure.size() - 1))) << value.error();
            } else {
                EXPECT_EQ(value.error(), row.failure);
            }
        }
        EXPECT_EQ(event_keys(), row.keys);
        if (row.keys.empty()) {
            EXPECT_EQ(stages_run, 0) << "nothing starts behind a refused gate";
        }
        EXPECT_EQ(service_.requests().size() - asked, row.failure.empty() ? 1u : 0u);
        for (const auto& event : events()) {
            EXPECT_EQ(event.must_write, event.key == blocked) << event.key;
            if (event.key == blocked) {
                EXPECT_EQ(event.message, "Native API request blocked by policy");
                EXPECT_EQ(event.details, (json::Value{{"action", "drop"},
                                                      {"effectiveKillSwitch", false},
                                                      {"killSwitchEnabled", true},
                                                      {"proxyAvailable", false},
                                                      {"proxyMode", "global"},
                                                      {"proxyType", "tun"},
                                                      {"settingsLoadFailure",
                                                       "failed to lock settings store: mutex poisoned"},
                                                      {"url", blocked_url}}));
            }
        }
        time_.on_sleep = nullptr;
        if (row.background_stage) {
            EXPECT_FALSE(ended.load()) << "the request did not wait for the stage";
            latch.open();
            EXPECT_TRUE(ended_within_5s(ended)) << "the stage left behind runs to its end";
        }
    }
}

TEST_F(NativeApiPipelineTest, ATargetOutsideTheServiceGetsNoCredentialsAndItsUnauthorizedRepliesClearNothing) {
    struct Arrived {
        std::multimap<std::string, std::string> headers;
        std::string target;
    };
    std::mutex mutex;
    std::vector<Arrived> arrived;
    pyrrox::testing::LocalHttpServer elsewhere([&](httplib::Server& server) {
        server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
            Arrived a{{}, req.target};
            for (const auto& [name, value] : req.headers) a.headers.emplace(text::ascii_lower(name), value);
            {
                std::lock_guard lock(mutex);
                arrived.push_back(std::move(a));
            }
            if (req.path == "/http-401") {
                res.status = 401;
                res.set_content(R"({"code":401})", "application/json");
            } else {
                res.set_content(R"({"code":403})", "application/json");
            }
        });
    });
    for (const std::string path : {"/http-401", "/code-403"}) {
        SCOPED_TRACE(path);
        auto value = run(api_request("GET", elsewhere.url(path) + "?page=2", {{"q", "x"}}));
        ASSERT_TRUE(value) << value.error();
        EXPECT_TRUE(is_unauthorized_body_code(*value));
        const auto fields = session_fields();
        EXPECT_TRUE(fields.session.has_value());
        EXPECT_EQ(fields.epoch, 7u);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(arrived.size(), 2u);
    for (const auto& a : arrived) {
        EXPECT_EQ(a.headers.count("authorization"), 0u);
        EXPECT_EQ(a.headers.count("devicetoken"), 0u);
        EXPECT_EQ(a.target.find("token"), std::string::npos) << a.target;
        EXPECT_NE(a.target.find("q=x"), std::string::npos) << a.target;
        EXPECT_EQ(a.headers.count("app"), 1u);
    }
}

}  // namespace
}  // namespace pyrrox::api_request
