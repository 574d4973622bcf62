// The restart request on the recording shell: the shell's restart while its
// loop runs; the relaunch and the process's end at once when it does not.
#include "services/cache_clear/worker/restart_request.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_desktop_shell.h"

namespace pyrrox::cache_clear_worker {
namespace {

struct RestartRequest : ::testing::Test {
    pyrrox::testing::FakeDesktopShell shell;
    std::vector<std::string> calls;
    std::optional<std::string> relaunch_failure;
    RestartParts parts{[this]() -> Result<void> {
                           calls.push_back("relaunch");
                           if (relaunch_failure) return fail(*relaunch_failure);
                           return success();
                       },
                       [this](int code) { calls.push_back("end " + std::to_string(code)); }};
};

TEST_F(RestartRequest, ARunningLoopTakesTheShellsRestart) {
    std::optional<Result<void>> requested;
    shell.run([&] { requested.emplace(request_cache_clear_restart(shell, parts)); });
    ASSERT_TRUE(requested && *requested) << requested->error();
    EXPECT_EQ(shell.restarts(), 1);
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RestartRequest, ALoopThatIsNotRunningRelaunchesAndEndsAtOnce) {
    auto requested = request_cache_clear_restart(shell, parts);
    ASSERT_TRUE(requested) << requested.error();
    EXPECT_EQ(calls, (std::vector<std::string>{"relaunch", "end 0"}));
    EXPECT_EQ(shell.restarts(), 0);
}

// The GUI's own end (its hand-back first) takes the process's end when the
// caller names none.
TEST_F(RestartRequest, WithNoEndOfItsOwnTheInstalledEndTakesIt) {
    install_process_end([this](int code) { calls.push_back("installed end " + std::to_string(code)); });
    RestartParts own_relaunch_only{parts.relaunch, {}};
    auto requested = request_cache_clear_restart(shell, own_relaunch_only);
    install_process_end({});
    ASSERT_TRUE(requested) << requested.error();
    EXPECT_EQ(calls, (std::vector<std::string>{"relaunch", "installed end 0"}));
}

TEST_F(RestartRequest, AFailedRelaunchEndsNothing) {
    relaunch_failure = "launch refused";
    auto requested = request_cache_clear_restart(shell, parts);
    ASSERT_FALSE(requested);
    EXPECT_EQ(requested.error(), "launch refused");
    EXPECT_EQ(calls, (std::vector<std::string>{"relaunch"}));
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
