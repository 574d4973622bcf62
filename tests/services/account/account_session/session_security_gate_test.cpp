// The session security gate: the posture's verdict unchanged, with the three
// steps around it in the session operation log.
#include "services/account/account_session/session_security_gate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/security_posture/security_posture.h"
#include "support/posture_installation.h"

namespace pyrrox::account_session {
namespace {

std::vector<std::string> gate_stages(session_trace::SessionOperationLog& log) {
    std::vector<std::string> stages;
    auto copy = log.try_copy();
    if (!copy) return {"the log could not be read"};
    for (const auto& record : copy->records) stages.push_back(record.operation + " " + record.stage);
    return stages;
}

TEST(SessionSecurityGate, PassesACompleteInstallation) {
    testing::PostureInstallation installation;
    session_trace::SessionOperationLog log;
    auto gate = run_session_security_gate("native_account_login", installation.base(), log);
    EXPECT_TRUE(gate) << gate.error();
    EXPECT_EQ(gate_stages(log),
              (std::vector<std::string>{"native_account_login security-start", "native_account_login security-pass"}));
}

TEST(SessionSecurityGate, ABlockedPostureIsTheGatesFailure) {
    testing::TempDir empty_installation;
    session_trace::SessionOperationLog log;
    auto gate = run_session_security_gate("native_signup", empty_installation.path(), log);
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error(), security_posture::kPostureBlocked);
    EXPECT_EQ(gate_stages(log), (std::vector<std::string>{"native_signup security-start", "native_signup security-error"}));

    // The check decides the result whatever the operation's name; an unknown
    // one is only not recorded.
    session_trace::SessionOperationLog unrecorded;
    auto unknown = run_session_security_gate("not_a_session_operation", empty_installation.path(), unrecorded);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), security_posture::kPostureBlocked);
    EXPECT_TRUE(gate_stages(unrecorded).empty());
}

// The gate the commands call checks this installation's folder and records
// into the process's log, where the trace section reads it.
TEST(SessionSecurityGate, ChecksTheInstallationFolderAndRecordsIntoTheProcessLog) {
    testing::PostureInstallation installation;
    testing::TempDir empty_installation;
    auto& log = session_trace::process_session_operation_log();
    const auto recorded_since = [&](std::size_t before) {
        std::vector<std::string> stages = gate_stages(log);
        if (before + 2 > session_trace::kSessionOperationLogCapacity || stages.size() < before) return stages;
        return std::vector<std::string>(stages.begin() + static_cast<std::ptrdiff_t>(before), stages.end());
    };

    kernel_process::set_installation_dir(installation.base());
    std::size_t before = gate_stages(log).size();
    auto passed = run_session_security_gate("ensure_native_session");
    EXPECT_TRUE(passed) << passed.error();
    EXPECT_EQ(recorded_since(before), (std::vector<std::string>{"ensure_native_session security-start",
                                                                "ensure_native_session security-pass"}));

    kernel_process::set_installation_dir(empty_installation.path());
    before = gate_stages(log).size();
    auto blocked = run_session_security_gate("sync_native_client_session");
    kernel_process::set_installation_dir(std::nullopt);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), security_posture::kPostureBlocked);
    EXPECT_EQ(recorded_since(before), (std::vector<std::string>{"sync_native_client_session security-start",
                                                                "sync_native_client_session security-error"}));
}

}  // namespace
}  // namespace pyrrox::account_session
