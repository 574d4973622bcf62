// Sign-in and sign-up against the fake account service over HTTPS: what goes
// on the wire, what the operation log keeps, what comes back and what the
// credential store holds afterwards; the races the operation epoch and the
// commit mutex settle; and where the secrets may and may not end up.
#include "services/account/account_session/account_login.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/account/account_session/session_commit.h"
#include "services/account/account_session/session_trace_section.h"
#include "services/account/account_session/session_command_fixture.h"

namespace pyrrox::account_session {
namespace {

using namespace std::chrono_literals;
using namespace command_testing;
using session_store::testing::change_fields;
using session_store::testing::fields_of;
namespace sim = platform::sim;

AuthSession device_session_with_token() {
    AuthSession s;
    s.auth_from = AuthFrom::Device;
    s.auth_from_key = std::string(kDevice);
    s.auth_token = "old-token";
    s.auth_data = "old-data";
    s.device_token = "dt-kept";
    s.updated_at = "2025-12-31T23:59:59+00:00";
    return s;
}

class AccountLoginTest : public SessionCommandTest {
protected:
    Result<SessionSummary> login(const AccountLoginArgs& args) {
        return native_account_login(args, shared_, *state_, process_, deps_);
    }
    Result<SessionSummary> signup(const SignupArgs& args) { return native_signup(args, shared_, *state_, process_, deps_); }
};

const std::string kAccountSummary =
    R"({"authFrom":"account","authFromKey":"dev-1","sessionAvailable":true,"deviceTokenAvailable":false})";

struct Case {
    std::string name;
    std::optional<AuthSession> stored;        // in the credential store before the command
    std::optional<std::string> login_answer;  // a scripted body for the service's path
    Pairs form;                               // what the service received
    std::string start;                        // the start step's fields
    std::string result;                       // the summary, or "failed: <text>"
};


TEST_F(AccountLoginTest, SignInSendsWhatIsGivenAndStoresTheAccountSession) {
    const std::string pw = "pa55 word&=";
    struct Login : Case {
        AccountLoginArgs args;
    };
    const std::vector<Login> cases = {
        {{"only e-mail", {}, {}, {{"email", "alice@example.test"}, {"password", pw}},
          R"({"emailPresent":true,"mode":"email","passwordPresent":true,"usernamePresent":false})", kAccountSummary},
         {std::nullopt, "alice@example.test", pw}},
        {{"both", {}, {}, {{"email", "nobody@example.test"}, {"password", pw}, {"username", "alice"}},
          R"({"emailPresent":true,"mode":"mixed","passwordPresent":true,"usernamePresent":true})", kAccountSummary},
         {"alice", "nobody@example.test", pw}},
        {{"a username of spaces is sent", {}, {}, {{"password", pw}, {"username", "   "}},
          R"({"emailPresent":false,"mode":"unknown","passwordPresent":true,"usernamePresent":false})",
          "failed: Incorrect email or password"},
         {"   ", std::nullopt, pw}},
        {{"a blank password is sent too", {}, {}, {{"password", ""}, {"username", "alice"}},
          R"({"emailPresent":false,"mode":"username","passwordPresent":false,"usernamePresent":true})",
          "failed: Incorrect email or password"},
         {"alice", std::nullopt, ""}},
        {{"the device token held so far is kept", device_session_with_token(), {},
          {{"password", pw}, {"username", "alice"}},
          R"({"emailPresent":false,"mode":"username","passwordPresent":true,"usernamePresent":true})",
          R"({"authFrom":"account","authFromKey":"dev-1","sessionAvailable":true,"deviceTokenAvailable":true})"},
         {"alice", std::nullopt, pw}},
        {{"a blank auth_data keeps the previous session", device_session_with_token(),
          R"({"code":200,"msg":"ok","data":{"token":"t-1","auth_data":" \t"}})", {{"password", pw}, {"username", "alice"}},
          R"({"emailPresent":false,"mode":"username","passwordPresent":true,"usernamePresent":true})",
          "failed: auth.sessionUnavailable"},
         {"alice", std::nullopt, pw}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.stored);
        if (c.login_answer) service().script(std::string(kLoginPath), {.body = *c.login_answer});
        const std::size_t sent_before = service().requests_to(std::string(kLoginPath)).size();
        const std::uint64_t epoch_before = fields_of(*state_).epoch;

        const auto result = login(c.args);
        EXPECT_EQ(outcome(result), c.result);
        const auto sent = service().requests_to(std::string(kLoginPath));
        ASSERT_EQ(sent.size(), sent_before + 1);
        EXPECT_EQ(sorted(sent.back().form), sorted(c.form));
        EXPECT_EQ(step_of("native_account_login", "start"), "native_account_login start " + c.start);
        EXPECT_EQ(fields_of(*state_).epoch, epoch_before + 1);

        const auto stored = stored_session();
        if (!result) {
            EXPECT_EQ(stored, c.stored) << "a failed sign-in leaves the stored session";
            continue;
        }
        ASSERT_TRUE(stored);
        EXPECT_EQ(fields_of(*state_).session, stored);
        EXPECT_EQ(stored->auth_from, AuthFrom::Account);
        EXPECT_EQ(stored->auth_from_key, "dev-1");
        EXPECT_EQ(stored->updated_at, "2026-01-02T03:04:05+00:00");
        EXPECT_EQ(stored->device_token, c.stored ? c.stored->device_token : std::nullopt);
        bool issued = false;
        for (const auto& s : service().sessions()) issued |= s.token == stored->auth_token && s.auth_data == stored->auth_data;
        EXPECT_TRUE(issued) << "the stored session is the one the service issued";
        EXPECT_EQ(step_of("native_account_login", "done"),
                  R"(native_account_login done {"authFrom":"account","authFromKeyPresent":true,)"
                  R"("deviceTokenAvailable":)" +
                      std::string(result->device_token_available ? "true" : "false") + R"(,"sessionAvailable":true})");
    }
}

TEST_F(AccountLoginTest, SignUpSendsItsParametersAndSignsTheNewAccountIn) {
    struct Signup : Case {
        SignupArgs args;
    };
    const std::vector<Signup> cases = {
        {{"without e-mail and invitation", {}, {}, {{"password", "pw"}, {"username", "bob"}},
          R"({"emailPresent":false,"inviteCodePresent":false,"passwordPresent":true,"usernamePresent":true})",
          kAccountSummary},
         {"bob", "pw", std::nullopt, std::nullopt}},
        {{"an invitation code of spaces is sent", device_session_with_token(), {},
          {{"email", ""}, {"invite_code", "  "}, {"password", "pw"}, {"username", "carol"}},
          R"({"emailPresent":false,"inviteCodePresent":false,"passwordPresent":true,"usernamePresent":true})",
          R"({"authFrom":"account","authFromKey":"dev-1","sessionAvailable":true,"deviceTokenAvailable":true})"},
         {"carol", "pw", "", "  "}},
        {{"a refusal is the service's trimmed message", device_session_with_token(),
          R"({"code":400,"msg":"  Account already exists \n","data":null})",
          {{"email", "alice@example.test"}, {"invite_code", "INV"}, {"password", "pw"}, {"username", "alice"}},
          R"({"emailPresent":true,"inviteCodePresent":true,"passwordPresent":true,"usernamePresent":true})",
          "failed: Account already exists"},
         {"alice", "pw", "alice@example.test", "INV"}},
        {{"an empty username is sent", {}, {}, {{"password", "pw"}, {"username", ""}},
          R"({"emailPresent":false,"inviteCodePresent":false,"passwordPresent":true,"usernamePresent":false})",
          "failed: Username and password required"},
         {"", "pw", std::nullopt, std::nullopt}},
        {{"a blank auth_data keeps the previous session", device_session_with_token(),
          R"({"code":200,"data":{"token":"t","auth_data":""}})", {{"password", "pw"}, {"username", "dave"}},
          R"({"emailPresent":false,"inviteCodePresent":false,"passwordPresent":true,"usernamePresent":true})",
          "failed: auth.sessionUnavailable"},
         {"dave", "pw", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart(c.stored);
        if (c.login_answer) service().script(std::string(kRegisterPath), {.body = *c.login_answer});
        const std::size_t sent_before = service().requests_to(std::string(kRegisterPath)).size();

        const auto result = signup(c.args);
        EXPECT_EQ(outcome(result), c.result);
        const auto sent = service().requests_to(std::string(kRegisterPath));
        ASSERT_EQ(sent.size(), sent_before + 1);
        EXPECT_EQ(sorted(sent.back().form), sorted(c.form));
        EXPECT_EQ(step_of("native_signup", "start"), "native_signup start " + c.start);
        const auto stored = stored_session();
        if (!result) {
            EXPECT_EQ(stored, c.stored);
            continue;
        }
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->auth_from, AuthFrom::Account);
        EXPECT_EQ(stored->device_token, c.stored ? c.stored->device_token : std::nullopt);
        EXPECT_EQ(fields_of(*state_).session, stored);
    }
}

// The gates come first and stop everything; a spent epoch sends nothing.
TEST_F(AccountLoginTest, GatesAndTheLastEpochStopTheCommandsBeforeTheyReachTheService) {
    restart();
    std::vector<std::string> order;
    deps_.network_gate = [&](kernel_process::KernelProcessState&) -> Result<void> {
        order.push_back("network");
        return fail("startup recovery did not reach a terminal state");
    };
    deps_.security_gate = [&](std::string_view operation) -> Result<void> {
        order.push_back("security " + std::string(operation));
        return fail("Security posture blocked sensitive operation");
    };
    EXPECT_EQ(outcome(login({"alice", std::nullopt, "pw"})), "failed: startup recovery did not reach a terminal state");
    deps_.network_gate = [&](kernel_process::KernelProcessState&) -> Result<void> {
        order.push_back("network");
        return success();
    };
    EXPECT_EQ(outcome(signup({"bob", "pw", std::nullopt, std::nullopt})),
              "failed: Security posture blocked sensitive operation");
    EXPECT_EQ(order, (std::vector<std::string>{"network", "network", "security native_signup"}));
    EXPECT_EQ(fields_of(*state_).epoch, 0u);

    deps_.security_gate = [](std::string_view) -> Result<void> { return success(); };
    change_fields(*state_, [](session_store::SessionFields& f) { f.epoch = std::numeric_limits<std::uint64_t>::max(); });
    EXPECT_EQ(outcome(login({"alice", std::nullopt, "pa55 word&="})), "failed: session operation epoch exhausted");
    EXPECT_EQ(outcome(signup({"bob", "pw", std::nullopt, std::nullopt})), "failed: session operation epoch exhausted");
    EXPECT_TRUE(service().requests().empty());
    EXPECT_TRUE(steps().empty()) << ::testing::PrintToString(steps());
}

// A sign-out while the service holds the sign-in's answer: the sign-in
// commits nothing and answers with the signed-out state.
TEST_F(AccountLoginTest, ASignOutDuringTheRequestWins) {
    restart(device_session_with_token());
    service().script(std::string(kLoginPath), {.hold = true});
    auto pending = std::async(std::launch::async, [&] { return login({"alice", std::nullopt, "pa55 word&="}); });
    ASSERT_TRUE(service().wait_held(1, 10s));
    ASSERT_TRUE(session_store::native_logout(*state_, deps_.store));
    service().release_held();
    const auto result = pending.get();
    EXPECT_EQ(outcome(result),
              R"({"authFrom":null,"authFromKey":null,"sessionAvailable":false,"deviceTokenAvailable":false})");
    EXPECT_EQ(stored_session(), std::nullopt);
    EXPECT_EQ(fields_of(*state_).session, std::nullopt);
    EXPECT_EQ(fields_of(*state_).epoch, 2u);
}

// Two sign-ins overlap, and the older one's credential write is slow: the
// newer session must be the one in memory and in the store. Without the
// commit mutex the older write lands last and the next start would load it.
TEST_F(AccountLoginTest, AnOlderCommitNeverOverwritesANewerOneInTheStore) {
    restart();
    const std::string target =
        session_store::credential_target(session_store::kServiceName, session_store::kSessionEntry);
    sim::FaultSpec slow;
    slow.call = "CredWriteW";
    slow.kind = sim::FaultKind::Delay;
    slow.ms = 60'000;  // ended by removing the entry
    slow.key = target;
    slow.nth(1);
    auto held = sim::add_fault(slow);
    ASSERT_TRUE(held) << held.error();

    auto older = std::async(std::launch::async, [&] { return login({"alice", std::nullopt, "pa55 word&="}); });
    for (int i = 0; i < 1000 && session_store::testing::seen(*held) == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(session_store::testing::seen(*held), 1u) << "the older sign-in reached its credential write";

    auto newer = std::async(std::launch::async, [&] { return login({std::nullopt, "alice@example.test", "pa55 word&="}); });
    // The newer one gets its answer; give its commit time to finish if nothing holds it.
    for (int i = 0; i < 1000 && service().requests_to(std::string(kLoginPath)).size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    newer.wait_for(500ms);
    ASSERT_TRUE(sim::clear_faults("CredWriteW"));

    const auto older_result = older.get();
    const auto newer_result = newer.get();
    ASSERT_TRUE(older_result) << older_result.error();
    ASSERT_TRUE(newer_result) << newer_result.error();

    const auto sessions = service().sessions();
    ASSERT_EQ(sessions.size(), 2u);
    const std::string newest_token = sessions.back().token;
    ASSERT_TRUE(fields_of(*state_).session);
    EXPECT_EQ(fields_of(*state_).session->auth_token, newest_token);
    const auto stored = stored_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->auth_token, newest_token) << "the store holds the older session";
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Marked secrets go to the wire and into the sealed credential blob, nowhere
// else: no file of the machine holds them in the clear and the operation log
// (and the report section made of it) keeps none.
TEST_F(AccountLoginTest, SecretsReachNoFileAndNoTrace) {
    restart();
    const std::string password = "PLANTED-PASSWORD-7f3a";
    const std::string token = "PLANTED-TOKEN-19c2";
    const std::string auth = "PLANTED-AUTH-55e0";
    service().script(std::string(kLoginPath),
                    {.body = R"({"code":200,"data":{"token":")" + token + R"(","auth_data":")" + auth + R"("}})"});
    ASSERT_TRUE(login({"PLANTED-USER-aa", std::nullopt, password}));
    service().script(std::string(kRegisterPath),
                    {.body = R"({"code":200,"data":{"token":")" + token + R"(2","auth_data":")" + auth + R"(2"}})"});
    ASSERT_TRUE(signup({"PLANTED-USER-bb", password + "2", "planted@example.test", "PLANTED-INVITE"}));
    ASSERT_EQ(stored_session()->auth_token, token + "2") << "the session was stored";

    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.machine.root())) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = file_text(entry.path());
        for (const std::string& secret : {password, token, auth}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
        }
    }
    const std::string trace = build_session_trace_section(log_).dump();
    EXPECT_NE(trace.find("native_signup"), std::string::npos) << trace;
    for (const std::string& secret : {password, token, auth, std::string("PLANTED")}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    }
}

}  // namespace
}  // namespace pyrrox::account_session
