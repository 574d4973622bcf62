// The demo build's proxy commands, whose connectivity sites are compiled in:
// Off, they say the local proxy is not running and probe nothing; connected,
// every site is probed through the kernel (the demo's outside world is not
// running here, so none is reached) and the answer is the probe's own.
#include "cli_local_proxy.h"

#include "support/build_paths.h"

namespace pyrrox::diagnostic_cli::local_proxy_test {
namespace {

TEST_F(DiagnosticCliLocalProxy, TheDemoBuildOffAndConnected) {
    start();
    const std::string demo = (pyrrox::testing::build_dir() / "pyrrox-demo").string();
    ASSERT_NO_FATAL_FAILURE(expect_local_proxy_not_running(demo));

    ASSERT_NO_FATAL_FAILURE(connect());
    for (const char* command : kProxyCommands) {
        SCOPED_TRACE(command);
        const json::Value doc = run_command(demo, command);
        EXPECT_EQ(doc["status"], "ok") << json::to_compact(doc);
        EXPECT_TRUE(doc["message"].is_null()) << json::to_compact(doc);
        const json::Value& local = doc["data"]["localProxy"];
        ASSERT_EQ(local["targets"].size(), 4u) << json::to_compact(local);
        for (const json::Value& target : local["targets"]) {
            EXPECT_TRUE(target["latencyMs"].is_number()) << target.dump();  // dialled through the kernel
            EXPECT_NE(target["error"], "connectivity site URL is not available in this build") << target.dump();
        }
    }

    ASSERT_NO_FATAL_FAILURE(disconnect());
    ASSERT_NO_FATAL_FAILURE(expect_local_proxy_not_running(demo));
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli::local_proxy_test
