// The device's own sign-in, the boot's session ensuring and the client
// session synchronisation against the fake account service over HTTPS: the
// signed request, reuse or fallback, what the synchronisation sends and how
// each answer of the service changes the stored session.
#include "services/account/account_session/client_session_sync.h"
#include "services/account/account_session/device_login.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "services/account/account_session/session_trace_section.h"
#include "services/account/account_session/session_command_fixture.h"
#include "services/state/sealed_store/device_id.h"

namespace pyrrox::account_session {
namespace {

using namespace std::chrono_literals;
using namespace command_testing;
using pyrrox::testing::FakeRequest;
using pyrrox::testing::FakeScript;

const std::string kDeviceSummary =
    R"({"authFrom":"device","authFromKey":"dev-1","sessionAvailable":true,"deviceTokenAvailable":false})";
const std::string kNoSession =
    R"({"authFrom":null,"authFromKey":null,"sessionAvailable":false,"deviceTokenAvailable":false})";

AuthSession session_of(AuthFrom from, std::string key, std::string token, std::string data,
                       std::optional<std::string> device_token) {
    AuthSession s;
    s.auth_from = from;
    s.auth_from_key = std::move(key);
    s.auth_token = std::move(token);
    s.auth_data = std::move(data);
    s.device_token = std::move(device_token);
    s.updated_at = "2025-12-31T23:59:59+00:00";
    return s;
}

class DeviceSessionTest : public SessionCommandTest {
protected:
    Result<SessionSummary> device_login() { return native_device_login(shared_, *state_, process_, deps_); }
    Result<SessionSummary> ensure() { return ensure_native_session(shared_, *state_, process_, deps_); }
    Result<ClientSessionSyncResult> sync() { return sync_native_client_session(shared_, *state_, process_, deps_); }

