// The account session's commands through the dispatcher on the recording
// shell, with everything real behind them: the startup network gate (a
// terminal report that lets requests out), the posture of the built
// installation, the settings store, the simulated credential store and the
// fake account service over HTTPS.
#include <gtest/gtest.h>

#include "app/dispatcher/dispatcher.h"
#include "commands/settings/network_command_fixture.h"
#include "services/account/account_session/device_signing.h"
#include "services/kernel/kernel_process/installation_dir.h"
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

constexpr const char* kSessionPage = "pyrrox-app://localhost/index.html";
constexpr std::string_view kTestSigningConstant = "PyrroxTestSigningConstantOnlyAbc";

testing::FakeAccountServiceOptions with_erin() {
    testing::FakeAccountServiceOptions options;
    options.accounts.push_back(testing::FakeAccount{"erin", "erin@example.test", "s3cret pass"});
    options.device_signing_constant = std::string(kTestSigningConstant);
    return options;
}

class AccountSessionCommands : public ::testing::Test {
protected:
    AccountSessionCommands() {
        shared->lock().value()->device_info.device_id = "dev-42";
        states.manage(shared, "SharedState");
        states.manage(session, "SessionState");
        states.manage(kernel, "KernelProcessState");
        shell.set_invoke_handler(invoke_handler(app));
    }

    void SetUp() override {
        service.use_as_service_endpoint();
        ASSERT_TRUE(account_session::set_device_signing_constant_for_tests(kTestSigningConstant));
        kernel_process::set_installation_dir(testing::build_dir());
        commands::settings::testing_support::allow_network_requests();
    }
    void TearDown() override { kernel_process::set_installation_dir(std::nullopt); }

    std::string call(const std::string& command, platform::InvokePayload payload = json::object()) {
        auto answer = shell.invoke("main", command, std::move(payload), kSessionPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    testing::StartupReportMachine quiet_machine;
    testing::FakeAccountService service{with_erin()};
    testing::ManualDiagnosticsDoubleScope diagnostics;
    testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    std::shared_ptr<session_store::SessionState> session = std::make_shared<session_store::SessionState>();
    std::shared_ptr<kernel_process::KernelProcessState> kernel = std::make_shared<kernel_process::KernelProcessState>();
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 8, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
};

const std::string kSignedIn =
    R"({"authFrom":"account","authFromKey":"dev-42","sessionAvailable":true,"deviceTokenAvailable":false})";
const std::string kSignedOut =
    R"({"authFrom":null,"authFromKey":null,"sessionAvailable":false,"deviceTokenAvailable":false})";

TEST_F(AccountSessionCommands, SignInSignOutAndSignUpAnswerTheSummary) {
    EXPECT_EQ(call("native_account_login", json{{"username", "erin"}, {"password", "wrong"}}),
              "failed: Incorrect email or password");
    EXPECT_EQ(call("get_session_summary"), "ok: " + kSignedOut);

    EXPECT_EQ(call("native_account_login", json{{"email", "erin@example.test"}, {"password", "s3cret pass"}}),
              "ok: " + kSignedIn);
    EXPECT_EQ(call("get_session_summary"), "ok: " + kSignedIn);
    EXPECT_EQ(call("get_session_operation_epoch"), "ok: 2");

    EXPECT_EQ(call("native_logout"), "ok: " + kSignedOut);
    EXPECT_EQ(call("native_signup", json{{"username", "frank"}, {"password", "pw"}, {"inviteCode", nullptr}}),
              "ok: " + kSignedIn);
    EXPECT_EQ(call("get_session_summary"), "ok: " + kSignedIn);
    const auto registered = service.requests_to("/miniapi/passport/auth/register");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered.front().form,
              (std::vector<std::pair<std::string, std::string>>{{"password", "pw"}, {"username", "frank"}}));
    EXPECT_EQ(registered.front().header("lang"), "en-US");
}

// The boot of a new user: a device session first, reused afterwards, and the
// synchronisation stores the device token the service hands out.
TEST_F(AccountSessionCommands, EnsureSignsTheDeviceInOnceAndSyncStoresItsDeviceToken) {
    const std::string device =
        R"({"authFrom":"device","authFromKey":"dev-42","sessionAvailable":true,"deviceTokenAvailable":false})";
    EXPECT_EQ(call("ensure_native_session"), "ok: " + device);
    EXPECT_EQ(call("ensure_native_session"), "ok: " + device);
    EXPECT_EQ(service.requests_to("/miniapi/passport/auth/deviceLogin").size(), 1u) << "the second call reuses it";

    service.set_client_info_device_token("dt-from-service");
    EXPECT_EQ(call("sync_native_client_session"),
              R"(ok: {"summary":{"authFrom":"device","authFromKey":"dev-42","sessionAvailable":true,)"
              R"("deviceTokenAvailable":true},"applied":true,"epoch":2,"unauthorized":false})");
    auto text = session_store::read_credential_entry(session_store::kServiceName, session_store::kSessionEntry);
    ASSERT_TRUE(text && *text);
    auto stored = session_store::parse_stored_session(**text);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->device_token, "dt-from-service");
    EXPECT_EQ(call("native_device_login"),
              R"(ok: {"authFrom":"device","authFromKey":"dev-42","sessionAvailable":true,"deviceTokenAvailable":true})");
}

}  // namespace
}  // namespace pyrrox::app::dispatcher
