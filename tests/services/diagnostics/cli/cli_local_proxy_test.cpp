// The product build's proxy commands: Off, they say the local proxy is not
// running and probe nothing; connected, the local proxy listens and the limit
// is the build's own (no connectivity site in it), never a failed site.
#include "cli_local_proxy.h"

namespace pyrrox::diagnostic_cli::local_proxy_test {
namespace {

TEST_F(DiagnosticCliLocalProxy, TheProductBuildOffAndConnected) {
    start();
    const std::string product = pyrrox::testing::pyrrox_executable();
    ASSERT_NO_FATAL_FAILURE(expect_local_proxy_not_running(product));

    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string not_built = "connectivity site URL is not available in this build";
    for (const char* command : kProxyCommands) {
        SCOPED_TRACE(command);
        const json::Value doc = run_command(product, command);
        EXPECT_EQ(doc["status"], "limited") << json::to_compact(doc);
        EXPECT_EQ(doc["message"], not_built);
        const json::Value& local = doc["data"]["localProxy"];
        EXPECT_EQ(local["failureReason"], not_built) << json::to_compact(local);
        ASSERT_EQ(local["targets"].size(), 4u) << json::to_compact(local);
        for (const json::Value& target : local["targets"]) EXPECT_EQ(target["error"], not_built) << target.dump();
        EXPECT_EQ(json::to_compact(doc).find("probe failed"), std::string::npos) << json::to_compact(doc);
    }

    ASSERT_NO_FATAL_FAILURE(disconnect());
    ASSERT_NO_FATAL_FAILURE(expect_local_proxy_not_running(product));
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli::local_proxy_test