    std::size_t sent(std::string_view path) { return service().requests_to(std::string(path)).size(); }
    // A session the fake knows, stored as this process would have stored it.
    AuthSession issued_session(AuthFrom from, const std::string& key, std::optional<std::string> device_token) {
        auto issued = service().issue_session(from == AuthFrom::Device ? "device" : "account", key);
        return session_of(from, key, issued.token, issued.auth_data, std::move(device_token));
    }
};

// The clock is read once: the random text signed is the one sent; the fake
// accepts the signature only with its constant.
TEST_F(DeviceSessionTest, TheDeviceSignsInWithASignatureOverKeyTimeAndConstant) {
    pyrrox::testing::FakeTime new_year{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + 123ms};
    deps_.store.clock = &new_year;
    restart();

    EXPECT_EQ(outcome(device_login()), kDeviceSummary);
    const auto requests = service().requests_to(std::string(kDeviceLoginPath));
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& request = requests.front();
    EXPECT_EQ(request.form_value("devicetoken"), "dev-1");
    EXPECT_EQ(request.form_value("devicerandom"), "ae1704067200123");
    EXPECT_EQ(request.form_value("devicesign"),
              device_signature("dev-1", "ae1704067200123", kTestSigningConstant));
    EXPECT_EQ(request.form.size(), 3u);
    EXPECT_FALSE(request.header("authorization")) << "no session headers";
    EXPECT_FALSE(request.header("devicetoken"));
    EXPECT_EQ(request.header("version"), "2.4.1");

    const auto stored = stored_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->auth_from, AuthFrom::Device);
    EXPECT_EQ(stored->updated_at, "2024-01-01T00:00:00.123+00:00");
    EXPECT_EQ(command_steps("native_device_login"),
              (std::vector<std::string>{
                  "device-login-start {}",
                  R"(device-login-done {"authFrom":"device","authFromKeyPresent":true,"deviceTokenAvailable":false,"sessionAvailable":true})"}));
}

// A stored account session lends its device token to the device session.
TEST_F(DeviceSessionTest, ADeviceSignInKeepsTheDeviceTokenHeldSoFar) {
    restart(session_of(AuthFrom::Account, "dev-1", "t", "d", "dt-of-account"));
    EXPECT_EQ(outcome(device_login()),
              R"({"authFrom":"device","authFromKey":"dev-1","sessionAvailable":true,"deviceTokenAvailable":true})");
    EXPECT_EQ(stored_session()->device_token, "dt-of-account");
    EXPECT_EQ(stored_session()->auth_from, AuthFrom::Device);
}

TEST_F(DeviceSessionTest, EnsureReusesThisDevicesSessionOrSignsTheDeviceIn) {
    struct Case {
        std::string name;
        std::string device_id;
        std::optional<AuthSession> stored;
        std::string result;
        std::uint64_t epoch_after;
        std::vector<std::string> steps;  // of "ensure_native_session", without the request's own
        bool device_login_sent;
        std::string stored_key;  // of the session stored afterwards
    };
    const std::string stable = sealed_store::stable_device_id().value();
    const std::string fallback = "fallback-to-device-login {}";
    const std::string start = "start {}";
    const std::string login_start = "device-login-start {}";
    const std::string login_done =
        R"(device-login-done {"authFrom":"device","authFromKeyPresent":true,"deviceTokenAvailable":false,"sessionAvailable":true})";
    const std::vector<Case> cases = {
        {"a session of this device is reused", " dev-1 ", session_of(AuthFrom::Account, "dev-1 ", "t", "d", "dt"),
         R"({"authFrom":"account","authFromKey":"dev-1 ","sessionAvailable":true,"deviceTokenAvailable":true})", 0,
         {start,
          R"(reuse {"authFrom":"account","authFromKeyPresent":true,"deviceTokenAvailable":true,"sessionAvailable":true})"},
         false, "dev-1 "},
        {"another device's session is cleared, then the device signs in", "dev-1",
         session_of(AuthFrom::Device, "dev-2", "t", "d", "dt"), kDeviceSummary, 2,
         {start, fallback, login_start, login_done}, true, "dev-1"},
        {"nothing stored", "dev-1", std::nullopt, kDeviceSummary, 1, {start, fallback, login_start, login_done}, true,
         "dev-1"},
        {"a blank device id reuses nothing and signs in with the stable id", "  ",
         session_of(AuthFrom::Device, stable, "t", "d", std::nullopt),
         R"({"authFrom":"device","authFromKey":")" + stable +
             R"(","sessionAvailable":true,"deviceTokenAvailable":false})",
         1, {start, fallback, login_start, login_done}, true, stable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_device_id(c.device_id);
        restart(c.stored);
        const std::size_t before = sent(kDeviceLoginPath);
        EXPECT_EQ(outcome(ensure()), c.result);
        EXPECT_EQ(epoch(), c.epoch_after);
        EXPECT_EQ(command_steps("ensure_native_session"), c.steps);
        EXPECT_EQ(sent(kDeviceLoginPath), before + (c.device_login_sent ? 1 : 0));
        ASSERT_TRUE(stored_session());
        EXPECT_EQ(stored_session()->auth_from_key, c.stored_key);
        if (c.device_login_sent) {
            EXPECT_EQ(service().requests_to(std::string(kDeviceLoginPath)).back().form_value("devicetoken"),
                      c.stored_key);
        }
    }
}

// While ensure looks the stored session up (reading and deleting
// credentials), the shared state stays free for the emitter and the request
// stages: its lock is taken only to copy the device id.
TEST_F(DeviceSessionTest, EnsureHoldsNoSharedLockWhileItReadsTheCredentialStore) {
    set_device_id("dev-1");
    restart(session_of(AuthFrom::Device, "dev-2", "t", "d", std::nullopt));
    std::vector<bool> shared_free;
    // Kept out here: a helper still waiting for the lock ends once ensure lets it go.
    std::vector<std::future<bool>> helpers;
    platform::sim::FaultSpec at;
    at.call = "CredReadW";
    at.kind = platform::sim::FaultKind::ChangeBefore;
    at.nth(1);
    ASSERT_TRUE(platform::sim::add_change_hook(at, [&] {
        helpers.push_back(std::async(std::launch::async, [&] { return shared_.lock().has_value(); }));
        shared_free.push_back(helpers.back().wait_for(5s) == std::future_status::ready);
    }));
    EXPECT_EQ(outcome(ensure()), kDeviceSummary);
    EXPECT_EQ(shared_free, std::vector<bool>{true});
}

// The fake holds another constant: the service's refusal is the answer.
class DeviceSessionWrongConstant : public DeviceSessionTest {
protected:
    std::string fake_signing_constant() const override { return "AnotherSigningConstantOfTheFakeX"; }
};

TEST_F(DeviceSessionWrongConstant, TheServicesRefusalOfTheSignatureIsTheAnswer) {
    restart();
    EXPECT_EQ(outcome(device_login()), "failed: Invalid device signature");
    EXPECT_EQ(stored_session(), std::nullopt);
    service().script(std::string(kDeviceLoginPath), {.body = R"({"code":500,"msg":"   ","data":null})"});
    EXPECT_EQ(outcome(device_login()), "failed: Unknown API error.");
}

// A build without a constant has no device sign-in, but reuses what it holds.
class DeviceSessionWithoutConstant : public DeviceSessionTest {
protected:
    std::optional<std::string> client_signing_constant() const override { return std::nullopt; }
};

TEST_F(DeviceSessionWithoutConstant, SendsNothingButStillReusesAStoredSession) {
    restart();
    const std::string unavailable = "failed: device sign-in is not available in this build";
    EXPECT_EQ(outcome(device_login()), unavailable);
    EXPECT_EQ(outcome(ensure()), unavailable);
    EXPECT_EQ(epoch(), 0u);
    EXPECT_TRUE(service().requests().empty());

    restart(session_of(AuthFrom::Device, "dev-1", "t", "d", std::nullopt));
    EXPECT_EQ(outcome(ensure()), kDeviceSummary);
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(DeviceSessionTest, SyncAnswersTheStateAfterEachKindOfAnswer) {
    struct Case {
        std::string name;
        std::optional<std::string> stored_key;  // none: nothing stored
        std::optional<std::string> answer;      // a scripted body of checkClientInfo
        std::optional<int> status;
        std::string result;  // with "#" for the token the stored session had, when kept
        std::vector<std::string> steps;
        std::optional<std::optional<std::string>> device_token_after;  // none: no session stored afterwards
    };
    const std::string kept = R"({"summary":{"authFrom":"device","authFromKey":"dev-1","sessionAvailable":true,)";
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt,
         R"({"summary":)" + kNoSession + R"(,"applied":false,"epoch":1,"unauthorized":false})",
         {"start {}", "skip-no-session {}"}, std::nullopt},
        {"another device's session", "dev-2", std::nullopt, std::nullopt,
         R"({"summary":)" + kNoSession + R"(,"applied":false,"epoch":2,"unauthorized":false})",
         {"start {}", "skip-invalid-session {}"}, std::nullopt},
        {"a token with spaces around it is kept as it is", "dev-1",
         R"({"code":200,"data":{"deviceToken":"  dt-new  "}})", std::nullopt,
         kept + R"("deviceTokenAvailable":true},"applied":true,"epoch":1,"unauthorized":false})",
         {"start {}",
          R"(done {"applied":true,"authFrom":"device","authFromKeyPresent":true,"deviceTokenAvailable":true,"epoch":1,"sessionAvailable":true})"},
         std::optional<std::string>("  dt-new  ")},
        {"an empty object removes the device token", "dev-1", R"({"code":200,"data":{}})", std::nullopt,
         kept + R"("deviceTokenAvailable":false},"applied":true,"epoch":1,"unauthorized":false})",
         {"start {}",
          R"(done {"applied":true,"authFrom":"device","authFromKeyPresent":true,"deviceTokenAvailable":false,"epoch":1,"sessionAvailable":true})"},
         std::optional<std::string>()},
        {"a token of spaces removes it too", "dev-1", R"({"code":200,"data":{"deviceToken":"   "}})", std::nullopt,
         kept + R"("deviceTokenAvailable":false},"applied":true,"epoch":1,"unauthorized":false})",
         {"start {}",
          R"(done {"applied":true,"authFrom":"device","authFromKeyPresent":true,"deviceTokenAvailable":false,"epoch":1,"sessionAvailable":true})"},
         std::optional<std::string>()},
        {"null data fails", "dev-1", R"({"code":200,"data":null})", std::nullopt, "failed: api.invalidResponse",
         {"start {}"}, std::optional<std::string>("dt-old")},
        {"a refusal is reported, not failed", "dev-1", R"({"code":401,"msg":"Unauthenticated"})", 401,
         R"({"summary":)" + kNoSession + R"(,"applied":false,"epoch":2,"unauthorized":true})",
         {"start {}",
          R"(unauthorized {"applied":false,"authFrom":"none","authFromKeyPresent":false,"deviceTokenAvailable":false,"epoch":2,"sessionAvailable":false})"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<AuthSession> stored;
        if (c.stored_key) stored = issued_session(AuthFrom::Device, *c.stored_key, "dt-old");
        restart(stored);
        if (c.answer) service().script(std::string(kCheckClientInfoPath), {.status = c.status, .body = *c.answer});
        const std::size_t before = sent(kCheckClientInfoPath);

        EXPECT_EQ(outcome(sync()), c.result);
        EXPECT_EQ(sent(kCheckClientInfoPath), before + (c.answer ? 1 : 0));
        EXPECT_EQ(command_steps("sync_native_client_session"), c.steps);
        const auto after = stored_session();
        if (!c.device_token_after) {
            EXPECT_EQ(after, std::nullopt);
            continue;
        }
        ASSERT_TRUE(after);
        EXPECT_EQ(after->device_token, *c.device_token_after);
        EXPECT_EQ(after->auth_token, stored->auth_token) << "only the device token and the time change";
        EXPECT_EQ(after->auth_from_key, stored->auth_from_key);
    }
}

// What goes on the wire: the session's credentials and headers, the device's
// fields with their fallbacks, the time as digits; and a device token with a
// line break is stored as given, after which no header is ever split.
TEST_F(DeviceSessionTest, SyncSendsTheSessionAndTheDeviceFields) {
    {
        auto view = shared_.lock().value();
        view->device_info.platform = " ";
        view->device_info.version = "";
    }
    const AuthSession stored = issued_session(AuthFrom::Device, "dev-1", "dt-old");
    restart(stored);
    service().set_client_info_device_token("dt\r\nInjected: 1");
    const auto first = sync();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->applied);

    const auto requests = service().requests_to(std::string(kCheckClientInfoPath));
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& request = requests.front();
    const std::string ms = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              machine_.time.wall_now().time_since_epoch())
                                              .count());
    EXPECT_EQ(sorted(request.form), sorted({{"app", "pc_unknow"},
                                            {"channel", ""},
                                            {"deviceId", "dev-1"},
                                            {"time", ms},
                                            {"token", stored.auth_token},
                                            {"version", "0.0.0"}}));
    EXPECT_EQ(request.header("authorization"), stored.auth_data);
    EXPECT_EQ(request.header("devicetoken"), "dt-old");

    EXPECT_EQ(stored_session()->device_token, "dt\r\nInjected: 1");
    EXPECT_EQ(outcome(sync()), "failed: failed to parse header value");
    EXPECT_EQ(service().requests_to(std::string(kCheckClientInfoPath)).size(), 1u);
}

// A sign-out while the service holds the answer: nothing is applied.
TEST_F(DeviceSessionTest, ASignOutDuringTheSyncWins) {
    restart(issued_session(AuthFrom::Device, "dev-1", "dt-old"));
    service().script(std::string(kCheckClientInfoPath), {.hold = true});
    auto pending = std::async(std::launch::async, [&] { return sync(); });
    ASSERT_TRUE(service().wait_held(1, 10s));
    ASSERT_TRUE(session_store::native_logout(*state_, deps_.store));
    service().release_held();
    EXPECT_EQ(outcome(pending.get()),
              R"({"summary":)" + kNoSession + R"(,"applied":false,"epoch":2,"unauthorized":false})");
    EXPECT_EQ(stored_session(), std::nullopt);
}

// The signing constant is in no file, record or report.
TEST_F(DeviceSessionTest, TheSigningConstantIsWrittenNowhere) {
    restart();
    ASSERT_TRUE(ensure());
    ASSERT_TRUE(sync());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.machine.root())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes.find(kTestSigningConstant), std::string::npos) << entry.path();
    }
    const std::string trace = build_session_trace_section(log_).dump();
    EXPECT_NE(trace.find("device-login-done"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(kTestSigningConstant), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::account_session
